# SPDX-License-Identifier: Apache-2.0
# cmake -DVERSION=... -DSOURCE=... -DPROGRAM=... -DLIBRARY=... -DPC_FILE=...
#   -DCONFIG_VERSION=... -P check_version.cmake
# Fails, naming each place, where a version differs from the project's
# (project(VERSION) in CMakeLists.txt, the one place it is set).
set(wrong "")
macro(expect place found)
  if(NOT "${found}" STREQUAL "${VERSION}")
    string(APPEND wrong "\n  ${place} says \"${found}\", the project ${VERSION}")
  endif()
endmacro()

file(STRINGS ${SOURCE}/CMakeLists.txt project REGEX "^project\\(tavek VERSION ")
string(REGEX REPLACE "^project\\(tavek VERSION ([^ )]+).*" "\\1" found "${project}")
expect("CMakeLists.txt" "${found}")

execute_process(COMMAND ${PROGRAM} --version OUTPUT_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^tavek " "" found "${said}")
expect("tavek --version" "${found}")

get_filename_component(name ${LIBRARY} NAME)
string(REGEX REPLACE "^libtavek\\.so\\." "" found "${name}")
expect("the library's file name ${name}" "${found}")

file(STRINGS ${PC_FILE} line REGEX "^Version: ")
string(REGEX REPLACE "^Version: " "" found "${line}")
expect("tavek.pc" "${found}")

file(STRINGS ${CONFIG_VERSION} line REGEX "^set\\(PACKAGE_VERSION ")
string(REGEX REPLACE "^set\\(PACKAGE_VERSION \"([^\"]*)\".*" "\\1" found "${line}")
expect("tavekConfigVersion.cmake" "${found}")

# The upload's version, less a Debian revision if it has one.
file(STRINGS ${SOURCE}/debian/changelog line LIMIT_COUNT 1)
string(REGEX REPLACE "^tavek \\(([^)-]+)(-[^)]*)?\\).*" "\\1" found "${line}")
expect("debian/changelog" "${found}")

file(STRINGS ${SOURCE}/NEWS line REGEX "^tavek [0-9]" LIMIT_COUNT 1)
string(REGEX REPLACE "^tavek ([^ ]+).*" "\\1" found "${line}")
expect("NEWS, its newest version" "${found}")

# The Python package reads the version from CMakeLists.txt; one written in
# its metadata must be the same.
foreach(metadata python/pyproject.toml python/setup.py)
  if(EXISTS ${SOURCE}/${metadata})
    file(STRINGS ${SOURCE}/${metadata} lines REGEX "^ *version *= *[\"'][^\"']*[\"']")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^ *version *= *[\"']([^\"']*)[\"'].*" "\\1" found "${line}")
      expect("${metadata}" "${found}")
    endforeach()
  endif()
endforeach()

if(wrong)
  message(FATAL_ERROR "the versions differ:${wrong}")
endif()
message(STATUS "every place says ${VERSION}")
