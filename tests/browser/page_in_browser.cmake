# SPDX-License-Identifier: Apache-2.0
# One page of a period opened in headless Chromium, the DOM its script
# leaves checked:
#   demo     the demo payroll's period, liquidated and written by `tavek
#            report --html`: its totals, its loans, a search, a loan opened
#            with its explanation and chart, a screenshot;
#   hostile  a made-up period whose names are markup and script: they show
#            as text, and nothing of them runs;
#   large    a made-up period of 10 000 loans: listed a step at a time,
#            searched and sorted.
#   cmake -DTAVEK=tavek -DSAMPLE=tavek_sample_page -DCHROMIUM=chromium
#         -DPAGE=demo|hostile|large -DWORK_DIR=dir -P page_in_browser.cmake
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

# Chromium on `page` with `fragment` after its address (and ARGN, its own
# options) in a home of its own; sets `dom` in the caller to the DOM the
# page's script left, for --dump-dom.
function(browse page fragment)
  string(REPLACE " " "%20" address "file://${page}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK_DIR}/home XDG_CONFIG_HOME=${WORK_DIR}/home
            XDG_CACHE_HOME=${WORK_DIR}/home
            ${CHROMIUM} --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions
            --user-data-dir=${WORK_DIR}/profile --virtual-time-budget=10000 ${ARGN}
            "${address}${fragment}"
    OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE s TIMEOUT 240)
  if(NOT s EQUAL 0)
    message(FATAL_ERROR "chromium on ${page}${fragment}: status ${s}\n${e}")
  endif()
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
  browse(${page} "" --dump-dom)
  count_of(loans "<tr class=\"loan\"" "${dom}")
  expect_listed("the whole period" ${loans} ${loans})
  if(loans LESS 10)
    fault("only ${loans} loans listed")
  endif()
  count_of(concept_rows "<tr><td class=\"key\">[IKS][0-9]+</td>" "${dom}")
  if(concept_rows LESS 5)
    fault("${concept_rows} rows of totals by concept")
  endif()
  foreach(table IN ITEMS by-concept by-class)
    string(REGEX MATCH "id=\"${table}\".*</table>" part "${dom}")
    string(REGEX MATCH "<tr class=\"total\"><th>Total</th>(<td></td>)?<td class=\"num\">${loans}</td><td class=\"num\">${entries}</td>"
           total "${part}")
    if(total STREQUAL "")
      fault("${table}: no total row of ${loans} loans and ${entries} entries")
    endif()
  endforeach()
  if(NOT dom MATCHES "<td class=\"key\">VIV</td><td>Vivienda</td>")
    fault("the class VIV is not shown with its name")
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
  browse(${page} "#search=no-such-loan" --dump-dom)
  expect_listed("a search that matches nothing" 0 0)

  # A loan opened from the page's address shows its entries.
  browse(${page} "#loan=P24002" --dump-dom)
  if(NOT dom MATCHES "<tr class=\"detail\" data-loan=\"P24002\"><td colspan=\"6\"><table class=\"entries\"><tbody><tr><td>I200</td>")
    fault("loan P24002 opened: no entries shown\n${dom}")
  endif()
  # With its explanation, the run's account of its amounts, and its chart.
  if(NOT dom MATCHES "<tr class=\"detail\" data-loan=\"P24002\">.*<pre class=\"explanation\">Loan P24002 of employee E0108, period 01.02.2024 to 29.02.2024\n")
    fault("loan P24002 opened: no explanation shown")
  endif()
  if(NOT dom MATCHES "<pre class=\"explanation\">[^<]*\nEntries: I200 222 655; K200 767 689; S200 37 700\n</pre>")
    fault("loan P24002 opened: the explanation does not end with the entries the run stored")
  endif()
  if(NOT dom MATCHES "<img class=\"chart\" alt=\"The schedule of loan P24002\" src=\"data:image/svg\\+xml;charset=utf-8,%3C%3Fxml[^\"]*%3Csvg")
    fault("loan P24002 opened: no chart shown")
  endif()
  if(dom MATCHES "<p class=\"note\">The chart cannot be shown")
    fault("loan P24002 opened: the browser cannot show its chart")
  endif()

  browse(${page} "" --screenshot=${WORK_DIR}/period.png --window-size=1200,1300 --hide-scrollbars)
  file(READ ${WORK_DIR}/period.png signature LIMIT 8 HEX)
  if(NOT signature STREQUAL "89504e470d0a1a0a")
    fault("the screenshot is not a PNG image: ${signature}")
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
  string(REGEX MATCHALL "<td class=\"num amount\">[0-9]+" totals "${rows}")
  list(LENGTH totals listed)
  if(NOT listed EQUAL 200)
    fault("sort by total: ${listed} amounts listed")
  endif()
  set(before "")
  foreach(total IN LISTS totals)
    string(REGEX REPLACE "[^0-9]" "" whole "${total}")
    if(NOT before STREQUAL "" AND whole GREATER before)
      fault("sort by total: ${whole} after ${before}")
      break()
    endif()
    set(before ${whole})
  endforeach()
else()
  message(FATAL_ERROR "PAGE: demo, hostile or large, not ${PAGE}")
endif()

if(failures)
  message(FATAL_ERROR "the page in the browser:${failures}")
endif()
