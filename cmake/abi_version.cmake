# SPDX-License-Identifier: Apache-2.0
# TAVEK_ABI_VERSION: the version of the C interface, which the module's
# SONAME and its symbol version carry. It is written once, as
# TAVEK_ABI_VERSION in the public header, and read from there.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/tavek/tavek.h TAVEK_ABI_VERSION
  REGEX "^#define TAVEK_ABI_VERSION [0-9]+$")
string(REGEX REPLACE "^#define TAVEK_ABI_VERSION " "" TAVEK_ABI_VERSION "${TAVEK_ABI_VERSION}")
if(NOT TAVEK_ABI_VERSION MATCHES "^[0-9]+$")
  message(FATAL_ERROR "include/tavek/tavek.h defines no TAVEK_ABI_VERSION")
endif()
