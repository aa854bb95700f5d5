# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts under the prefix, in components that match the
# packages (`cmake --install BUILD --component NAME`):
#   lib      the procedure's module libtavek.so.N, and the licence;
#   dev      the public C header, the libtavek.so link, the static
#            libtavek.a, a CMake package (find_package(tavek CONFIG):
#            targets tavek::tavek, the module, and tavek::tavek_static) and a
#            pkg-config file;
#   program  the tavek program (tavek::cli in the CMake package);
#   python   the Python package, when the build makes it (python/).
# A library-only build (TAVEK_LIBRARY_ONLY) has lib and dev alone.
include(CMakePackageConfigHelpers)

set(TAVEK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavek)
set_target_properties(tavek_module PROPERTIES EXPORT_NAME tavek)
set_target_properties(tavek_static PROPERTIES EXPORT_NAME tavek_static)

install(TARGETS tavek_module tavek_static EXPORT tavekTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavek COMPONENT dev)
install(EXPORT tavekTargets NAMESPACE tavek:: DESTINATION ${TAVEK_CMAKE_DIR} COMPONENT dev)

# The program's target is a file of its own, installed with the program, so
# that the package of the library alone names no program it lacks.
if(TARGET tavek)
  set_target_properties(tavek PROPERTIES EXPORT_NAME cli)
  install(TARGETS tavek EXPORT tavekProgramTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(EXPORT tavekProgramTargets NAMESPACE tavek:: DESTINATION ${TAVEK_CMAKE_DIR}
    COMPONENT program)
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tavekConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavekConfig.cmake INSTALL_DESTINATION ${TAVEK_CMAKE_DIR})
# The interface version is the major version: a program built against 1.x
# runs on any later 1.y.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tavekConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavekConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/tavekConfigVersion.cmake DESTINATION ${TAVEK_CMAKE_DIR}
  COMPONENT dev)

# The pkg-config file finds the prefix from where it lies.
include(${CMAKE_CURRENT_LIST_DIR}/pkg_config_dirs.cmake)
tavek_pc_dirs("${CMAKE_INSTALL_LIBDIR}" "${CMAKE_INSTALL_INCLUDEDIR}" "${CMAKE_INSTALL_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavek.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tavek.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavek.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The licence goes with every install of the library, as the licence asks.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavek
  COMPONENT lib)

# The program's documentation, where the program is built.
if(TARGET tavek)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS
    ${PROJECT_SOURCE_DIR}/docs/settings.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavek
    COMPONENT program)
endif()
