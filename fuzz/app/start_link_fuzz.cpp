// Feeds arbitrary text to parse_server_url and checks that no one-time password placed in the text
// ever shows unmasked in the result's texts or in the log.
//
// The first byte picks a link skeleton that the rest of the input continues (or none), so that most
// runs explore link-like text. Every byte 0xFF of the input (never part of valid UTF-8) is replaced by a marker password. When the
// masked text of the link no longer holds the marker, every copy of it sat where a password sits, so
// no error text, debug form or log record may hold it either.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "app/start_link.h"
#include "base/log.h"
#include "base/url.h"

namespace {

constexpr std::string_view kMarker = "Kx9Qv7Zt3W";

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

std::string without_tabs_and_newlines(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Whether the input itself spells the marker (as written, or once decoded): then a copy may stand
// anywhere, also where it is no password, and the check would not be sound.
bool spells_marker(std::string_view data) {
  std::string plain = without_tabs_and_newlines(data);
  std::string spaced = plain;
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return contains(plain, kMarker) || contains(kestrano::base::percent_decode(spaced), kMarker);
}

constexpr std::string_view kSkeletons[] = {
    "",
    "",
    "zvk-kestrano://api.production-placeholder.example/?session=012345678&otp=",
    "zvk-kestrano://api.production-placeholder.example/?otp=",
    "zvk-kestrano://api.production-placeholder.example/",
    "davodiveze://api.production-placeholder.example/srv/session/42/otp/",
    "https://api.production-placeholder.example/srv/session/42/",
    "zvk-kestrano://evil.example/?session=012345678&",
    "davodiveze://",
    "zvk-kestrano:",
};

[[noreturn]] void leak(std::string_view where, std::string_view text, std::string_view input) {
  std::fprintf(stderr, "password shown in %.*s:\n%.*s\ninput:\n%.*s\n",
               static_cast<int>(where.size()), where.data(), static_cast<int>(text.size()),
               text.data(), static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  std::string_view skeleton = kSkeletons[bytes[0] % std::size(kSkeletons)];
  std::string data(skeleton);
  data.append(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  std::string input;
  bool marked = false;
  for (char c : data) {
    if (static_cast<unsigned char>(c) == 0xFF) {
      input += kMarker;
      marked = true;
    } else {
      input += c;
    }
  }

  kestrano::base::ScopedLogCapture capture;
  auto result = kestrano::app::parse_server_url(input);
  std::string shown[3];
  if (result) {
    shown[0] = result->debug_form(false);
    shown[1] = result->debug_form(true);
  } else {
    shown[0] = result.error();
  }
  shown[2] = capture.text();

  if (!marked || spells_marker(data)) return 0;
  if (contains(kestrano::app::masked_link_text(input), kMarker)) return 0;
  if (contains(shown[0], kMarker)) leak("the result", shown[0], input);
  if (contains(shown[1], kMarker)) leak("the pretty debug form", shown[1], input);
  if (contains(shown[2], kMarker)) leak("the log", shown[2], input);
  return 0;
}
