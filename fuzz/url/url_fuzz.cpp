// Parses arbitrary text as a URL, alone and against a base, and checks that a serialisation parses
// back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

void check_round_trip(const kestrano::url::Url& url) {
  std::string href = url.href();
  auto again = kestrano::url::Url::parse(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "serialisation does not parse back: %s\n", href.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  static const auto base = kestrano::url::Url::parse("https://user:pw@h.example:8080/a/b/c?q#f");
  if (auto url = kestrano::url::Url::parse(input)) check_round_trip(*url);
  if (auto url = kestrano::url::Url::parse(input, *base)) check_round_trip(*url);
  return 0;
}
