# SPDX-License-Identifier: Apache-2.0
# The directories the pkg-config file names, from GNUInstallDirs' LIBDIR and
# INCLUDEDIR: the prefix is found from where the file lies, once, in
# `prefix`, and the others are under it, so that the install can be moved
# (or made with --prefix) after configuring. A directory given as an absolute
# path is named as it is; an absolute LIBDIR puts the file where nothing
# leads back to the prefix, which is then named as configured.
#   tavek_pc_dirs(LIBDIR INCLUDEDIR INSTALL_PREFIX) sets TAVEK_PC_PREFIX,
#   TAVEK_PC_LIBDIR and TAVEK_PC_INCLUDEDIR in the caller's scope.
function(tavek_pc_dirs libdir includedir install_prefix)
  if(IS_ABSOLUTE "${libdir}")
    set(prefix "${install_prefix}")
  else()
    file(RELATIVE_PATH up /${libdir}/pkgconfig /)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(prefix "\${pcfiledir}/${up}")
  endif()
  foreach(dir libdir includedir)
    if(IS_ABSOLUTE "${${dir}}")
      set(${dir} "${${dir}}")
    else()
      set(${dir} "\${prefix}/${${dir}}")
    endif()
  endforeach()
  set(TAVEK_PC_PREFIX "${prefix}" PARENT_SCOPE)
  set(TAVEK_PC_LIBDIR "${libdir}" PARENT_SCOPE)
  set(TAVEK_PC_INCLUDEDIR "${includedir}" PARENT_SCOPE)
endfunction()
