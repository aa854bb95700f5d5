# SPDX-License-Identifier: Apache-2.0
# The library-only build as an embedder makes it on a machine with a C++20
# compiler and CMake alone: configured with every other package the project
# can use made unfindable, built, installed; it installs the library's files
# and nothing else, and the consumer project builds and runs against it,
# linked with libtavek.so and with libtavek.a, by find_package and by
# pkg-config.
#   cmake -DPROJECT_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -DABI_VERSION=2 -P library_only.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(unfindable "")
foreach(package fmt nlohmann_json CLI11 SQLite3 PostgreSQL GTest benchmark pybind11 Python
        Python3)
  list(APPEND unfindable -DCMAKE_DISABLE_FIND_PACKAGE_${package}=TRUE)
endforeach()
set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${build} -G Ninja -DTAVEK_LIBRARY_ONLY=ON
  -DCMAKE_BUILD_TYPE=Release -DTAVEK_WERROR=ON -DCMAKE_C_COMPILER=${C_COMPILER}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${unfindable})
run(${CMAKE_COMMAND} --build ${build})
run(${CMAKE_COMMAND} --install ${build} --prefix ${prefix})

installed_files(${prefix} files)
set(wanted include/tavek/tavek.h lib/cmake/tavek/tavekConfig.cmake
  lib/cmake/tavek/tavekConfigVersion.cmake lib/cmake/tavek/tavekTargets-CONFIG.cmake
  lib/cmake/tavek/tavekTargets.cmake lib/libtavek.a lib/libtavek.so)
file(GLOB versioned RELATIVE ${prefix} ${prefix}/lib/libtavek.so.${ABI_VERSION}*)
list(APPEND wanted ${versioned} lib/pkgconfig/tavek.pc share/doc/tavek/LICENSE)
list(SORT wanted)
if(NOT "lib/libtavek.so.${ABI_VERSION}" IN_LIST files OR NOT files STREQUAL wanted)
  message(FATAL_ERROR "the library-only build installs\n  ${files}\nnot\n  ${wanted}")
endif()
run_consumers(${prefix} ${SOURCE_DIR} ${WORK_DIR}/consumers "${C_COMPILER}" "" OFF)
message(STATUS "the library-only build installs ${files}; its consumers ran")
