# One library per folder: every *.cpp of the folder and of its subfolders (concern folders
# such as core/base/; a subfolder with a CMakeLists.txt of its own excepted) except tests (*_test.cpp),
# benchmarks (*_bench.cpp) and test mains goes into the library tavrelo_<name>;
# every *_test.cpp goes into one GoogleTest executable <name>_tests run by CTest;
# every *_bench.cpp into one Google Benchmark executable <name>_bench.
# INIT names the library's initialiser (qz::<INIT>(), idempotent, initialising the libraries
# it depends on first); its test main calls it after core's InitializeModules().
# FINALIZE (optional) names its finaliser (qz::<FINALIZE>(), noexcept); the test main calls it
# after the tests, before core's FinalizeModules().
#
# The target `benchmarks` builds every <name>_bench (configure with
# -DTAVRELO_BENCH=ON); the target `tests` builds every <name>_tests.

if(TAVRELO_BENCH AND NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()
if(TAVRELO_TESTS AND NOT TARGET tests)
  add_custom_target(tests)
endif()

# The test builds link the libraries as shared objects (TAVRELO_SHARED_LIBS): each test program
# then holds its own objects only, which keeps the sanitizer build's tree small on disk and
# its processes small in memory; the program itself is linked from static libraries.
if(TAVRELO_SHARED_LIBS)
  set(_TAVRELO_LIBRARY_KIND SHARED)
else()
  set(_TAVRELO_LIBRARY_KIND STATIC)
endif()

function(tavrelo_library name)
  cmake_parse_arguments(ARG "" "INIT;FINALIZE" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  # A subfolder with its own CMakeLists.txt is a library of its own: its files stay out.
  file(GLOB_RECURSE _sublists "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(_sub IN LISTS _sublists)
    get_filename_component(_subdir "${_sub}" DIRECTORY)
    list(FILTER _all EXCLUDE REGEX "^${_subdir}/")
  endforeach()
  set(_lib "")
  set(_tests "")
  set(_bench "")
  foreach(f IN LISTS _all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND _tests "${f}")
    elseif(f MATCHES "_bench\\.cpp$")
      list(APPEND _bench "${f}")
    elseif(f MATCHES "/testing/")
      # test-only helpers, linked into the test executable
      list(APPEND _tests "${f}")
    else()
      list(APPEND _lib "${f}")
    endif()
  endforeach()
  if(_lib)
    add_library(tavrelo_${name} ${_TAVRELO_LIBRARY_KIND} ${_lib})
    target_include_directories(tavrelo_${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(tavrelo_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    # A folder with headers only (or no sources yet).
    add_library(tavrelo_${name} INTERFACE)
    target_include_directories(tavrelo_${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(tavrelo_${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
  if(TAVRELO_TESTS AND _tests)
    add_executable(${name}_tests ${_tests} "${PROJECT_SOURCE_DIR}/core/testing_main.cc")
    # Only the test main knows the source tree (so the other test objects stay shareable
    # between checkouts in the compiler cache).
    set_source_files_properties("${PROJECT_SOURCE_DIR}/core/testing_main.cc" PROPERTIES
                                COMPILE_DEFINITIONS "TAVRELO_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"")
    target_link_libraries(${name}_tests PRIVATE tavrelo_${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock)
    if(ARG_INIT)
      # The library's own initialiser (it initialises the layers below it first).
      target_compile_definitions(${name}_tests PRIVATE TAVRELO_MODULE_INIT=${ARG_INIT})
    endif()
    if(ARG_FINALIZE)
      target_compile_definitions(${name}_tests PRIVATE TAVRELO_MODULE_FINALIZE=${ARG_FINALIZE})
    endif()
    # Listing a sanitized test program's tests can take long on a loaded machine (many builds
    # side by side): a slow listing must not fail the build.
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 300
                         PROPERTIES ENVIRONMENT "OPENBLAS_NUM_THREADS=1")
    add_dependencies(tests ${name}_tests)
  endif()
  if(TAVRELO_BENCH AND _bench)
    add_executable(${name}_bench ${_bench})
    target_link_libraries(${name}_bench PRIVATE tavrelo_${name} ${ARG_TEST_DEPS} benchmark::benchmark_main)
    add_dependencies(benchmarks ${name}_bench)
  endif()
endfunction()

