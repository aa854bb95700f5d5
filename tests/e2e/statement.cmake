# SPDX-License-Identifier: Apache-2.0
# `tavek statement` and `tavek report --outstanding` through the real
# program, on the demo payroll with February and March closed and April
# added: each format pinned in statement/ (with TAVEK_E2E_UPDATE=1 in the
# environment the pinned files are written from what the program printed
# instead: review the diff), --out as standard output has it, and each
# refusal with its status and nothing on standard output.
#   cmake -DTAVEK=path/to/tavek -DWORK_DIR=dir -DEXPECTED=tests/e2e/statement -P statement.cmake
cmake_minimum_required(VERSION 3.25)
set(failures "")

function(tavek)
  execute_process(COMMAND ${TAVEK} ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE s)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
  set(status "${s}" PARENT_SCOPE)
endfunction()

function(fault text)
  set(failures "${failures}\n${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(db ${WORK_DIR}/demo.sqlite)
foreach(step "init;--db;${db};--demo"
             "liquidate;--db;${db};--period;2024-02-MEN" "close;--db;${db};--period;2024-02-MEN"
             "periods;--db;${db};--add-next;MEN"
             "liquidate;--db;${db};--period;2024-03-MEN" "close;--db;${db};--period;2024-03-MEN"
             "periods;--db;${db};--add-next;MEN")
  tavek(${step})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${step}: status ${status}\n${err}")
  endif()
endforeach()

# NAME: the pinned file; the rest: the command's arguments after --db.
function(pinned name)
  tavek(${ARGN})
  if("$ENV{TAVEK_E2E_UPDATE}" STREQUAL "1" AND status EQUAL 0)
    file(WRITE ${EXPECTED}/${name} "${out}")
    message(STATUS "${name} written")
  endif()
  file(READ ${EXPECTED}/${name} wanted)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL wanted)
    fault("${name}: status ${status}\n${err}--- expected:\n${wanted}--- actual:\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

pinned(P24001.txt statement --db ${db} --loan P24001)
pinned(E0101.csv statement --db ${db} --employee E0101 --format csv)
pinned(P24004.json statement --db ${db} --loan P24004 --from 2024-03-MEN --format json)
pinned(outstanding.txt report --db ${db} --outstanding)
pinned(outstanding.csv report --db ${db} --outstanding --as-of 2024-02-MEN --format csv)

# --out holds what standard output shows, and a new file is its owner's.
pinned(P24001.html statement --db ${db} --loan P24001 --format html)
tavek(statement --db ${db} --loan P24001 --format html --out ${WORK_DIR}/P24001.html)
file(READ ${WORK_DIR}/P24001.html written)
file(READ ${EXPECTED}/P24001.html wanted)
if(NOT status EQUAL 0 OR NOT written STREQUAL wanted OR NOT out STREQUAL "")
  fault("--out: status ${status}\n${err}${out}")
endif()
execute_process(COMMAND stat -c %a ${WORK_DIR}/P24001.html OUTPUT_VARIABLE mode
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT mode STREQUAL "600")
  fault("a new --out file has mode ${mode}, not 600")
endif()

# Each refusal: its status, a part of its message, nothing on standard
# output; the --out file of the run before is left as it was.
function(refused wanted_status words)
  tavek(${ARGN})
  string(FIND "${err}" "${words}" found)
  if(NOT status EQUAL wanted_status OR found EQUAL -1 OR NOT out STREQUAL "")
    fault("${ARGN}: status ${status}, wanted ${wanted_status} saying '${words}'\n${err}${out}")
  endif()
endfunction()
refused(6 "there is no loan \"P00000\"" statement --db ${db} --loan P00000)
refused(6 "employee \"E0000\" has no loan" statement --db ${db} --employee E0000)
refused(6 "begins after --to" statement --db ${db} --loan P24001 --from 2024-03-MEN --to 2024-02-MEN)
refused(6 "the period \"2030-01-MEN\" does not exist" statement --db ${db} --loan P24001 --from 2030-01-MEN)
refused(6 "the database or one of its files" statement --db ${db} --loan P24001 --out ${db})
refused(2 "--loan or --employee is required" statement --db ${db})
refused(2 "--format" statement --db ${db} --loan P24001 --format pdf)
refused(6 "does not exist" report --db ${db} --outstanding --as-of 2030-01-MEN)
refused(9 "is not closed" report --db ${db} --outstanding --as-of 2024-04-MEN)
refused(2 "--as-of requires --outstanding" report --db ${db} --as-of 2024-02-MEN)
refused(2 "excludes" report --db ${db} --outstanding --html ${WORK_DIR}/page.html)
refused(1 "" statement --db ${WORK_DIR}/no/such/dir/db.sqlite --loan P24001)
file(READ ${WORK_DIR}/P24001.html kept)
if(NOT kept STREQUAL wanted)
  fault("a refused statement changed the --out file of the run before")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
