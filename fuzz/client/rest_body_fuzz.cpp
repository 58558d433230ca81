// Feeds arbitrary bytes to the REST body reader: decoded as text by a chosen character set, then as
// an API response over either payload. Checks that nothing crashes and that the reader's error
// never quotes the body: every byte 0xFF of the input becomes a marker text of its own (a stand-in
// for a token or password inside the body), which may show in no error message.
//
// The first byte picks the Content-Type and the payload; a second picks a body skeleton that the
// rest of the input continues, so that most runs reach the record rules.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/api/body_reader.h"

namespace {

namespace api = kestrano::client::api;

constexpr std::string_view kMarkerStart = "Kx9Q";

std::string marker(std::size_t index) {
  std::string m(kMarkerStart);
  m += static_cast<char>('a' + index / 26 % 26);
  m += static_cast<char>('a' + index % 26);
  m += "v7Zt";
  return m;
}

constexpr std::optional<std::string_view> kContentTypes[] = {
    std::nullopt,
    "application/json",
    "application/json; charset=utf-8",
    "application/json; charset=utf-16le",
    "application/json; charset=\"UTF-16BE\"",
    "text/plain; charset=latin1",
    "application/json; charset=unknown",
    ";;charset=",
};

constexpr std::string_view kSkeletons[] = {
    "",
    "{\"success\":true,\"message\":\"ok\",\"data\":",
    "{\"success\":true,\"message\":\"ok\",\"data\":{\"token\":\"",
    "{\"success\":false,\"message\":\"m\",\"error\":{\"message\":\"",
    "[true,\"ok\",[",
    "{\"success\":true,\"message\":\"\",\"data\":{\"applicationFilter\":{\"allowlist\":[\"",
    "{\"success\":true,\"message\":\"\",\"data\":{\"applicationFilter\":{\"allowlist\":null,"
    "\"blocklist\":[]},\"marker\":{\"color\":[",
};

template <class T>
void check(std::string_view text) {
  auto decoded = api::decode_api_response<T>(text);
  if (decoded) {
    if (auto* error = std::get_if<api::ApiErrorResponse>(&*decoded))
      (void)api::debug_form(*error);
    return;
  }
  const std::string shown = api::debug_form(decoded.error());
  if (shown.find(kMarkerStart) != std::string::npos) {
    std::fprintf(stderr, "the reader's error quotes the body: %s\n", shown.c_str());
    std::abort();
  }
  if (decoded.error().line == 0) {
    std::fprintf(stderr, "no line in the reader's error: %s\n", shown.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2)
    return 0;
  const auto content_type = kContentTypes[bytes[0] % std::size(kContentTypes)];
  const bool features = (bytes[0] / std::size(kContentTypes)) % 2 == 1;
  std::string body(kSkeletons[bytes[1] % std::size(kSkeletons)]);
  std::size_t markers = 0;
  for (std::size_t i = 2; i < size; ++i) {
    if (bytes[i] == 0xFF)
      body += marker(markers++);
    else
      body += static_cast<char>(bytes[i]);
  }
  const std::string text = api::decode_body_text(body, content_type);
  if (features)
    check<api::SessionFeatures>(text);
  else
    check<api::RoomCredentials>(text);
  return 0;
}
