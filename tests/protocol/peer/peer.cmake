# The libprotobuf peer of the session messages, for the tests and the benchmark (never the product).
kestrano_find_protobuf()

# kestrano_protocol_peer(<target>): a static library of the generated code of session_peer.proto.
function(kestrano_protocol_peer target)
  set(proto "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/session_peer.proto")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/peer")
  add_custom_command(
    OUTPUT "${out}/session_peer.pb.cc" "${out}/session_peer.pb.h"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out}"
    COMMAND protobuf::protoc --cpp_out "${out}" -I "${CMAKE_CURRENT_FUNCTION_LIST_DIR}" "${proto}"
    DEPENDS "${proto}" protobuf::protoc
    COMMENT "Generating the libprotobuf peer of the session messages")
  add_library(${target} STATIC "${out}/session_peer.pb.cc")
  target_include_directories(${target} SYSTEM PUBLIC "${out}")
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf)
endfunction()
