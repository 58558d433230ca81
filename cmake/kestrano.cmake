# Helper functions shared by every folder: one library per subsystem, one test executable per
# folder, benchmark programs and fuzz targets.

find_program(KESTRANO_CCACHE ccache)
if(KESTRANO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${KESTRANO_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${KESTRANO_CCACHE}")
endif()

# The programs are linked with lld where the toolchain can use it: GNU ld takes about five times as
# long to link a debug program, and the build links some hundred (the test programs among them).
# The Windows build keeps the toolchain's own linker.
if(NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld KESTRANO_HAVE_LLD)
  if(KESTRANO_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

add_library(kestrano_options INTERFACE)
target_compile_options(kestrano_options INTERFACE -Wall -Wextra -Wpedantic)
# g++ 12 at -O2 takes the sized operator delete of Boost.Asio's coroutine frames for a mismatch
# with their operator new (a false positive, the two are a pair of the same class).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kestrano_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
endif()
# Boost.Beast's templates give objects more sections than the COFF format's default limit, and
# unoptimised, more symbol names than its string table holds: the Windows debug build optimises a
# little (-O1 keeps the code debuggable). Its preset keeps line tables only (-g1), which halves
# the size of the objects that GNU ld links.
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
if(KESTRANO_TSAN)
  if(KESTRANO_SANITIZE OR KESTRANO_FUZZ)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
  # ThreadSanitizer does not model memory fences (g++ warns about atomic_thread_fence under it),
  # and Boost.Asio has two: around each handler's call, and after the last release of a reference
  # count (a release decrement, then an acquire fence). Here the handlers' fence goes: they reach
  # the threads through the scheduler's and strands' locked queues, which order their memory
  # without it, and which the sanitizer sees. The reference counts take Boost's own atomic count,
  # whose decrement is a full read-modify-write, stronger than the pair and seen by the sanitizer.
  # The warning stays an error for every other fence.
  add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK BOOST_ASIO_DISABLE_STD_ATOMIC)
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

# kestrano_windows_manifest(<target>)
# In the Windows build, embeds the application manifest (src/shell/windows/kestrano.manifest: the
# Common Controls 6.0.0.0 dependency and per-monitor DPI awareness) in the executable <target>, as
# a resource script compiled by the toolchain's resource compiler. Every Windows executable of the
# program and every test executable gets it, so that tests see window bounds and GDI coordinates
# in the same pixels as the program does. Elsewhere it does nothing.
function(kestrano_windows_manifest target)
  if(NOT WIN32)
    return()
  endif()
  set(manifest "${PROJECT_SOURCE_DIR}/src/shell/windows/kestrano.manifest")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc")
  # 1 is CREATEPROCESS_MANIFEST_RESOURCE_ID, 24 is RT_MANIFEST.
  file(CONFIGURE OUTPUT "${rc}" CONTENT "1 24 \"${manifest}\"\n")
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${manifest}")
  target_sources(${target} PRIVATE "${rc}")
endfunction()

# kestrano_coroutines(<target>)
# The target's sources hold coroutines. clang 14 cannot emit the prologue data of UBSan's
# function-type check for the split functions of a coroutine ("Cannot represent a difference
# across sections"), so the fuzz build leaves that one check out for such targets.
function(kestrano_coroutines target)
  if(KESTRANO_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=function)
  endif()
endfunction()

# kestrano_test_program(<name> <variable>)
# Sets <variable> to whether the test program <name> is built and run in this build
# (KESTRANO_TEST_PROGRAMS); if it is, it becomes a dependency of kestrano_test_targets.
if(KESTRANO_TESTS)
  add_custom_target(kestrano_test_targets)
endif()
function(kestrano_test_program name variable)
  set(selected TRUE)
  if(KESTRANO_TEST_PROGRAMS AND NOT name IN_LIST KESTRANO_TEST_PROGRAMS)
    set(selected FALSE)
  endif()
  if(selected AND TARGET ${name})
    add_dependencies(kestrano_test_targets ${name})
  endif()
  set(${variable} ${selected} PARENT_SCOPE)
endfunction()

# kestrano_find_protobuf()
# find_package(Protobuf) for the targets that use libprotobuf. The system's protobuf headers add
# two fields to a class (MapFieldBase) when they see __SANITIZE_THREAD__, while the library itself
# was built without: under ThreadSanitizer its users compile with the macro taken away, so that
# they see the library's own layout, and keep libstdc++'s ThreadSanitizer mode, which the macro
# switches on, so that every translation unit agrees on it.
macro(kestrano_find_protobuf)
  find_package(Protobuf REQUIRED)
  if(KESTRANO_TSAN)
    get_target_property(kestrano_protobuf_options protobuf::libprotobuf INTERFACE_COMPILE_OPTIONS)
    if(NOT "-U__SANITIZE_THREAD__" IN_LIST kestrano_protobuf_options)
      set_property(TARGET protobuf::libprotobuf APPEND PROPERTY INTERFACE_COMPILE_OPTIONS
                   -U__SANITIZE_THREAD__ -D_GLIBCXX_TSAN=1)
    endif()
  endif()
endmacro()

# The Windows test programs run through this launcher (see there and kestrano_test).
if(KESTRANO_TESTS AND CMAKE_CROSSCOMPILING)
  add_executable(kestrano_windows_test_launcher "${PROJECT_SOURCE_DIR}/tests/windows_test_launcher.c")
  target_link_libraries(kestrano_windows_test_launcher PRIVATE kestrano_options shell32)
  add_dependencies(kestrano_test_targets kestrano_windows_test_launcher)
endif()

# kestrano_test(<name> SOURCES ... [DEPS ...] [SERIAL] [ONE_PROCESS])
# One GoogleTest executable. Natively its cases are discovered by ctest, one test each; in a cross
# build (the Windows tests under Wine) the executable is one test that runs all its cases in one
# process: every case as a process of its own would start Wine again each time, which costs more
# than most cases, and the discovery would run Wine at build time. ONE_PROCESS does the same
# natively, for executables of many quick cases from data tables: there a process per case (under
# AddressSanitizer about half a second to start and read the table) costs a hundred times the cases;
# and for cases that must also hold one after another in one process, as a program meets them.
# SERIAL: the tests run alone, with no other test beside them. Only the programs that
# KESTRANO_TEST_PROGRAMS selects are registered (kestrano_test_program).
function(kestrano_test name)
  cmake_parse_arguments(ARG "SERIAL;ONE_PROCESS" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE kestrano_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  kestrano_windows_manifest(${name})
  kestrano_test_program(${name} selected)
  if(NOT selected)
    return()
  endif()
  set(properties TIMEOUT 300)
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Under Wine through tests/windows_test_launcher.c, which ends with the program's own exit
    # code even when wineserver kills a program that is slow to finish exiting after its end.
    # The limit covers every case of the executable; the slowest (the URL test data) takes minutes
    # under Wine.
    add_test(NAME ${name} COMMAND kestrano_windows_test_launcher "Z:$<TARGET_FILE:${name}>"
                                  --gtest_color=no)
    set_tests_properties(${name} PROPERTIES ${properties} TIMEOUT 1200)
    # A crash that no handler of the program takes is Wine's to report, and a crash while a thread
    # ends can leave the process with exit code 0 all the same: Wine's line fails it.
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "wine: Unhandled ")
  elseif(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES ${properties} TIMEOUT 1200)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# kestrano_generated_source(<variable> GENERATOR <program> OUTPUT <file>... COMMENT <text>
#                           [ARGS <argument>...] [DEPENDS <file or target>...])
# Files written at build time by a generator program of this build. A relative OUTPUT is taken in
# the folder's build directory; the absolute paths go into <variable>. The program is called with
# ARGS, by default with the output paths. It runs again when the program or a DEPENDS entry
# changes; in a cross build it runs under the toolchain's emulator.
function(kestrano_generated_source variable)
  cmake_parse_arguments(ARG "" "GENERATOR;COMMENT" "OUTPUT;ARGS;DEPENDS" ${ARGN})
  if(NOT ARG_GENERATOR OR NOT ARG_OUTPUT)
    message(FATAL_ERROR "kestrano_generated_source(${variable}): GENERATOR and OUTPUT are required")
  endif()
  set(paths "")
  foreach(output IN LISTS ARG_OUTPUT)
    cmake_path(ABSOLUTE_PATH output BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" OUTPUT_VARIABLE path)
    list(APPEND paths "${path}")
  endforeach()
  if(NOT DEFINED ARG_ARGS)
    set(ARG_ARGS ${paths})
  endif()
  add_custom_command(
    OUTPUT ${paths}
    COMMAND ${ARG_GENERATOR} ${ARG_ARGS}
    DEPENDS ${ARG_GENERATOR} ${ARG_DEPENDS}
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  set(${variable} ${paths} PARENT_SCOPE)
endfunction()

# kestrano_benchmark(<name> SOURCES ... [DEPS ...])
# Every benchmark program is also a dependency of the target kestrano_benchmarks.
if(KESTRANO_BENCHMARKS)
  add_custom_target(kestrano_benchmarks)
endif()
function(kestrano_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(kestrano_benchmarks ${name})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/bench")
  target_link_libraries(${name} PRIVATE kestrano_options ${ARG_DEPS} benchmark::benchmark)
endfunction()

# kestrano_fuzz(<name> SOURCES ... [DEPS ...] [RUNS n] [CORPUS folder])
# A libFuzzer target, also registered as a test that runs a fixed number of inputs from a fixed seed.
# CORPUS names a folder of seed inputs beside the target's sources; the test starts from them and
# writes what it finds into a folder of the build tree, emptied before each run so that every run
# sees the same inputs, and never into the sources.
function(kestrano_fuzz name)
  cmake_parse_arguments(ARG "" "RUNS;CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS ${KESTRANO_FUZZ_RUNS})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE kestrano_options ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(ARG_CORPUS)
    set(found "${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus")
    add_test(NAME ${name}
             COMMAND sh -c "rm -rf \"$1\" && mkdir \"$1\" && exec \"$2\" -runs=${ARG_RUNS} -seed=1 -max_len=4096 \"$1\" \"$3\""
                     sh "${found}" "$<TARGET_FILE:${name}>" "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS}")
  else()
    add_test(NAME ${name} COMMAND ${name} -runs=${ARG_RUNS} -seed=1 -max_len=4096)
  endif()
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
