# SPDX-License-Identifier: Apache-2.0
# Installs this build into a fresh prefix, then builds and runs a consumer
# project against it: with find_package(tavek CONFIG REQUIRED), and with
# pkg-config alone, linked with libtavek.so and with libtavek.a. Then each
# install component into a prefix of its own: dev has exactly the files to
# build against the library, and a prefix of lib and dev alone serves the
# consumers as well.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=...
#         -DABI_VERSION=2 [-DLIBDIR=lib/x86_64-linux-gnu] [-DSANITIZE=address,undefined]
#         -P run_consumer.cmake
# LIBDIR is the build's CMAKE_INSTALL_LIBDIR under the prefix (a packager's
# is often lib/ and the architecture).
cmake_minimum_required(VERSION 3.25)
if(NOT LIBDIR)
  set(LIBDIR lib)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()

set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file bin/tavek include/tavek/tavek.h ${LIBDIR}/libtavek.so ${LIBDIR}/libtavek.so.${ABI_VERSION}
        ${LIBDIR}/libtavek.a ${LIBDIR}/cmake/tavek/tavekConfig.cmake ${LIBDIR}/cmake/tavek/tavekConfigVersion.cmake
        ${LIBDIR}/pkgconfig/tavek.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install has no ${file}")
  endif()
endforeach()
run_consumers(${prefix} ${SOURCE_DIR} ${WORK_DIR}/all "${C_COMPILER}" "${flags}" ON)

foreach(component lib dev program)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/${component}
    --component ${component})
  installed_files(${WORK_DIR}/${component} ${component}_files)
endforeach()
set(dev_wanted include/tavek/tavek.h ${LIBDIR}/cmake/tavek/tavekConfig.cmake
  ${LIBDIR}/cmake/tavek/tavekConfigVersion.cmake ${LIBDIR}/cmake/tavek/tavekTargets-CONFIG.cmake
  ${LIBDIR}/cmake/tavek/tavekTargets.cmake ${LIBDIR}/libtavek.a ${LIBDIR}/libtavek.so ${LIBDIR}/pkgconfig/tavek.pc)
if(NOT dev_files STREQUAL dev_wanted)
  message(FATAL_ERROR "the dev component installs\n  ${dev_files}\nnot\n  ${dev_wanted}")
endif()
foreach(component lib program)
  foreach(file IN LISTS dev_files)
    if(file IN_LIST ${component}_files)
      message(FATAL_ERROR "the ${component} component installs ${file}, of the dev component")
    endif()
  endforeach()
endforeach()
if(NOT "${LIBDIR}/libtavek.so.${ABI_VERSION}" IN_LIST lib_files OR NOT "bin/tavek" IN_LIST program_files
   OR "bin/tavek" IN_LIST lib_files)
  message(FATAL_ERROR "lib installs ${lib_files}; program installs ${program_files}")
endif()

# The library's packages alone: lib and dev in one prefix, no program.
foreach(component lib dev)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/library --component ${component})
endforeach()
run_consumers(${WORK_DIR}/library ${SOURCE_DIR} ${WORK_DIR}/library-consumers "${C_COMPILER}"
  "${flags}" OFF)
message(STATUS "find_package and pkg-config consumers ran against ${prefix} and lib + dev")
