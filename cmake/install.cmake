# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts under the prefix: the tavek program, the
# procedure's module libtavek.so with its SONAME links, the public C header,
# a CMake package (find_package(tavek CONFIG): targets tavek::tavek, the
# module, and tavek::cli, the program) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(TAVEK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavek)
set_target_properties(tavek_module PROPERTIES EXPORT_NAME tavek)
set_target_properties(tavek PROPERTIES EXPORT_NAME cli)

install(TARGETS tavek_module tavek EXPORT tavekTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavek)
install(EXPORT tavekTargets NAMESPACE tavek:: DESTINATION ${TAVEK_CMAKE_DIR})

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
