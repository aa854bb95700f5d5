# SPDX-License-Identifier: Apache-2.0
# examples/c_host as a project of its own: configured and built against a
# fresh install of this build (find_package), then run on the demo payroll,
# where it must write what `tavek liquidate` writes.
#   cmake -DBUILD_DIR=... -DPROJECT_DIR=... -DWORK_DIR=... -DC_COMPILER=...
#         [-DSANITIZE=address,undefined] -P c_host_example.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${PROJECT_DIR}/examples/c_host -B ${WORK_DIR}/build -G Ninja
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
# The engine runs on the installed library, not on the build's.
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
run(ldd ${WORK_DIR}/build/c_host)
if(NOT output MATCHES "libtavek\\.so\\.[0-9]+ => ${prefix}/lib/")
  message(FATAL_ERROR "c_host does not load the installed libtavek:\n${output}")
endif()
run(${PROJECT_DIR}/tests/embed/same_as_liquidate.sh ${prefix}/bin/tavek ${WORK_DIR}/build/c_host
  --threads 2)
message(STATUS "examples/c_host, built against ${prefix}, liquidates as tavek liquidate does")
