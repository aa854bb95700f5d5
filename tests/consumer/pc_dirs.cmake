# SPDX-License-Identifier: Apache-2.0
# The pkg-config file made for each kind of LIBDIR and INCLUDEDIR that
# GNUInstallDirs gives, read by pkg-config where it lies: its -I and -L
# must be the prefix's directories, and the prefix found from the file's
# place when LIBDIR lies under it.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P pc_dirs.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/pkg_config_dirs.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(PROJECT_VERSION 1.0.0)
set(failures "")

# check(NAME LIBDIR INCLUDEDIR LIB_WANTED INCLUDE_WANTED): <root> stands for
# the prefix the file is read in.
function(check name libdir includedir lib_wanted include_wanted)
  set(root ${WORK_DIR}/${name})
  string(REPLACE "<root>" "${root}" libdir "${libdir}")
  string(REPLACE "<root>" "${root}" includedir "${includedir}")
  string(REPLACE "<root>" "${root}" lib_wanted "${lib_wanted}")
  string(REPLACE "<root>" "${root}" include_wanted "${include_wanted}")
  tavek_pc_dirs("${libdir}" "${includedir}" "${root}")
  set(pc_dir ${root}/${libdir}/pkgconfig)
  if(IS_ABSOLUTE "${libdir}")
    set(pc_dir ${libdir}/pkgconfig)
  endif()
  configure_file(${SOURCE_DIR}/cmake/tavek.pc.in ${pc_dir}/tavek.pc @ONLY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  execute_process(COMMAND pkg-config --cflags --libs tavek OUTPUT_VARIABLE out
    RESULT_VARIABLE failed ERROR_VARIABLE err)
  separate_arguments(flags UNIX_COMMAND "${out}")
  set(got "")
  foreach(flag ${flags})
    if(flag MATCHES "^-[IL](.*)")
      cmake_path(NORMAL_PATH CMAKE_MATCH_1 OUTPUT_VARIABLE dir)
      list(APPEND got "${dir}")
    endif()
  endforeach()
  if(failed OR NOT got STREQUAL "${include_wanted};${lib_wanted}")
    set(failures "${failures}\n${name}: ${out}${err}" PARENT_SCOPE)
  endif()
  # Under the prefix, the file names it once and the rest from it.
  file(READ ${pc_dir}/tavek.pc text)
  if(NOT IS_ABSOLUTE "${libdir}" AND NOT text MATCHES "\nprefix=\\\${pcfiledir}/[./]+\n")
    set(failures "${failures}\n${name}: the prefix is not found from the file:\n${text}"
        PARENT_SCOPE)
  endif()
endfunction()

check(lib lib include <root>/lib <root>/include)
check(lib64 lib64 include <root>/lib64 <root>/include)
check(multiarch lib/x86_64-linux-gnu include <root>/lib/x86_64-linux-gnu <root>/include)
check(include_absolute lib <root>/headers <root>/lib <root>/headers)
check(lib_absolute <root>/libs include <root>/libs <root>/include)

if(failures)
  message(FATAL_ERROR "pkg-config gives other directories:${failures}")
endif()
