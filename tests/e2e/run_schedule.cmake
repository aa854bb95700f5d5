# SPDX-License-Identifier: Apache-2.0
# Runs `tavek simulate CASE --periods ...` once and checks what it did:
#   EXPECTED   file that standard output must equal (with nothing on standard
#              error and exit status 0), or
#   STATUS     the exit status wanted, with nothing on standard output;
#   NOTE       with EXPECTED: a text standard error must hold, for a schedule
#              that stops early (else standard error must be empty);
#   CHART      with CHECK_SVG and CHART_PERIODS: the chart file asked for with
#              --chart, which the chart checker must accept.
# With TAVEK_E2E_UPDATE=1 in the environment EXPECTED is written from what the
# program printed instead (after a deliberate change; review the diff).
#
# Variables: TAVEK (the program), CASE (the case file), ARGS (the options,
# separated by "|"), and those above.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" ARGS "${ARGS}")
if(CHART)
  file(REMOVE ${CHART})
  list(APPEND ARGS --chart ${CHART})
endif()
execute_process(
  COMMAND ${TAVEK} simulate ${CASE} ${ARGS}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status)

if(DEFINED STATUS)
  if(NOT status STREQUAL STATUS OR NOT out STREQUAL "" OR err STREQUAL "")
    message(FATAL_ERROR "exit status ${status}, wanted ${STATUS}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  return()
endif()

if(DEFINED NOTE)
  string(FIND "${err}" "${NOTE}" at)
  if(NOT status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "exit status ${status}, standard error without \"${NOTE}\":\n${err}")
  endif()
elseif(NOT status EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "exit status ${status}\n${err}")
endif()
if(EXPECTED)
  if("$ENV{TAVEK_E2E_UPDATE}" STREQUAL "1")
    file(WRITE ${EXPECTED} "${out}")
  else()
    file(READ ${EXPECTED} wanted)
    if(NOT out STREQUAL wanted)
      message(FATAL_ERROR "standard output differs from ${EXPECTED}:\n${out}")
    endif()
  endif()
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
if(CHART)
  execute_process(COMMAND python3 ${CHECK_SVG} ${CHART} ${CHART_PERIODS}
                  OUTPUT_VARIABLE check RESULT_VARIABLE checked)
  if(NOT checked EQUAL 0)
    message(FATAL_ERROR "the chart ${CHART} was refused: ${check}")
  endif()
endif()
