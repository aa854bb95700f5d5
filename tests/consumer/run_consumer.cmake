# SPDX-License-Identifier: Apache-2.0
# Installs this build into a fresh prefix, then builds and runs a consumer
# project against it: with find_package(tavek CONFIG REQUIRED), and with
# pkg-config alone.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=...
#         [-DSANITIZE=address,undefined] -P run_consumer.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${ARGN} failed (${failed}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file bin/tavek include/tavek/tavek.h lib/libtavek.so lib/libtavek.so.2
        lib/cmake/tavek/tavekConfig.cmake lib/cmake/tavek/tavekConfigVersion.cmake
        lib/pkgconfig/tavek.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install has no ${file}")
  endif()
endforeach()

# The worked loan: an installment computed and stored, then the interest,
# the capital part and the surcharge of the period.
set(expected "stored P-1 70363\nI001 8000\nK001 62363\nA001 112.5\n")

set(flags)
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()

# find_package, from a project configured with the same compiler.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the find_package consumer printed\n${output}\nnot\n${expected}")
endif()

# pkg-config, from a plain compiler command.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --cflags --libs tavek)
string(STRIP "${output}" pkg_flags)
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
# The prefix is found from the file's place: the include directory, its
# ".." resolved, is the prefix's.
set(include_dirs ${pkg_flags})
list(FILTER include_dirs INCLUDE REGEX "^-I")
list(TRANSFORM include_dirs REPLACE "^-I" "")
list(TRANSFORM include_dirs REPLACE "/+$" "")
set(normalised "")
foreach(dir ${include_dirs})
  cmake_path(NORMAL_PATH dir)
  list(APPEND normalised "${dir}")
endforeach()
if(NOT normalised STREQUAL "${prefix}/include")
  message(FATAL_ERROR "pkg-config gives no include directory of the prefix: ${include_dirs}")
endif()
run(${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror ${flags}
  ${SOURCE_DIR}/consumer.c ${pkg_flags} -o ${WORK_DIR}/consumer_pc)
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
run(${WORK_DIR}/consumer_pc)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the pkg-config consumer printed\n${output}\nnot\n${expected}")
endif()
message(STATUS "find_package and pkg-config consumers ran against ${prefix}")
