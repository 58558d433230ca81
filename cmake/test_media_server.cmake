# What the tests and the benchmarks that join a room with LiveKit's SDK build on. The helper library
# that starts and scripts the test media server (tests/fixtures/media-server, in Node, or, on the
# Linux side, LiveKit's own server with the participants in headless Chromium,
# tests/fixtures/livekit): the target kestrano_test_media_server, made once per build tree by
# whichever folder needs it first.
function(kestrano_test_media_server_library)
  if(TARGET kestrano_test_media_server)
    return()
  endif()
  find_package(OpenSSL REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_program(KESTRANO_NODE node REQUIRED)
  set(tls_dir "${CMAKE_BINARY_DIR}/test-tls")
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/tests/fixtures/tls/make-certs" "${tls_dir}"
                  RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "tests/fixtures/tls/make-certs failed")
  endif()
  set(server_js "${PROJECT_SOURCE_DIR}/tests/fixtures/media-server/server.js")
  if(NOT EXISTS "${PROJECT_SOURCE_DIR}/tests/fixtures/media-server/node_modules/ws")
    message(FATAL_ERROR "The test media server's packages are not installed: run scripts/bootstrap")
  endif()

  # A Linux program starts the server itself; a Windows program under Wine asks the launcher of
  # the Linux side for one (tests/fixtures/media-server/launcher.js).
  set(dir "${PROJECT_SOURCE_DIR}/tests/media")
  if(WIN32)
    set(channel "${dir}/test_media_server_windows.cpp")
  else()
    set(channel "${dir}/test_media_server_posix.cpp")
  endif()
  add_library(kestrano_test_media_server STATIC "${dir}/test_media_server.cpp" "${channel}")
  target_include_directories(kestrano_test_media_server PUBLIC "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(kestrano_test_media_server
    PUBLIC nlohmann_json::nlohmann_json PRIVATE kestrano_options OpenSSL::Crypto)
  if(WIN32)
    target_link_libraries(kestrano_test_media_server PRIVATE ws2_32 iphlpapi)
  endif()
  target_compile_definitions(kestrano_test_media_server PRIVATE
    KESTRANO_TEST_TLS_DIR="${tls_dir}" KESTRANO_NODE="${KESTRANO_NODE}"
    KESTRANO_MEDIA_SERVER_JS="${server_js}")

  # LiveKit's server: the binary that scripts/livekit-server builds (or has built) for its current
  # recipe, named here without building it. A test that starts it fails with that command when it is
  # missing.
  if(NOT WIN32)
    set(livekit_dir "${PROJECT_SOURCE_DIR}/tests/fixtures/livekit")
    if(NOT EXISTS "${livekit_dir}/node_modules/livekit-client")
      message(FATAL_ERROR "The LiveKit fixture's packages are not installed: run scripts/bootstrap")
    endif()
    set(script "${PROJECT_SOURCE_DIR}/scripts/livekit-server")
    execute_process(COMMAND "${script}" --path OUTPUT_VARIABLE livekit_server
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE named)
    if(NOT named EQUAL 0 OR livekit_server STREQUAL "")
      message(FATAL_ERROR "scripts/livekit-server --path failed")
    endif()
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${script}")
    target_compile_definitions(kestrano_test_media_server PRIVATE
      KESTRANO_LIVEKIT_JS="${livekit_dir}/server.js" KESTRANO_LIVEKIT_SERVER="${livekit_server}")
  endif()
endfunction()

# kestrano_wine_sdk_stand_in(<target>)
# In the Windows build, what LiveKit's Windows DLL needs under Wine beside it: Wine 8 lacks
# bcryptprimitives.dll, which the DLL imports, and the stand-in of tests/fixtures/wine is built into
# the DLL's folder (for tests and benchmarks only, never the program) before <target>. Elsewhere it
# does nothing.
function(kestrano_wine_sdk_stand_in target)
  if(NOT WIN32)
    return()
  endif()
  if(NOT TARGET kestrano_wine_bcryptprimitives)
    add_library(kestrano_wine_bcryptprimitives SHARED
                "${PROJECT_SOURCE_DIR}/tests/fixtures/wine/bcryptprimitives.c")
    target_link_libraries(kestrano_wine_bcryptprimitives PRIVATE bcrypt)
    set_target_properties(kestrano_wine_bcryptprimitives PROPERTIES
      OUTPUT_NAME bcryptprimitives PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${KESTRANO_LIVEKIT_LIBRARY_DIR}")
  endif()
  add_dependencies(${target} kestrano_wine_bcryptprimitives)
endfunction()
