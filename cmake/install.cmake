# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts under the prefix: the tavek program, the
# procedure's module libtavek.so with its SONAME links, the public C header,
# a CMake package (find_package(tavek CONFIG): targets tavek::tavek, the
# module, and tavek::cli, the program) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(TAVEK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavek)
set_target_properties(tavek_module PROPERTIES EXPORT_NAME tavek)
set_target_properties(tavek PROPERTIES EXPORT_NAME cli)

install(TARGETS tavek_module EXPORT tavekTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavek)
install(EXPORT tavekTargets NAMESPACE tavek:: DESTINATION ${TAVEK_CMAKE_DIR})
# The program's target in a file of its own, which the package reads only
# where the program is installed: the header and the library are found
# without it (a distribution ships the program apart).
install(TARGETS tavek EXPORT tavekProgramTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT tavekProgramTargets NAMESPACE tavek:: DESTINATION ${TAVEK_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tavekConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavekConfig.cmake INSTALL_DESTINATION ${TAVEK_CMAKE_DIR})
# The interface version is the major version: a program built against 1.x
# runs on any later 1.y.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tavekConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavekConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/tavekConfigVersion.cmake DESTINATION ${TAVEK_CMAKE_DIR})

# The pkg-config file finds the prefix from where it lies.
include(${CMAKE_CURRENT_LIST_DIR}/pkg_config_dirs.cmake)
tavek_pc_dirs("${CMAKE_INSTALL_LIBDIR}" "${CMAKE_INSTALL_INCLUDEDIR}" "${CMAKE_INSTALL_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavek.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tavek.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavek.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The licence goes with every install, as the licence asks.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavek)

# The program's documentation.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS
  ${PROJECT_SOURCE_DIR}/docs/settings.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavek
  COMPONENT program)

# The Python package: its modules and the extension, into
# TAVEK_PYTHON_INSTALL_DIR under the prefix (Debian:
# lib/python3/dist-packages), or the Python's own site directory.
if(TAVEK_PYTHON)
  set(TAVEK_PYTHON_INSTALL_DIR "" CACHE STRING
    "Where the Python package goes, under the prefix (empty: the Python's site directory)")
  set(python_dir ${TAVEK_PYTHON_INSTALL_DIR})
  if(NOT python_dir)
    set(python_dir ${Python_SITEARCH})
  endif()
  install(TARGETS _tavek LIBRARY DESTINATION ${python_dir}/tavek COMPONENT python)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tavek/ DESTINATION ${python_dir}/tavek
    COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi" PATTERN "py.typed")
endif()
