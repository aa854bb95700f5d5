# SPDX-License-Identifier: Apache-2.0
# `tavek_bench --generate NAME` writes a payroll into a new SQLite file and
# says so; it refuses a file that exists, whatever it holds, and leaves it as
# it was; when it cannot write, it leaves no file behind.
#
# Variables: BENCH (the benchmark program), WORK_DIR (emptied first).
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Runs the benchmark with `args`; sets status, out and err in the caller.
function(bench)
  execute_process(COMMAND ${BENCH} ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  set(status "${status}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

bench(--generate payroll.sqlite --loans 40)
if(NOT status EQUAL 0 OR NOT out MATCHES "^wrote a new payroll database payroll.sqlite: 40 loans,")
  message(FATAL_ERROR "a new file: status ${status}\nout: ${out}\nerr: ${err}")
endif()
file(SHA256 ${WORK_DIR}/payroll.sqlite made)

# Once more into the same file, and into a file that is no database.
file(WRITE ${WORK_DIR}/notes.txt "not a payroll\n")
foreach(name payroll.sqlite notes.txt)
  file(SHA256 ${WORK_DIR}/${name} before)
  bench(--generate ${name} --loans 40)
  file(SHA256 ${WORK_DIR}/${name} after)
  if(status EQUAL 0 OR NOT err STREQUAL
     "tavek_bench: ${name} exists; --generate writes a new database: remove the file or name another\n")
    message(FATAL_ERROR "${name} exists: status ${status}\nout: ${out}\nerr: ${err}")
  endif()
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "${name} was changed by a refused --generate")
  endif()
endforeach()

# A file that cannot be made: an error, and nothing left behind.
bench(--generate missing/payroll.sqlite --loans 40)
if(status EQUAL 0 OR NOT err MATCHES "^tavek_bench: " OR EXISTS ${WORK_DIR}/missing)
  message(FATAL_ERROR "a missing directory: status ${status}\nout: ${out}\nerr: ${err}")
endif()
