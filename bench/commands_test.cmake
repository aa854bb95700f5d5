# SPDX-License-Identifier: Apache-2.0
# `tavek_bench --commands` on a tiny payroll runs every command a clerk runs,
# each to its end (the benchmark fails with the first command that fails),
# and prints one line for each: seconds, peak MiB, its ratio to liquidate.
# On PostgreSQL too when TAVEK_TEST_PG_URI names a server.
#
# Variables: BENCH (the benchmark program), TAVEK (the tavek program),
# WORK_DIR (emptied first).
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(args --commands --loans 300 --tavek ${TAVEK} --dir ${WORK_DIR})
set(engines 1)
if(DEFINED ENV{TAVEK_TEST_PG_URI} AND NOT "$ENV{TAVEK_TEST_PG_URI}" STREQUAL "")
  list(APPEND args --engines sqlite,pg --pg $ENV{TAVEK_TEST_PG_URI})
  set(engines 2)
endif()
execute_process(COMMAND ${BENCH} ${args} WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "status ${status}\nout: ${out}\nerr: ${err}")
endif()

set(number "[0-9]+\\.[0-9][0-9]?")
set(figures " +${number} +${number} +${number}")
foreach(command "check --period" "liquidate --dry-run" "import msp" "liquidate" "entries"
    "report --by class" "report --html" "close" "statement --loan" "report --outstanding")
  string(REGEX MATCHALL "\n  ${command}${figures}" found "${out}")
  list(LENGTH found times)
  if(NOT times EQUAL engines)
    message(FATAL_ERROR "${times} lines for ${command}, not ${engines}:\n${out}")
  endif()
endforeach()
# The run is the measure of the others.
string(REGEX MATCHALL "\n  liquidate +${number} +${number} +1\\.00\n" found "${out}")
list(LENGTH found times)
# The generated payroll has no account map: its journal is not run, and said so.
string(REGEX MATCHALL "\n  journal --draft +not run: the payroll has no account map" skipped
  "${out}")
list(LENGTH skipped skips)
if(NOT times EQUAL engines OR NOT skips EQUAL engines)
  message(FATAL_ERROR "liquidate's ratio or the journal's note missing:\n${out}")
endif()
