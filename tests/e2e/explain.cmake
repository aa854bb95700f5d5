# SPDX-License-Identifier: Apache-2.0
# `tavek explain` through the real program, on the shipped example loan:
# its text account is pinned in explain/loan.expected.txt; the JSON account
# must carry the same entries, in the same order and amounts, as `tavek
# simulate` prints for the same case; `-` reads the case from standard input;
# and a case that is refused (status 6) or ended by the user (status 5)
# ends as simulate ends it. With TAVEK_E2E_UPDATE=1 in the environment the pinned
# text is written from what the program printed instead (review the diff).
#   cmake -DTAVEK=path/to/tavek -DEXAMPLES=examples -DCASE_DIR=tests/e2e/cases
#         -DEXPECTED=tests/e2e/explain -P explain.cmake
cmake_minimum_required(VERSION 3.25)
set(failures "")

# tavek ARGS, from CASE_DIR, standard input from `input` when set; sets
# out, err and status in the caller.
function(tavek)
  if(NOT input)
    set(input /dev/null)
  endif()
  execute_process(COMMAND ${TAVEK} ${ARGN} WORKING_DIRECTORY ${CASE_DIR} INPUT_FILE ${input}
    OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE s)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
  set(status "${s}" PARENT_SCOPE)
endfunction()

function(fault text)
  set(failures "${failures}\n${text}" PARENT_SCOPE)
endfunction()

set(loan ${EXAMPLES}/loan.json)
tavek(explain ${loan})
if("$ENV{TAVEK_E2E_UPDATE}" STREQUAL "1" AND status EQUAL 0)
  file(WRITE ${EXPECTED}/loan.expected.txt "${out}")
  message(STATUS "explain: expected text written")
endif()
file(READ ${EXPECTED}/loan.expected.txt wanted_text)
if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL wanted_text)
  fault("the text account: status ${status}\n${err}--- expected:\n${wanted_text}--- actual:\n${out}")
endif()

set(input ${loan})
tavek(explain -)
if(NOT status EQUAL 0 OR NOT out STREQUAL wanted_text)
  fault("the case from standard input: status ${status}\n${err}${out}")
endif()
unset(input)

tavek(explain --format json ${loan})
set(account "${out}")
if(NOT status EQUAL 0)
  fault("the JSON account: status ${status}\n${err}")
endif()
tavek(simulate ${loan})
set(result "${out}")
string(JSON explained LENGTH "${account}" entries)
string(JSON simulated LENGTH "${result}" entries)
if(NOT explained EQUAL simulated OR simulated EQUAL 0)
  fault("entries: ${explained} in the account, ${simulated} in the simulation")
else()
  math(EXPR last "${simulated} - 1")
  foreach(i RANGE ${last})
    string(JSON concept GET "${account}" entries ${i} concept)
    string(JSON amount GET "${account}" entries ${i} amount)
    string(JSON wanted_concept GET "${result}" entries ${i} Concepto)
    string(JSON wanted_amount GET "${result}" entries ${i} Valor)
    if(NOT concept STREQUAL wanted_concept OR NOT amount STREQUAL wanted_amount)
      fault("entry ${i}: ${concept} ${amount} in the account, ${wanted_concept} ${wanted_amount} \
in the simulation")
    endif()
  endforeach()
endif()

# A case refused, and one the user ends at the stop message: the status and
# message simulate gives them, nothing on standard output.
foreach(name IN ITEMS bad_impossible_date ledger_failure_end)
  tavek(explain ${name}.json)
  file(READ ${CASE_DIR}/${name}.expected.stderr wanted_err)
  file(STRINGS ${CASE_DIR}/${name}.expected.status wanted_status LIMIT_COUNT 1)
  if(NOT status EQUAL wanted_status OR NOT out STREQUAL "" OR NOT err STREQUAL wanted_err)
    fault("${name}: status ${status} (want ${wanted_status})\n${err}${out}")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "tavek explain:${failures}")
endif()
