# SPDX-License-Identifier: Apache-2.0
# What the install tests share: the consumer project (this folder) built
# against an install prefix and run, linked with libtavek.so and with
# libtavek.a, by find_package and by pkg-config.
include_guard()
if(NOT LIBDIR)
  set(LIBDIR lib)
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${ARGN} failed (${failed}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# The files under `prefix`, relative to it, sorted; the file a CMake
# package has for one build type (tavekTargets-release.cmake) as
# tavekTargets-CONFIG.cmake.
function(installed_files prefix out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
  list(TRANSFORM files REPLACE "Targets-[a-z]+\\.cmake$" "Targets-CONFIG.cmake")
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# The worked loan: an installment computed and stored, then the interest,
# the capital part and the surcharge of the period.
set(TAVEK_CONSUMER_EXPECTED "stored P-1 70363\nI001 8000\nK001 62363\nA001 112.5\n")

function(check_output what)
  if(NOT output STREQUAL TAVEK_CONSUMER_EXPECTED)
    message(FATAL_ERROR "the ${what} consumer printed\n${output}\nnot\n${TAVEK_CONSUMER_EXPECTED}")
  endif()
endfunction()

# A consumer linked with libtavek.a runs with no libtavek.so to find.
function(check_static program)
  run(readelf -d ${program})
  if(output MATCHES "libtavek")
    message(FATAL_ERROR "${program}, linked statically, still needs libtavek:\n${output}")
  endif()
endfunction()

# run_consumers(PREFIX SOURCE_DIR WORK_DIR C_COMPILER FLAGS EXPECT_CLI)
function(run_consumers prefix source_dir work_dir c_compiler flags expect_cli)
  # find_package, from a project configured with the same compiler.
  foreach(static OFF ON)
    set(build ${work_dir}/build-static-${static})
    run(${CMAKE_COMMAND} -S ${source_dir} -B ${build} -G Ninja
      -DCMAKE_C_COMPILER=${c_compiler} -DCMAKE_PREFIX_PATH=${prefix}
      -DTAVEK_STATIC=${static} -DEXPECT_CLI=${expect_cli}
      "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
    run(${CMAKE_COMMAND} --build ${build})
    run(${build}/consumer)
    check_output("find_package (static ${static})")
    if(static)
      check_static(${build}/consumer)
    endif()
  endforeach()

  # pkg-config, from a plain compiler command.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run(pkg-config --cflags --libs tavek)
  string(STRIP "${output}" pkg_flags)
  separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
  # The prefix is found from the file's place: the include directory, its
  # ".." resolved, is the prefix's.
  set(include_dirs ${pkg_flags})
  list(FILTER include_dirs INCLUDE REGEX "^-I")
  list(TRANSFORM include_dirs REPLACE "^-I" "")
  list(TRANSFORM include_dirs REPLACE "/+$" "")
  set(normalised "")
  foreach(dir ${include_dirs})
    cmake_path(NORMAL_PATH dir)
    list(APPEND normalised "${dir}")
  endforeach()
  if(NOT normalised STREQUAL "${prefix}/include")
    message(FATAL_ERROR "pkg-config gives no include directory of the prefix: ${include_dirs}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${c_compiler} -std=c99 -Wall -Wextra -pedantic -Werror ${flags}
    ${source_dir}/consumer.c ${pkg_flags} -o ${work_dir}/consumer_pc)
  # Static: the archive by name, with what --static says it needs.
  run(pkg-config --static --cflags --libs tavek)
  string(STRIP "${output}" static_flags)
  separate_arguments(static_flags UNIX_COMMAND "${static_flags}")
  list(TRANSFORM static_flags REPLACE "^-ltavek$" "-l:libtavek.a")
  run(${c_compiler} -std=c99 -Wall -Wextra -pedantic -Werror ${flags}
    ${source_dir}/consumer.c ${static_flags} -o ${work_dir}/consumer_pc_static)
  check_static(${work_dir}/consumer_pc_static)
  set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
  run(${work_dir}/consumer_pc)
  check_output("pkg-config")
  run(${work_dir}/consumer_pc_static)
  check_output("pkg-config (static)")
endfunction()
