// Fuzz target of the session message reader: whatever parses must encode, and the encoding must
// parse again to the same message and encode again to the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "protocol/debug_text.h"
#include "protocol/session_message.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "session message round trip: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrano::protocol;
  auto first = parse_session_message({data, size});
  if (!first.has_value()) {
    (void)to_string(first.error());
    return 0;
  }
  (void)debug_string(*first);
  auto encoded = encode_session_message(*first);
  if (!encoded.has_value())
    fail("encoding failed");
  auto second = parse_session_message(*encoded);
  if (!second.has_value())
    fail("the encoding does not parse");
  if (!(*second == *first))
    fail("the encoding parses to another message");
  auto again = encode_session_message(*second);
  if (!again.has_value() || *again != *encoded)
    fail("a second encoding differs");
  return 0;
}
