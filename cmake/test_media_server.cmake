# The helper library that starts and scripts the test media server (tests/fixtures/media-server, in
# Node) for the tests and the benchmarks that join a room with LiveKit's SDK: the target
# kestrano_test_media_server, made once per build tree by whichever folder needs it first.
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

  add_library(kestrano_test_media_server STATIC "${PROJECT_SOURCE_DIR}/tests/media/test_media_server.cpp")
  target_include_directories(kestrano_test_media_server PUBLIC "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(kestrano_test_media_server
    PUBLIC nlohmann_json::nlohmann_json PRIVATE kestrano_options OpenSSL::Crypto)
  target_compile_definitions(kestrano_test_media_server PRIVATE
    KESTRANO_TEST_TLS_DIR="${tls_dir}" KESTRANO_NODE="${KESTRANO_NODE}"
    KESTRANO_MEDIA_SERVER_JS="${server_js}")
endfunction()
