// Feeds arbitrary text to parse_server_url and checks that no one-time password placed in the text
// ever shows unmasked in the result's texts or in the log.
//
// The first byte picks a link skeleton that the rest of the input continues (or none), so that most
// runs explore link-like text. Every byte 0xFF of the input (never part of valid UTF-8) is replaced
// by a marker password of its own. A marker that the parsed URL holds only where a password sits
// (or, for text that is no URL, that the masked text hides) may show in no error text, debug form
// or log record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "startlink/start_link.h"
#include "base/log.h"
#include "url/url.h"

namespace {

// Markers are "Kx9Q", three letters and "v7Zt": no two overlap, and no other text spells them.
constexpr std::string_view kMarkerStart = "kx9q";

std::string marker(std::size_t index) {
  std::string m = "Kx9Q";
  m += static_cast<char>('a' + index / 676 % 26);
  m += static_cast<char>('a' + index / 26 % 26);
  m += static_cast<char>('a' + index % 26);
  m += "v7Zt";
  return m;
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string without_tabs_and_newlines(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r')
      out += c;
  }
  return out;
}

// Whether the input itself spells the start of a marker (as written, or once decoded): then a copy
// may stand anywhere, also where it is no password, and the check would not be sound.
bool spells_marker(std::string_view data) {
  std::string plain = without_tabs_and_newlines(data);
  std::string spaced = plain;
  for (char& c : spaced) {
    if (c == '+')
      c = ' ';
  }
  return contains(lower(plain), kMarkerStart) ||
         contains(lower(kestrano::url::percent_decode(spaced)), kMarkerStart);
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

bool is_otp(std::string_view decoded) {
  return decoded.size() == 3 && (decoded[0] | 0x20) == 'o' && (decoded[1] | 0x20) == 't' &&
         (decoded[2] | 0x20) == 'p';
}

// The parts of the URL that hold no password, separated by blanks: everything but the values of
// query pairs whose key decodes to "otp" in any letter case and the path segments that follow a
// segment that decodes to "otp".
std::string outside_passwords(const kestrano::url::Url& url) {
  using kestrano::url::percent_decode;
  std::string out = url.scheme() + " " + url.username() + " " + url.password() + " " +
                    url.host_str().value_or("") + " ";
  if (url.cannot_be_a_base())
    out += url.path();
  const auto& segments = url.path_segments();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i == 0 || !is_otp(percent_decode(segments[i - 1])))
      out += segments[i];
    out += ' ';
  }
  std::string_view query = url.query() ? std::string_view(*url.query()) : std::string_view();
  for (std::size_t begin = 0; begin <= query.size();) {
    std::size_t end = std::min(query.find('&', begin), query.size());
    std::string_view piece = query.substr(begin, end - begin);
    std::size_t eq = piece.find('=');
    std::string key(piece.substr(0, eq));
    for (char& c : key) {
      if (c == '+')
        c = ' ';
    }
    out +=
        eq != std::string_view::npos && is_otp(percent_decode(key)) ? piece.substr(0, eq) : piece;
    out += ' ';
    begin = end + 1;
  }
  out += url.fragment().value_or("");
  return out;
}

void print_escaped(std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fputc('\n', stderr);
}

[[noreturn]] void leak(std::string_view where, std::string_view text, std::string_view input,
                       std::string_view marker) {
  std::fprintf(stderr, "password %.*s shown in %.*s:\n", static_cast<int>(marker.size()),
               marker.data(), static_cast<int>(where.size()), where.data());
  print_escaped(text);
  std::fprintf(stderr, "input:\n");
  print_escaped(input);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0)
    return 0;
  std::string_view skeleton = kSkeletons[bytes[0] % std::size(kSkeletons)];
  std::string data(skeleton);
  data.append(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  std::string input;
  std::vector<std::string> markers;
  for (char c : data) {
    if (static_cast<unsigned char>(c) == 0xFF) {
      markers.push_back(marker(markers.size()));
      input += markers.back();
    } else {
      input += c;
    }
  }

  kestrano::base::ScopedLogCapture capture;
  auto result = kestrano::startlink::parse_server_url(input);
  std::pair<std::string_view, std::string> shown[3];
  if (result) {
    shown[0] = {"the debug form", result->debug_form(false)};
    shown[1] = {"the pretty debug form", result->debug_form(true)};
  } else {
    shown[0] = {"the error", result.error()};
  }
  shown[2] = {"the log", capture.text()};

  if (markers.empty() || spells_marker(data))
    return 0;
  // Where a marker sits is decided by the URL as parsed, since the link forms read the parsed URL.
  // A marker that the URL lost (such as to a ".." segment) is no password. Scheme and special host
  // are lower-cased by the parser, hence the comparisons in lower case.
  auto url = kestrano::url::Url::parse(input);
  std::string href = url ? lower(url->href()) : "";
  std::string outside =
      lower(url ? outside_passwords(*url) : kestrano::startlink::masked_link_text(input));
  for (const auto& m : markers) {
    std::string needle = lower(m);
    if (url && !contains(href, needle))
      continue;
    if (contains(outside, needle))
      continue;
    for (const auto& [where, text] : shown) {
      if (contains(lower(text), needle))
        leak(where, text, input, m);
    }
  }
  return 0;
}
