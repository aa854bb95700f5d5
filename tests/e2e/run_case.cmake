# SPDX-License-Identifier: Apache-2.0
# Runs one case through `tavek simulate` and compares what it printed with
# the expected files of the case:
#   NAME.expected.json                          a case that succeeds: standard
#                                               output, with nothing on standard error
#   NAME.expected.stderr, NAME.expected.status  a case that fails: standard error
#                                               and exit status, with nothing on
#                                               standard output
# With TAVEK_E2E_UPDATE=1 in the environment it writes the expected files from
# what the program printed instead (after a deliberate change; review the diff).
#
# Variables: TAVEK (the program), CASE_DIR, NAME, OUT_DIR (for the actual
# output of a failed comparison), STATUS_ONLY (only check that the case runs).
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${TAVEK} simulate ${NAME}.json
  WORKING_DIRECTORY ${CASE_DIR}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status)

if(NOT status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "${NAME}: tavek did not exit normally (${status})\n${err}")
endif()

set(expected ${CASE_DIR}/${NAME}.expected)

if(STATUS_ONLY)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "${NAME}: exit status ${status}\n${err}")
  endif()
  return()
endif()

if("$ENV{TAVEK_E2E_UPDATE}" STREQUAL "1")
  if(status EQUAL 0)
    file(WRITE ${expected}.json "${out}")
    file(REMOVE ${expected}.stderr ${expected}.status)
    if(NOT err STREQUAL "")
      message(WARNING "${NAME}: succeeded but wrote on standard error:\n${err}")
    endif()
  else()
    file(WRITE ${expected}.stderr "${err}")
    file(WRITE ${expected}.status "${status}\n")
    file(REMOVE ${expected}.json)
  endif()
  message(STATUS "${NAME}: expected output written")
  return()
endif()

set(faults "")
# Compares one stream with what it should hold; a difference is shown as a diff.
function(compare stream actual wanted)
  if(NOT actual STREQUAL wanted)
    set(base ${OUT_DIR}/${NAME}.${stream})
    file(WRITE ${base}.wanted "${wanted}")
    file(WRITE ${base}.actual "${actual}")
    # The diff goes straight to the test's output, unwrapped.
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${stream} differs:")
    execute_process(COMMAND diff -u --label expected --label actual ${base}.wanted ${base}.actual)
    set(faults "${faults} ${stream}" PARENT_SCOPE)
  endif()
endfunction()

if(EXISTS ${expected}.json)
  file(READ ${expected}.json wanted_out)
  compare(stdout "${out}" "${wanted_out}")
  compare(stderr "${err}" "")
  compare(status "${status}" "0")
elseif(EXISTS ${expected}.stderr)
  file(READ ${expected}.stderr wanted_err)
  file(STRINGS ${expected}.status wanted_status LIMIT_COUNT 1)
  compare(stdout "${out}" "")
  compare(stderr "${err}" "${wanted_err}")
  compare(status "${status}" "${wanted_status}")
else()
  message(FATAL_ERROR "${NAME}: no expected output; write it with TAVEK_E2E_UPDATE=1 (README.md)")
endif()

if(NOT faults STREQUAL "")
  message(FATAL_ERROR "${NAME}: differs in${faults}; actual output in ${OUT_DIR}")
endif()
