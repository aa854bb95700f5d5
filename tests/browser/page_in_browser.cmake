# SPDX-License-Identifier: Apache-2.0
# One page of a period opened in headless Chromium, the DOM its script
# leaves checked:
#   demo     the demo payroll's period, liquidated and written by `tavek
#            report --html`: its totals, its loans (those not deducted with
#            their reason), a search and a status filter with the totals
#            following them, sorts, the employees' subtotals, the CSV of
#            the loans listed, a loan opened with its explanation and
#            chart, the same once the period is closed, a screenshot, and
#            the page printed;
#   hostile  a made-up period whose names are markup and script: they show
#            as text, nothing of them runs, and the CSV quotes them;
#   large    a made-up period of 10 000 loans: listed a step at a time,
#            searched and sorted;
#   huge     a made-up period of 100 000 loans, in many blocks: all of them
#            read, listed a step at a time, searched and filtered.
#   cmake -DTAVEK=tavek -DSAMPLE=tavek_sample_page -DCHROMIUM=chromium
#         -DPAGE=demo|hostile|large|huge -DWORK_DIR=dir -P page_in_browser.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT CHROMIUM OR NOT EXISTS "${CHROMIUM}")
  find_program(CHROMIUM NAMES chromium chromium-browser)
endif()
if(NOT CHROMIUM)
  message("Chromium is not installed: the page is not tried in a browser (scripts/setup.sh "
          "installs it)")
  return()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")
function(fault text)
  set(failures "${failures}\n${text}" PARENT_SCOPE)
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE s)
  if(NOT s EQUAL 0)
    message(FATAL_ERROR "${ARGN}: status ${s}\n${o}${e}")
  endif()
endfunction()

# browse() of a page of many blocks, opened again (three times at most)
# while fewer than `matching` loans match: now and then the DOM is dumped
# with a filter's matches of the first block alone, the page's reading line
# already empty.
function(browse_until page fragment matching)
  foreach(attempt 1 2 3)
    browse(${page} "${fragment}" --dump-dom)
    string(REGEX MATCH "data-matching=\"([0-9]+)\"" found "${dom}")
    if(CMAKE_MATCH_1 STREQUAL "${matching}")
      break()
    endif()
  endforeach()
  set(dom "${dom}" PARENT_SCOPE)
endfunction()

# Chromium on `page` with `fragment` after its address (and ARGN, its own
# options) in a home of its own; sets `dom` in the caller to the DOM the
# page's script left, for --dump-dom.
# The page reads its loans as the browser parses them, waiting between
# blocks; on a busy machine the parse can outlast the browser's budget of
# virtual time, and the DOM is dumped while the page still says it is
# reading: then the page is opened again with a budget four times as long.
function(browse page fragment)
  string(REPLACE " " "%20" address "file://${page}")
  foreach(budget 10000 40000 160000)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK_DIR}/home XDG_CONFIG_HOME=${WORK_DIR}/home
              XDG_CACHE_HOME=${WORK_DIR}/home
              ${CHROMIUM} --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions
              --user-data-dir=${WORK_DIR}/profile --virtual-time-budget=${budget} ${ARGN}
              "${address}${fragment}"
      OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE s TIMEOUT 240)
    if(NOT s EQUAL 0)
      message(FATAL_ERROR "chromium on ${page}${fragment}: status ${s}\n${e}")
    endif()
    if(NOT o MATCHES "reading the loans: [0-9]")
      break()
    endif()
  endforeach()
  set(dom "${o}" PARENT_SCOPE)
endfunction()

# How often `pattern` (a regular expression) matches in `text`, into `var`.
function(count_of var pattern text)
  string(REGEX MATCHALL "${pattern}" found "${text}")
  list(LENGTH found n)
  set(${var} ${n} PARENT_SCOPE)
endfunction()

# The list shows `matching` loans of `listed`, in `rows` rows.
function(expect_listed what matching listed)
  string(REGEX MATCH "data-matching=\"([0-9]+)\" data-shown=\"([0-9]+)\"" found "${dom}")
  count_of(rows "<tr class=\"loan\"" "${dom}")
  if(NOT CMAKE_MATCH_1 STREQUAL "${matching}" OR NOT CMAKE_MATCH_2 STREQUAL "${listed}"
     OR NOT rows EQUAL listed)
    fault("${what}: ${CMAKE_MATCH_1} loans match and ${CMAKE_MATCH_2} (${rows} rows) are listed, "
          "not ${matching} and ${listed}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

if(PAGE STREQUAL "demo")
  set(db ${WORK_DIR}/payroll.sqlite)
  set(page ${WORK_DIR}/period.html)
  run(${TAVEK} init --db ${db} --demo)
  run(${TAVEK} liquidate --db ${db} --period 2024-02-MEN --out ${WORK_DIR}/entries.csv --format csv)
  run(${TAVEK} report --db ${db} --period 2024-02-MEN --html ${page})

  # What the run stored: the loans, their entries, and what the classes add up to.
  file(STRINGS ${WORK_DIR}/entries.csv lines)
  list(LENGTH lines entries)
  math(EXPR entries "${entries} - 1")  # the header
  set(entry_loans "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[^,]*,(P[^,]*)," found "${line}")
    if(found)
      list(APPEND entry_loans ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES entry_loans)
  list(LENGTH entry_loans deducted)
  browse(${page} "" --dump-dom)
  count_of(loans "<tr class=\"loan\"" "${dom}")
  expect_listed("the whole period" ${loans} ${loans})
  if(loans LESS 20)
    fault("only ${loans} loans listed")
  endif()
  # Every loan of the period: those with no entry say why.
  count_of(listed_deducted "<td class=\"reason\"></td>" "${dom}")
  count_of(not_due "<td class=\"reason\">not due</td>" "${dom}")
  if(NOT listed_deducted EQUAL deducted OR not_due LESS 1)
    fault("${listed_deducted} loans listed as deducted, not ${deducted}; ${not_due} not due")
  endif()
  count_of(concept_rows "<tr><td class=\"key\">[IKS][0-9]+</td><td>(interest|capital|surcharge), " "${dom}")
  if(concept_rows LESS 5)
    fault("${concept_rows} rows of totals by concept with the concept's name")
  endif()
  foreach(table IN ITEMS by-concept by-class)
    string(REGEX MATCH "id=\"${table}\".*</table>" part "${dom}")
    string(REGEX MATCH "<tr class=\"total\"><th>Total</th><td></td><td class=\"num\">${deducted}</td><td class=\"num\">${entries}</td>"
           total "${part}")
    if(total STREQUAL "")
      fault("${table}: no total row of ${deducted} loans and ${entries} entries")
    endif()
  endforeach()
  if(NOT dom MATCHES "<td class=\"key\">VIV</td><td>Vivienda</td>")
    fault("the class VIV is not shown with its name")
  endif()
  # Amounts to two decimals, the stored amount on hover, digits that never
  # part: P24001's interest 368 844 and its balance after.
  if(NOT dom MATCHES "<td>P24001</td><td>VIV</td><td class=\"name\">Vivienda</td><td class=\"num\">1 of 120</td><td class=\"entries-text\"><span title=\"interest, Vivienda 368844\">I100&nbsp;368&nbsp;844.00</span>")
    fault("P24001: not its installment, its class's name and its interest to two decimals")
  endif()
  if(NOT dom MATCHES "<td class=\"num amount\" title=\"666666\">666&nbsp;666.00</td><td class=\"num balance\" title=\"27702178\">27&nbsp;702&nbsp;178.00</td>")
    fault("P24001: not what it deducted and its balance after, to two decimals")
  endif()

  # The status filter, the totals following it.
  browse(${page} "#reason=not-due" --dump-dom)
  expect_listed("status not due" ${not_due} ${not_due})
  count_of(others "<td class=\"reason\">(|paid off, no balance|no balance row)</td>" "${dom}")
  if(NOT others EQUAL 0)
    fault("status not due: ${others} other loans listed")
  endif()
  string(REGEX MATCH "id=\"by-reason\".*</table>" part "${dom}")
  if(NOT part MATCHES "<tr data-reason=\"not-due\"><td>not due</td><td class=\"num\">${not_due}</td></tr></tbody>\n?<tfoot><tr class=\"total\"><th>Total</th><td class=\"num\">${not_due}</td>")
    fault("status not due: the totals by status do not follow it\n${part}")
  endif()
  if(NOT dom MATCHES "<p id=\"totals-of\" class=\"note\">The totals above are those of the ${not_due} loans")
    fault("status not due: no note that the totals are of the loans that match")
  endif()

  # The CSV of the loans listed: every loan not deducted, its texts quoted.
  browse(${page} "#reason=not-deducted&csv=show" --dump-dom)
  string(REGEX MATCH "<pre id=\"csv\">([^<]*)</pre>" found "${dom}")
  set(csv "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "\n" csv_lines "${csv}")
  list(LENGTH csv_lines csv_count)
  math(EXPR not_deducted "${loans} - ${deducted}")
  math(EXPR csv_expected "${not_deducted} + 1")
  if(NOT csv_count EQUAL csv_expected)
    fault("the CSV of the loans not deducted: ${csv_count} lines, not ${csv_expected}\n${csv}")
  endif()
  if(NOT csv MATCHES "^\"employee\",\"loan\",\"class\",\"class name\",\"installment\",\"installments\",\"status\",\"deducted\",\"balance after\"\r?\n"
     OR NOT csv MATCHES "\n\"E0122\",\"P24004\",\"CAL\",\"[^\"]+\",[0-9]+,12,\"not-due\",0,1250000\r?\n")
    fault("the CSV of the loans not deducted is not as listed\n${csv}")
  endif()
  browse(${page} "#search=P24001&csv=show" --dump-dom)
  if(NOT dom MATCHES "\"balance after\",\"I100\",\"K100\"\r?\n\"E0101\",\"P24001\",\"VIV\",\"Vivienda\",1,120,\"deducted\",666666,27702178,368844,297822\r?\n</pre>")
    fault("the CSV of P24001: not its amounts by concept as stored")
  endif()

  # Sorted by balance, largest first; by employee, with each one's subtotal.
  browse(${page} "#sort=balance-desc" --dump-dom)
  string(REPLACE "&nbsp;" "" plain "${dom}")
  string(REGEX MATCHALL "<td class=\"num balance\" title=\"[^\"]*\">[0-9]+" balances "${plain}")
  set(before "")
  foreach(balance IN LISTS balances)
    string(REGEX REPLACE ".*>" "" whole "${balance}")
    if(NOT before STREQUAL "" AND whole GREATER before)
      fault("sort by balance: ${whole} after ${before}")
      break()
    endif()
    set(before ${whole})
  endforeach()
  browse(${page} "#sort=employee" --dump-dom)
  string(REGEX MATCHALL "<tr class=\"loan\" data-index=\"[0-9]+\"><td>E[0-9]+</td>" rows "${dom}")
  set(employees "")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "E[0-9]+" employee "${row}")
    list(APPEND employees ${employee})
  endforeach()
  list(REMOVE_DUPLICATES employees)
  list(LENGTH employees employee_count)
  count_of(subtotals "<tr class=\"subtotal\">" "${dom}")
  if(NOT subtotals EQUAL employee_count)
    fault("sort by employee: ${subtotals} subtotals for ${employee_count} employees")
  endif()
  # E0101 has P24001 and P24030: 666 666 and 166 740 deducted.
  if(NOT dom MATCHES "<tr class=\"subtotal\"><td>E0101</td><td colspan=\"5\">subtotal, 2 loans</td><td class=\"num amount\" title=\"833406\">833&nbsp;406.00</td>")
    fault("sort by employee: not the subtotal of E0101")
  endif()

  # A search keeps the loans of the class VIV, every one of them.
  browse(${page} "#search=viv" --dump-dom)
  string(REGEX MATCHALL "<tr class=\"loan\" data-index=\"[0-9]+\"><td>[^<]*</td><td>[^<]*</td><td>[^<]*</td>"
         rows "${dom}")
  list(LENGTH rows viv)
  expect_listed("search viv" ${viv} ${viv})
  count_of(viv_rows "<td>VIV</td>" "${dom}")
  if(viv EQUAL 0 OR viv EQUAL loans OR NOT viv_rows EQUAL viv)
    fault("search viv: ${viv} of ${loans} loans listed, ${viv_rows} of them of class VIV")
  endif()
  string(REGEX MATCH "id=\"by-class\".*</table>" part "${dom}")
  count_of(class_rows "<tr><td class=\"key\">" "${part}")
  if(NOT class_rows EQUAL 1 OR NOT part MATCHES "<tr><td class=\"key\">VIV</td><td>Vivienda</td>")
    fault("search viv: the totals by class are not those of class VIV alone\n${part}")
  endif()
  browse(${page} "#search=no-such-loan" --dump-dom)
  expect_listed("a search that matches nothing" 0 0)

  # A loan opened from the page's address shows its entries.
  browse(${page} "#loan=P24002" --dump-dom)
  if(NOT dom MATCHES "<tr class=\"detail\" data-loan=\"P24002\"><td colspan=\"10\"><table class=\"entries\"><tbody><tr><td>I200</td><td class=\"name\">interest, Vehiculo</td><td class=\"num\">222&nbsp;655.00</td><td class=\"num stored\">stored 222655</td>")
    fault("loan P24002 opened: no entries shown\n${dom}")
  endif()
  # With its explanation, the run's account of its amounts (its groups of
  # digits held together), and its chart.
  if(NOT dom MATCHES "<tr class=\"detail\" data-loan=\"P24002\">.*<pre class=\"explanation\">Loan P24002 of employee E0108, period 01.02.2024 to 29.02.2024\n")
    fault("loan P24002 opened: no explanation shown")
  endif()
  if(NOT dom MATCHES "<pre class=\"explanation\">[^<]*\nEntries: I200 222&nbsp;655; K200 767&nbsp;689; S200 37&nbsp;700\n</pre>")
    fault("loan P24002 opened: the explanation does not end with the entries the run stored")
  endif()
  if(NOT dom MATCHES "<img class=\"chart\" alt=\"The schedule of loan P24002\" src=\"data:image/svg\\+xml;charset=utf-8,%3C%3Fxml[^\"]*%3Csvg")
    fault("loan P24002 opened: no chart shown")
  endif()
  if(dom MATCHES "<p class=\"note\">The chart cannot be shown")
    fault("loan P24002 opened: the browser cannot show its chart")
  endif()

  # A loan not deducted, opened: why, with its explanation.
  browse(${page} "#loan=P24004" --dump-dom)
  if(NOT dom MATCHES "<tr class=\"detail\" data-loan=\"P24004\">.*<p class=\"note\">No entry this period: not due.</p>.*<pre class=\"explanation\">Loan P24004 of employee E0122")
    fault("loan P24004 opened: not why it got no entry, with its explanation")
  endif()

  browse(${page} "" --screenshot=${WORK_DIR}/period.png --window-size=1200,1300 --hide-scrollbars)
  file(READ ${WORK_DIR}/period.png signature LIMIT 8 HEX)
  if(NOT signature STREQUAL "89504e470d0a1a0a")
    fault("the screenshot is not a PNG image: ${signature}")
  endif()
  # Printed: a PDF, and the print layout (the page with its print rules
  # taken for the screen) as a picture to look at.
  browse(${page} "" --print-to-pdf=${WORK_DIR}/period.pdf --no-pdf-header-footer)
  file(READ ${WORK_DIR}/period.pdf signature LIMIT 5 HEX)
  if(NOT signature STREQUAL "255044462d")  # %PDF-
    fault("the page printed is not a PDF: ${signature}")
  endif()
  file(READ ${page} html)
  string(REPLACE "@media print" "@media all" html "${html}")
  file(WRITE ${WORK_DIR}/period-print.html "${html}")
  browse(${WORK_DIR}/period-print.html "" --screenshot=${WORK_DIR}/period-print.png
         --window-size=794,1123 --hide-scrollbars)
  file(READ ${WORK_DIR}/period-print.png signature LIMIT 8 HEX)
  if(NOT signature STREQUAL "89504e470d0a1a0a")
    fault("the print layout's screenshot is not a PNG image: ${signature}")
  endif()

  # The period closed: every loan still listed with its reason, and its
  # details as the page makes them for a closed period.
  run(${TAVEK} close --db ${db} --period 2024-02-MEN)
  run(${TAVEK} report --db ${db} --period 2024-02-MEN --html ${WORK_DIR}/closed.html)
  browse(${WORK_DIR}/closed.html "#loan=P24002" --dump-dom)
  expect_listed("the closed period" ${loans} ${loans})
  count_of(closed_not_due "<td class=\"reason\">not due</td>" "${dom}")
  if(NOT closed_not_due EQUAL not_due)
    fault("the closed period: ${closed_not_due} loans not due, not ${not_due}")
  endif()
  if(NOT dom MATCHES "<tr class=\"detail\" data-loan=\"P24002\"><td colspan=\"10\"><table class=\"entries\"><tbody><tr><td>I200</td>.*<pre class=\"explanation\">[^<]+</pre>")
    fault("the closed period, loan P24002 opened: not its entries and its explanation")
  endif()

elseif(PAGE STREQUAL "hostile")
  set(page ${WORK_DIR}/hostile.html)
  run(${SAMPLE} 36 ${page} --charts)
  browse(${page} "#loan=L-1" --dump-dom)
  # The employee <b>E&"1'</b> shows as text; the class name that closes the
  # script and opens another does not run (it would rename the page).
  if(NOT dom MATCHES "<td>&lt;b&gt;E&amp;\"1'&lt;/b&gt;</td>")
    fault("the employee's name does not show as text")
  endif()
  if(dom MATCHES "<b>E")
    fault("the employee's name became markup")
  endif()
  if(NOT dom MATCHES "<td>&lt;/script&gt;&lt;script&gt;document.title='x'&lt;/script&gt;</td>")
    fault("the class's name does not show as text")
  endif()
  if(NOT dom MATCHES "<title>Loan deductions of period 2024-02-MEN</title>")
    fault("the page's title changed: a name ran as script")
  endif()
  # The opened loan's explanation as text, its chart as an image of its own.
  if(NOT dom MATCHES "<pre class=\"explanation\">Loan L-1 of employee &lt;b&gt;E&amp;\"1'&lt;/b&gt;, ")
    fault("the opened loan shows no explanation")
  endif()
  if(NOT dom MATCHES "<img class=\"chart\" alt=\"The schedule of loan L-1\" src=\"data:image/svg\\+xml;charset=utf-8,%3Csvg")
    fault("the opened loan shows no chart")
  endif()
  # The CSV quotes every text, and a text a spreadsheet would take for a
  # formula starts with a '.
  browse(${page} "#csv=show" --dump-dom)
  if(NOT dom MATCHES "\n\"&lt;b&gt;E&amp;\"\"1'&lt;/b&gt;\",\"L-1\",\"VIV\",\"&lt;/script&gt;&lt;script&gt;document.title='x'&lt;/script&gt;\",")
    fault("the CSV: the hostile names are not quoted as they are")
  endif()
  if(NOT dom MATCHES "\n\"'=HYPERLINK\\(\"\"x\"\";\"\"y\"\"\\)\",\"L-2\",")
    fault("the CSV: a name that looks like a formula is not made text")
  endif()
  browse(${page} "#loan=L-8" --dump-dom)
  if(NOT dom MATCHES "<tr class=\"detail\" data-loan=\"L-8\">.*<p class=\"note\">The chart cannot be shown.</p>")
    fault("a chart that is no image: no note that it cannot be shown")
  endif()

elseif(PAGE STREQUAL "large")
  set(page ${WORK_DIR}/large.html)
  run(${SAMPLE} 10000 ${page})
  browse(${page} "" --dump-dom)
  expect_listed("10 000 loans" 10000 200)
  if(NOT dom MATCHES "<button type=\"button\" id=\"more\">Show more</button>")
    fault("no Show more button for the loans not listed")
  endif()
  # Two loans per employee: E00042 has L-83 and L-84.
  browse(${page} "#search=E00042" --dump-dom)
  expect_listed("search E00042" 2 2)
  if(NOT dom MATCHES "<td>L-83</td>.*<td>L-84</td>")
    fault("search E00042: not its loans L-83 and L-84")
  endif()
  # Sorted by what they deduct, largest first.
  browse(${page} "#sort=total-desc" --dump-dom)
  if(NOT dom MATCHES "data-key=\"total\" class=\"num\" aria-sort=\"descending\"")
    fault("sort by total: the column is not marked as sorted")
  endif()
  string(FIND "${dom}" "id=\"loan-rows\"" at)
  string(SUBSTRING "${dom}" ${at} -1 rows)
  # Digits grouped by no-break spaces: the ';' of "&nbsp;" would split a list.
  string(REPLACE "&nbsp;" "" rows "${rows}")
  string(REGEX MATCHALL "<td class=\"num amount\" title=\"[^\"]*\">[0-9]+" totals "${rows}")
  list(LENGTH totals listed)
  if(NOT listed EQUAL 200)
    fault("sort by total: ${listed} amounts listed")
  endif()
  set(before "")
  foreach(total IN LISTS totals)
    string(REGEX REPLACE ".*>" "" whole "${total}")
    if(NOT before STREQUAL "" AND whole GREATER before)
      fault("sort by total: ${whole} after ${before}")
      break()
    endif()
    set(before ${whole})
  endforeach()
elseif(PAGE STREQUAL "huge")
  # Many blocks: read one after another, then listed as at first.
  set(page ${WORK_DIR}/huge.html)
  run(${SAMPLE} 100000 ${page})
  browse_until(${page} "" 100000)
  expect_listed("100 000 loans" 100000 200)
  if(NOT dom MATCHES "<span id=\"reading\"></span>")
    fault("100 000 loans: not all read")
  endif()
  browse_until(${page} "#search=E49999" 2)
  expect_listed("search E49999" 2 2)
  # One loan in five is not deducted, by turns not due, paid off, no
  # balance row: 20 000 in all.
  browse_until(${page} "#reason=not-deducted" 20000)
  expect_listed("status not deducted" 20000 200)
  string(REGEX MATCH "id=\"by-class\".*</table>" part "${dom}")
  if(NOT part MATCHES "<tr class=\"total\"><th>Total</th><td></td><td class=\"num\">0</td><td class=\"num\">0</td>")
    fault("status not deducted: the totals by class do not follow it")
  endif()
else()
  message(FATAL_ERROR "PAGE: demo, hostile, large or huge, not ${PAGE}")
endif()

if(failures)
  message(FATAL_ERROR "the page in the browser:${failures}")
endif()
