# Cross-compiles for 64-bit Windows with MinGW-w64 (POSIX threads), statically linked so that the
# executables run under Wine without MinGW's DLLs. Tests run through Wine as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The libraries cross-built by scripts/mingw-sysroot (its printed path), given as the cache variable
# KESTRANO_MINGW_SYSROOT or the environment variable of that name; Debian's MinGW packages (zlib)
# come second. pkg-config looks only there.
if(NOT KESTRANO_MINGW_SYSROOT AND DEFINED ENV{KESTRANO_MINGW_SYSROOT})
  set(KESTRANO_MINGW_SYSROOT "$ENV{KESTRANO_MINGW_SYSROOT}")
endif()
set(KESTRANO_MINGW_SYSROOT "${KESTRANO_MINGW_SYSROOT}" CACHE PATH "The sysroot made by scripts/mingw-sysroot")
if(NOT EXISTS "${KESTRANO_MINGW_SYSROOT}/.complete")
  message(FATAL_ERROR "The Windows build needs the libraries of scripts/mingw-sysroot: run it and pass "
                      "the path it prints as -DKESTRANO_MINGW_SYSROOT=<path> (or in the environment)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRANO_MINGW_SYSROOT)
set(CMAKE_FIND_ROOT_PATH "${KESTRANO_MINGW_SYSROOT}" /usr/x86_64-w64-mingw32)
set(ENV{PKG_CONFIG_LIBDIR} "${KESTRANO_MINGW_SYSROOT}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Every library of the sysroot is static.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test executables are started through Wine; test discovery waits until ctest runs (inside the
# Wine environment that scripts/test prepares) instead of running Wine at build time.
find_program(KESTRANO_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KESTRANO_WINE)
  find_program(KESTRANO_WINE NAMES wine64 wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${KESTRANO_WINE}")
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
