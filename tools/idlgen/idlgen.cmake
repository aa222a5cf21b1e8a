# Interface descriptions (*.idl) and their generator. See docs/interfaces.md.
#
#   tavrelo_idl(<lib> <file.idl>)   in <lib>'s CMakeLists.txt, after tavrelo_library(<lib>)
#   tavrelo_idl(<lib> <file.idl> LOCK <lock> TEST <target>)
#                                   a test description with its own lock file, compiled into
#                                   the test executable only
#   tavrelo_idl_finish()            once, at the end of the top-level CMakeLists.txt
#
# The generator runs as a build step whenever the description, a description it imports,
# the lock file or the generator changes. It writes into <build>/generated/<folder>/:
#   <name>_intf.h          interface declarations (QZ_INTERFACE), type descriptors
#   <name>_intf_ids.h      remote interface and method identifiers as constants
#   <name>_intf_forward.h  per interface the mixin TQZForward<I, Base, Impl> that answers
#                          its members as Base does (core/base/forwarding.h)
#   <name>_intf_meta.cpp   property metadata table + Register<Name>PropMetadata()
#                          (compiled into tavrelo_<lib>)
#   <name>_intf_remote.cpp Register<Name>RemoteInterfaces() (compiled into tavrelo_remote)
#   <name>_invoker.cpp     the invoker classes and Register<Name>Invokers() (tavrelo_remote)
#   <name>_proxy.cpp       the proxy classes and Register<Name>Proxies(): compiled into
#                          tavrelo_remote_proxies (every interface; the tests link it) and
#                          tavrelo_remote_client_proxies (only interfaces marked client; the
#                          program's), each with RegisterGeneratedRemoteProxies()
#   <name>_invoker_NN.cpp, <name>_proxy_NN.cpp (NN = 01 ... N)
#                          for a description with "parts N": its invokers and proxies in N
#                          files (each about the same size, so that no one compiler run needs
#                          much memory); <name>_invoker.cpp and <name>_proxy.cpp then only
#                          call the parts' registrations.
#   <name>_intf_remote_NN.cpp (NN = 01 ... N)
#                          for a description with "layout-parts N": its method layouts in N
#                          files, registered from <name>_intf_remote.cpp. The description is then also a
#                          configure dependency (its parts line names the files).
#   <name>_intf_NN.h, <name>_intf_ids_NN.h, <name>_intf_forward_NN.h (NN = 01 ... N)
#                          for a description with "header-parts N": the interfaces of each
#                          header in N files of about equal size, which the header includes in
#                          order (each under 200 KB); include the header, never a part.
# Identifiers come from tools/idlgen/ids.lock; missing ones are allocated there. Frozen
# (environment variable CI or TAVRELO_IDL_FROZEN=1 at configure time, or the cache variable
# TAVRELO_IDL_FROZEN=ON) any change of the lock file fails the build instead.

set(TAVRELO_IDLGEN "${CMAKE_CURRENT_LIST_DIR}/idlgen.py")
set(TAVRELO_IDL_LOCK "${CMAKE_CURRENT_LIST_DIR}/ids.lock")
# Debian's interpreter: the generator needs the standard library only.
find_program(TAVRELO_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TAVRELO_PYTHON3)
  find_program(TAVRELO_PYTHON3 NAMES python3 REQUIRED)
endif()

# The files of a description's "<keyword> N" line: with N above 1, each pattern with @NN@ as
# 01 ... N, appended to the list named outvar in that order (N runs of the patterns).
function(_tavrelo_idl_parts abs keyword outvar)
  file(STRINGS "${abs}" _line REGEX "^${keyword} +[0-9]+")
  set(_files ${${outvar}})
  if(_line)
    string(REGEX MATCH "[0-9]+" _n "${_line}")
    if(_n GREATER 1)
      foreach(_k RANGE 1 ${_n})
        if(_k LESS 10)
          set(_k "0${_k}")
        endif()
        foreach(_pattern IN LISTS ARGN)
          string(REPLACE "@NN@" "${_k}" _file "${_pattern}")
          list(APPEND _files "${_file}")
        endforeach()
      endforeach()
    endif()
  endif()
  set(${outvar} ${_files} PARENT_SCOPE)
endfunction()

function(tavrelo_idl lib idl)
  cmake_parse_arguments(ARG "" "LOCK;TEST" "" ${ARGN})
  get_filename_component(_abs "${idl}" ABSOLUTE)
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_abs}")
  get_filename_component(_dir "${_rel}" DIRECTORY)
  get_filename_component(_stem "${_rel}" NAME_WE)
  set(_lock "${TAVRELO_IDL_LOCK}")
  if(ARG_LOCK)
    get_filename_component(_lock "${ARG_LOCK}" ABSOLUTE)
  endif()
  set(_out "${PROJECT_BINARY_DIR}/generated/${_dir}")
  # The invoker and proxy files: one of each, or with "parts N" N more of each; the same for
  # the method layouts ("layout-parts N") and the headers ("header-parts N").
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_abs}")
  set(_remotes "${_out}/${_stem}_intf_remote.cpp")
  set(_invokers "${_out}/${_stem}_invoker.cpp")
  set(_proxies "${_out}/${_stem}_proxy.cpp")
  set(_headers "${_out}/${_stem}_intf.h" "${_out}/${_stem}_intf_ids.h"
               "${_out}/${_stem}_intf_forward.h")
  _tavrelo_idl_parts("${_abs}" layout-parts _remotes "${_out}/${_stem}_intf_remote_@NN@.cpp")
  _tavrelo_idl_parts("${_abs}" parts _invokers "${_out}/${_stem}_invoker_@NN@.cpp")
  _tavrelo_idl_parts("${_abs}" parts _proxies "${_out}/${_stem}_proxy_@NN@.cpp")
  _tavrelo_idl_parts("${_abs}" header-parts _headers "${_out}/${_stem}_intf_@NN@.h"
                     "${_out}/${_stem}_intf_ids_@NN@.h" "${_out}/${_stem}_intf_forward_@NN@.h")
  set(_outputs ${_headers}
               "${_out}/${_stem}_intf_meta.cpp" ${_remotes} ${_invokers} ${_proxies})
  set(_stamp "${_out}/${_stem}_intf.stamp")
  set(_frozen "")
  if(DEFINED ENV{CI} OR "$ENV{TAVRELO_IDL_FROZEN}" STREQUAL "1" OR TAVRELO_IDL_FROZEN)
    set(_frozen "--frozen")
  endif()
  # The stamp is the rule's output; the generated files are byproducts that the generator
  # rewrites only when their text changes, so an unchanged header recompiles nothing. The
  # depfile lists every description read (imports followed transitively).
  add_custom_command(
    OUTPUT "${_stamp}"
    BYPRODUCTS ${_outputs}
    COMMAND "${TAVRELO_PYTHON3}" "${TAVRELO_IDLGEN}" "${_rel}" --root "${PROJECT_SOURCE_DIR}"
            --lock "${_lock}" --out "${_out}" --stamp "${_stamp}"
            --depfile "${_stamp}.d" ${_frozen}
    DEPENDS "${_abs}" "${_lock}" "${TAVRELO_IDLGEN}"
    DEPFILE "${_stamp}.d"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    COMMENT "Generating interfaces from ${_rel}"
    VERBATIM)
  if(ARG_TEST)
    # A test description: everything it generates is compiled into the test executable.
    if(NOT TARGET ${ARG_TEST})
      return()
    endif()
    add_custom_target(${ARG_TEST}_${_stem}_idl DEPENDS "${_stamp}")
    target_sources(${ARG_TEST} PRIVATE "${_out}/${_stem}_intf_meta.cpp" ${_remotes}
                                       ${_invokers} ${_proxies})
    target_include_directories(${ARG_TEST} PRIVATE "${PROJECT_BINARY_DIR}/generated")
    target_compile_definitions(${ARG_TEST} PRIVATE TAVRELO_ALL_PROXIES)
    add_dependencies(${ARG_TEST} ${ARG_TEST}_${_stem}_idl)
    return()
  endif()
  add_custom_target(${lib}_${_stem}_idl DEPENDS "${_stamp}")
  target_sources(tavrelo_${lib} PRIVATE "${_out}/${_stem}_intf.h" "${_out}/${_stem}_intf_meta.cpp")
  target_include_directories(tavrelo_${lib} PUBLIC "${PROJECT_BINARY_DIR}/generated")
  add_dependencies(tavrelo_${lib} ${lib}_${_stem}_idl)
  set_property(GLOBAL APPEND PROPERTY TAVRELO_IDL_REMOTE_SOURCES ${_remotes} ${_invokers})
  set_property(GLOBAL APPEND PROPERTY TAVRELO_IDL_PROXY_SOURCES ${_proxies})
  set_property(GLOBAL APPEND PROPERTY TAVRELO_IDL_NAMES "${_stem}")
  set_property(GLOBAL APPEND PROPERTY TAVRELO_IDL_TARGETS "${lib}_${_stem}_idl")
endfunction()

# Compiles every description's remote registrations into tavrelo_remote, with one routine
# RegisterGeneratedRemoteInterfaces() that calls them in description order (layer order).
function(tavrelo_idl_finish)
  if(NOT TARGET tavrelo_remote)
    return()
  endif()
  get_property(_sources GLOBAL PROPERTY TAVRELO_IDL_REMOTE_SOURCES)
  get_property(_names GLOBAL PROPERTY TAVRELO_IDL_NAMES)
  get_property(_targets GLOBAL PROPERTY TAVRELO_IDL_TARGETS)
  get_property(_proxy_sources GLOBAL PROPERTY TAVRELO_IDL_PROXY_SOURCES)
  set(_decls "")
  set(_calls "")
  set(_proxy_decls "")
  set(_proxy_calls "")
  foreach(_n IN LISTS _names)
    string(SUBSTRING "${_n}" 0 1 _first)
    string(TOUPPER "${_first}" _first)
    string(SUBSTRING "${_n}" 1 -1 _rest)
    string(REGEX REPLACE "[_-]" "" _rest "${_rest}")
    string(APPEND _decls "void Register${_first}${_rest}RemoteInterfaces();\n")
    string(APPEND _calls "  Register${_first}${_rest}RemoteInterfaces();\n")
    string(APPEND _proxy_decls "void Register${_first}${_rest}Proxies();\n")
    string(APPEND _proxy_calls "  Register${_first}${_rest}Proxies();\n")
  endforeach()
  set(_file "${PROJECT_BINARY_DIR}/generated/remote/idl_registrations.cpp")
  file(CONFIGURE OUTPUT "${_file}" CONTENT
"// Generated by tools/idlgen/idlgen.cmake. Do not edit.
namespace qz {

@_decls@
void RegisterGeneratedRemoteInterfaces() {
@_calls@}

}  // namespace qz
" @ONLY)
  target_sources(tavrelo_remote PRIVATE ${_sources} "${_file}")
  add_dependencies(tavrelo_remote ${_targets})
  # The proxies of every description: a library of their own, which the tests link whole.
  set(_proxy_file "${PROJECT_BINARY_DIR}/generated/remote/idl_proxy_registrations.cpp")
  file(CONFIGURE OUTPUT "${_proxy_file}" CONTENT
"// Generated by tools/idlgen/idlgen.cmake. Do not edit.
namespace qz {

@_proxy_decls@
void RegisterGeneratedRemoteProxies() {
@_proxy_calls@}

}  // namespace qz
" @ONLY)
  add_library(tavrelo_remote_proxies STATIC ${_proxy_sources} "${_proxy_file}")
  target_compile_definitions(tavrelo_remote_proxies PRIVATE TAVRELO_ALL_PROXIES)
  target_link_libraries(tavrelo_remote_proxies PUBLIC tavrelo_remote)
  add_dependencies(tavrelo_remote_proxies ${_targets})
  # The same files without the proxies of interfaces not marked client. Built when a target
  # links it (the program).
  add_library(tavrelo_remote_client_proxies STATIC EXCLUDE_FROM_ALL ${_proxy_sources}
                                                   "${_proxy_file}")
  target_link_libraries(tavrelo_remote_client_proxies PUBLIC tavrelo_remote)
  add_dependencies(tavrelo_remote_client_proxies ${_targets})
  if(TARGET remote_tests)
    target_link_libraries(remote_tests PRIVATE tavrelo_remote_proxies)
    # Compiled with the tests, so that a test build (and CI) catches what breaks it.
    add_dependencies(remote_tests tavrelo_remote_client_proxies)
  endif()
endfunction()

# The property metadata tables of a table list (model/propmeta/tables.txt): one generated module
# per table (<build>/generated/<folder>/table_NN.cpp; a table line with "parts N" has its arrays
# in table_NN_01.cpp ... table_NN_0N.cpp too), compiled into tavrelo_<lib>. The generator
# runs when the list, a description it imports (transitively) or the generator changes.
#   tavrelo_prop_tables(<lib> <list>)
function(tavrelo_prop_tables lib list)
  get_filename_component(_abs "${list}" ABSOLUTE)
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_abs}")
  get_filename_component(_dir "${_rel}" DIRECTORY)
  set(_out "${PROJECT_BINARY_DIR}/generated/${_dir}")
  # The modules follow the list's table lines: configure again when the list changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_abs}")
  file(STRINGS "${_abs}" _tables REGEX "^table [0-9]+")
  set(_outputs "")
  foreach(_line IN LISTS _tables)
    string(REGEX MATCH "[0-9]+" _n "${_line}")
    if(_n LESS 10)
      set(_n "0${_n}")
    endif()
    list(APPEND _outputs "${_out}/table_${_n}.cpp")
    # "parts N": the table's property and accessor arrays in N more files.
    if(_line MATCHES "parts +([0-9]+)")
      set(_parts "${CMAKE_MATCH_1}")
      if(_parts GREATER 1)
        foreach(_k RANGE 1 ${_parts})
          if(_k LESS 10)
            set(_k "0${_k}")
          endif()
          list(APPEND _outputs "${_out}/table_${_n}_${_k}.cpp")
        endforeach()
      endif()
    endif()
  endforeach()
  set(_stamp "${_out}/tables.stamp")
  add_custom_command(
    OUTPUT "${_stamp}"
    BYPRODUCTS ${_outputs}
    COMMAND "${TAVRELO_PYTHON3}" "${TAVRELO_IDLGEN}" --tables "${_rel}" --root "${PROJECT_SOURCE_DIR}"
            --out "${_out}" --stamp "${_stamp}" --depfile "${_stamp}.d"
    DEPENDS "${_abs}" "${TAVRELO_IDLGEN}"
    DEPFILE "${_stamp}.d"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    COMMENT "Generating property metadata tables from ${_rel}"
    VERBATIM)
  add_custom_target(${lib}_prop_tables DEPENDS "${_stamp}")
  target_sources(tavrelo_${lib} PRIVATE ${_outputs})
  add_dependencies(tavrelo_${lib} ${lib}_prop_tables)
endfunction()
