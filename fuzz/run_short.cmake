# SPDX-License-Identifier: Apache-2.0
# The short run of one fuzz target, the same on every run: each kept
# regression input replayed on its own, then RUNS executions with seed 1 from
# the committed seed corpus. Inputs the run finds go to WORK_DIR, which starts
# empty, so the committed corpus is only read.
#
#   cmake -DFUZZER=... -DNAME=... -DSOURCE_DIR=... -DWORK_DIR=... -DRUNS=... -P run_short.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/corpus" "${WORK_DIR}/artifacts")

set(options -seed=1 -artifact_prefix=${WORK_DIR}/artifacts/)
if(EXISTS "${SOURCE_DIR}/${NAME}.dict")
  list(APPEND options -dict=${SOURCE_DIR}/${NAME}.dict)
endif()

file(GLOB regressions "${SOURCE_DIR}/regressions/${NAME}/*")
if(regressions)
  execute_process(COMMAND "${FUZZER}" ${options} ${regressions} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NAME}: a kept regression input fails again (status ${status})")
  endif()
endif()

execute_process(
  COMMAND "${FUZZER}" ${options} -runs=${RUNS} -print_final_stats=1
          "${WORK_DIR}/corpus" "${SOURCE_DIR}/corpus/${NAME}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NAME}: the fuzzer found a failing input (status ${status}); it is in "
                      "${WORK_DIR}/artifacts. Keep it under fuzz/regressions/${NAME}/ once fixed.")
endif()
