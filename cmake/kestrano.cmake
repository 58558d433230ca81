# Helper functions shared by every folder: one library per subsystem, one test executable per
# folder, benchmark programs and fuzz targets.

find_program(KESTRANO_CCACHE ccache)
if(KESTRANO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${KESTRANO_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${KESTRANO_CCACHE}")
endif()

add_library(kestrano_options INTERFACE)
target_compile_options(kestrano_options INTERFACE -Wall -Wextra -Wpedantic)
# g++ 12 at -O2 takes the sized operator delete of Boost.Asio's coroutine frames for a mismatch
# with their operator new (a false positive, the two are a pair of the same class).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kestrano_options INTERFACE -Wno-mismatched-new-delete)
endif()
# Boost.Beast's templates give objects more sections than the COFF format's default limit, and
# unoptimised, more symbol names than its string table holds: the Windows debug build optimises a
# little (-O1 keeps the code debuggable).
if(MINGW)
  target_compile_options(kestrano_options INTERFACE -Wa,-mbig-obj $<$<CONFIG:Debug>:-O1>)
endif()
if(KESTRANO_WERROR)
  target_compile_options(kestrano_options INTERFACE -Werror)
endif()
if(KESTRANO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KESTRANO_FUZZ)
  # Everything is instrumented for coverage; only the fuzz executables link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# kestrano_linux_stand_in()
# Every folder builds for Linux and for Windows, except the Linux stand-ins of platform interfaces
# (the desktop model, the WebKitGTK page windows, the AppIndicator tray). A folder's CMakeLists
# calls this where its stand-in part begins: the Windows build stops reading the file there. (A
# macro, so that its return() leaves the calling file.)
macro(kestrano_linux_stand_in)
  if(WIN32)
    return()
  endif()
endmacro()

# kestrano_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Creates the static library kestrano_<name> with src/ as its include root.
function(kestrano_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(kestrano_${name} STATIC ${ARG_SOURCES})
  target_include_directories(kestrano_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(kestrano_${name} PUBLIC ${ARG_DEPS} PRIVATE kestrano_options ${ARG_PRIVATE_DEPS})
endfunction()

# kestrano_test(<name> SOURCES ... [DEPS ...] [SERIAL])
# One GoogleTest executable, its cases discovered by ctest. SERIAL: its cases run alone, with no
# other test beside them.
function(kestrano_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE kestrano_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(properties TIMEOUT 300)
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# kestrano_generated_source(<variable> GENERATOR <program> OUTPUT <file name> COMMENT <text>)
# A source file written at build time by a generator program of this build (`<program> <path>`),
# in the folder's build directory; its path goes into <variable>. In a cross build the program
# runs under the toolchain's emulator.
function(kestrano_generated_source variable)
  cmake_parse_arguments(ARG "" "GENERATOR;OUTPUT;COMMENT" "" ${ARGN})
  set(path "${CMAKE_CURRENT_BINARY_DIR}/${ARG_OUTPUT}")
  add_custom_command(
    OUTPUT "${path}"
    COMMAND ${ARG_GENERATOR} "${path}"
    DEPENDS ${ARG_GENERATOR}
    COMMENT "${ARG_COMMENT}")
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# kestrano_benchmark(<name> SOURCES ... [DEPS ...])
function(kestrano_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/bench")
  target_link_libraries(${name} PRIVATE kestrano_options ${ARG_DEPS} benchmark::benchmark)
endfunction()

# kestrano_fuzz(<name> SOURCES ... [DEPS ...] [RUNS n])
# A libFuzzer target, also registered as a test that runs a fixed number of inputs from a fixed seed.
function(kestrano_fuzz name)
  cmake_parse_arguments(ARG "" "RUNS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS ${KESTRANO_FUZZ_RUNS})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE kestrano_options ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_test(NAME ${name} COMMAND ${name} -runs=${ARG_RUNS} -seed=1 -max_len=4096)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  # One target that builds every fuzz executable and only what they link, so that the fuzz build
  # does not compile the libraries that no fuzz target uses.
  if(NOT TARGET kestrano_fuzz_targets)
    add_custom_target(kestrano_fuzz_targets)
  endif()
  add_dependencies(kestrano_fuzz_targets ${name})
endfunction()

# kestrano_test_certificates(<target>)
# Gives the test the certificates of the test authority (tests/fixtures/tls/make-certs), made once
# per build tree, and their folder as the definition KESTRANO_TEST_CERTS.
function(kestrano_test_certificates target)
  set(dir "${CMAKE_BINARY_DIR}/test-certs")
  if(NOT TARGET kestrano_test_certs)
    add_custom_command(
      OUTPUT "${dir}/ca.crt"
      COMMAND "${PROJECT_SOURCE_DIR}/tests/fixtures/tls/make-certs" "${dir}"
      DEPENDS "${PROJECT_SOURCE_DIR}/tests/fixtures/tls/make-certs"
      COMMENT "Making the test certificate authority")
    add_custom_target(kestrano_test_certs DEPENDS "${dir}/ca.crt")
  endif()
  add_dependencies(${target} kestrano_test_certs)
  target_compile_definitions(${target} PRIVATE KESTRANO_TEST_CERTS="${dir}")
endfunction()

# What the build fixes about the program, computed once per configure run: the short commit id,
# the build time (RFC 2822, UTC) and the compiler's target.
execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --short=7 HEAD
                OUTPUT_VARIABLE KESTRANO_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT KESTRANO_COMMIT)
  set(KESTRANO_COMMIT "0000000")
endif()
string(TIMESTAMP KESTRANO_BUILT_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -dumpmachine
                OUTPUT_VARIABLE KESTRANO_BUILD_TARGET OUTPUT_STRIP_TRAILING_WHITESPACE)
