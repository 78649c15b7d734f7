# Small helpers so that each folder's CMakeLists.txt reads in a few lines.

add_library(revoziz_warnings INTERFACE)
target_compile_options(revoziz_warnings INTERFACE -Wall -Wextra $<$<BOOL:${REVOZIZ_WERROR}>:-Werror>)
if(REVOZIZ_SANITIZE)
  target_compile_options(revoziz_warnings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(revoziz_warnings INTERFACE -fsanitize=address,undefined)
endif()
# Keep debug builds quick to link. (The top-level CMakeLists.txt sets their optimisation.)
target_compile_options(revoziz_warnings INTERFACE $<$<CONFIG:Debug>:-g1>)

# revoziz_add_module(name SOURCES ... DEPENDS ... [PRIVATE_DEPENDS ...])
# A static library revoziz_<name>, aliased revoziz::<name>, with the repository root on its
# include path. The aggregate library `revoziz` links every module.
function(revoziz_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(revoziz_${name} STATIC ${M_SOURCES})
  add_library(revoziz::${name} ALIAS revoziz_${name})
  target_include_directories(revoziz_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/gen)
  target_link_libraries(revoziz_${name} PUBLIC revoziz_warnings ${M_DEPENDS} PRIVATE ${M_PRIVATE_DEPENDS})
  revoziz_instrument_for_fuzzing(revoziz_${name})
  set_property(GLOBAL APPEND PROPERTY REVOZIZ_MODULES revoziz_${name})
endfunction()

# revoziz_instrument_for_fuzzing(target): with REVOZIZ_LIBFUZZER, libFuzzer sees the coverage
# of the library itself, which is where the parsers are (the fuzz targets link libFuzzer with
# -fsanitize=fuzzer). Every library that a fuzz target reaches into takes it: the modules, and
# the simulator beside them.
function(revoziz_instrument_for_fuzzing target)
  if(REVOZIZ_LIBFUZZER)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# revoziz_unoptimised_test_code(): called first in a folder of test code (tests/, fuzz/), so
# that it compiles unoptimised in every configuration; the library, the program and the tools it
# drives keep their configuration's flags (see the top-level CMakeLists.txt).
macro(revoziz_unoptimised_test_code)
  foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
    string(APPEND CMAKE_C_FLAGS_${config} " -O0")
    string(APPEND CMAKE_CXX_FLAGS_${config} " -O0")
  endforeach()
endmacro()

# revoziz_test_flags(target): what every test program compiles and links with.
function(revoziz_test_flags target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE revoziz_warnings GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    REVOZIZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}" REVOZIZ_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# revoziz_unity_test_sources(target sources...): a test program's own sources (those in its
# folder and below) compile as one translation unit, so the headers they share are read once;
# a source from another folder, which several programs list, stays a unit of its own that
# ccache compiles once for all of them. REVOZIZ_UNITY_TESTS=OFF compiles every source alone.
function(revoziz_unity_test_sources target)
  set(own 0)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE)
    string(FIND "${path}" "${CMAKE_CURRENT_SOURCE_DIR}/" at)
    if(at EQUAL 0)
      math(EXPR own "${own} + 1")
    else()
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  if(REVOZIZ_UNITY_TESTS AND own GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
endfunction()

# revoziz_add_test(name SOURCES ... DEPENDS ... [LABELS unit|pty|gui ...] [ENVIRONMENT VAR=value ...])
# One GoogleTest executable test_<name>; its cases are registered with CTest one by one.
function(revoziz_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPENDS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(test_${name} ${T_SOURCES})
  revoziz_test_flags(test_${name})
  revoziz_unity_test_sources(test_${name} ${T_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${T_DEPENDS})
  # The semicolons between labels survive discovery escaped, as those between variables do.
  string(REPLACE ";" "\\;" labels "${T_LABELS}")
  set(properties LABELS "${labels}" TIMEOUT 120)
  if(T_ENVIRONMENT)
    # One list item per variable; the semicolons between them survive discovery escaped.
    string(REPLACE ";" "\\;" environment "${T_ENVIRONMENT}")
    list(APPEND properties ENVIRONMENT "${environment}")
  endif()
  # Listing the cases of a sanitised program on a busy machine can take more than CMake's 5 s.
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# revoziz_add_tool(name SOURCES ... DEPENDS ...): a program used by tests, benchmarks or users.
function(revoziz_add_tool name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE revoziz_warnings ${T_DEPENDS})
endfunction()

# revoziz_add_fuzz_target(name SOURCES ... DEPENDS ... [CORPUS dir])
# The source defines LLVMFuzzerTestOneInput. In the ordinary build it is linked with a small
# driver that replays every file of the seed corpus once, as a CTest test labelled `fuzz`;
# fuzz/build builds the same sources with clang's libFuzzer for real fuzzing.
function(revoziz_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;DEPENDS" ${ARGN})
  if(REVOZIZ_LIBFUZZER)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    # The replay driver is compiled once and linked into every target.
    if(NOT TARGET revoziz_fuzz_replay)
      add_library(revoziz_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_link_libraries(revoziz_fuzz_replay PRIVATE revoziz_warnings)
    endif()
    add_executable(fuzz_${name} ${F_SOURCES} $<TARGET_OBJECTS:revoziz_fuzz_replay>)
  endif()
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(fuzz_${name} PRIVATE revoziz_warnings ${F_DEPENDS})
  if(NOT REVOZIZ_LIBFUZZER AND REVOZIZ_BUILD_TESTS)
    if(NOT F_CORPUS)
      set(F_CORPUS ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    endif()
    add_test(NAME fuzz_replay.${name} COMMAND fuzz_${name} ${F_CORPUS})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()
