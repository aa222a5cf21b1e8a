# Compile-fail tests: a snippet that must NOT compile, proven by CTest.
#
#   tavrelo_compile_fail_test(NAME <name> SOURCE <file> [REGEX <expected diagnostic>])
#
# adds two tests that run the project's C++ compiler with the project's include paths and
# warning flags and -fsyntax-only on <file>:
#   compile_fail.<name>          compiles with QZ_COMPILE_FAIL defined; passes only when the
#                                compilation fails and (with REGEX) its diagnostics match;
#   compile_fail.<name>.control  compiles without QZ_COMPILE_FAIL; passes only when the
#                                compilation succeeds.
# The snippet guards the one faulty line with #ifdef QZ_COMPILE_FAIL, so the control proves
# that the failure comes from that line and not from a broken include or flag.
#
# Run as a script (cmake -P) the file performs one such check.

if(CMAKE_SCRIPT_MODE_FILE)
  separate_arguments(_flags UNIX_COMMAND "${FLAGS}")
  execute_process(COMMAND "${CXX}" ${_flags} -fsyntax-only "${SOURCE}"
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(EXPECT STREQUAL "success")
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "the control snippet does not compile:\n${_out}")
    endif()
    return()
  endif()
  if(_rc EQUAL 0)
    message(FATAL_ERROR "${SOURCE} compiled, but must fail to compile")
  endif()
  if(REGEX AND NOT _out MATCHES "${REGEX}")
    message(FATAL_ERROR "${SOURCE} failed to compile, but not with \"${REGEX}\":\n${_out}")
  endif()
  return()
endif()

set(_TAVRELO_COMPILE_FAIL_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(tavrelo_compile_fail_test)
  cmake_parse_arguments(ARG "" "NAME;SOURCE;REGEX" "" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_SOURCE)
    message(FATAL_ERROR "tavrelo_compile_fail_test: NAME and SOURCE are required")
  endif()
  get_filename_component(_src "${ARG_SOURCE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  # The flags every object of the project is compiled with (warnings, -Werror), the language
  # standard and the include paths of the libraries.
  get_directory_property(_opts COMPILE_OPTIONS)
  set(_flags -std=c++20 ${_opts} -I${PROJECT_SOURCE_DIR} -I${PROJECT_BINARY_DIR}/generated)
  list(FILTER _flags EXCLUDE REGEX "^-fsanitize|^-fno-sanitize")
  list(JOIN _flags " " _flags)
  add_test(NAME compile_fail.${ARG_NAME}
           COMMAND "${CMAKE_COMMAND}" "-DCXX=${CMAKE_CXX_COMPILER}"
                   "-DFLAGS=${_flags} -DQZ_COMPILE_FAIL" "-DSOURCE=${_src}"
                   "-DREGEX=${ARG_REGEX}" -DEXPECT=failure -P "${_TAVRELO_COMPILE_FAIL_SCRIPT}")
  add_test(NAME compile_fail.${ARG_NAME}.control
           COMMAND "${CMAKE_COMMAND}" "-DCXX=${CMAKE_CXX_COMPILER}" "-DFLAGS=${_flags}"
                   "-DSOURCE=${_src}" -DEXPECT=success -P "${_TAVRELO_COMPILE_FAIL_SCRIPT}")
endfunction()
