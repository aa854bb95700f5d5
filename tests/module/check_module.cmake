# SPDX-License-Identifier: Apache-2.0
# Checks the procedure's module file as a host's loader sees it:
#   cmake -DMODULE=libtavek.so -DSONAME=libtavek.so.2 -DABI_NODE=TAVEK_2 -DSANITIZED=ON|OFF
#         -P check_module.cmake
# Its SONAME carries the interface version; it needs the C and C++ runtimes
# and nothing else (a sanitized build also needs the sanitizers' runtimes);
# every symbol it defines carries a symbol version.
cmake_minimum_required(VERSION 3.25)
foreach(tool readelf nm)
  find_program(${tool}_program ${tool} REQUIRED)
endforeach()

execute_process(COMMAND ${readelf_program} -d ${MODULE}
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf -d ${MODULE} failed")
endif()

string(REGEX MATCH "Library soname: \\[([^]]*)\\]" found "${dynamic}")
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "SONAME is '${CMAKE_MATCH_1}', not '${SONAME}'")
endif()

set(allowed libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1)
if(SANITIZED)
  list(APPEND allowed libasan.so.8 libubsan.so.1 libtsan.so.2)
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[([^]]*)\\]" "\\1" library "${entry}")
  if(NOT library IN_LIST allowed)
    message(FATAL_ERROR "the module needs ${library}; it may need only ${allowed}")
  endif()
endforeach()
foreach(library libc.so.6 libstdc++.so.6)
  string(FIND "${dynamic}" "[${library}]" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the module does not name ${library}: ${dynamic}")
  endif()
endforeach()

execute_process(COMMAND ${nm_program} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm -D ${MODULE} failed")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@@version]"; the version definitions (type A)
  # are the versions themselves.
  if(line MATCHES "^[0-9a-f]+ A ")
    continue()
  endif()
  if(NOT line MATCHES "^[0-9a-f]+ [A-Za-z] ([^@ ]+)@@([A-Za-z0-9_]+)$")
    message(FATAL_ERROR "an unversioned symbol is exported: ${line}")
  endif()
  list(APPEND names "${CMAKE_MATCH_1}@@${CMAKE_MATCH_2}")
endforeach()
list(SORT names)
set(expected TAVEK@@F TAVEK_BindThread@@F tavek_abi_version@@${ABI_NODE} tavek_run@@${ABI_NODE})
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "the module exports ${names}, not ${expected}")
endif()
message(STATUS "${MODULE}: SONAME ${SONAME}, needs ${needed}, exports ${names}")
