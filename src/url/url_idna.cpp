/*
 * Runs libidn2's ToASCII with non-transitional processing and NFC input, yielding nothing on any
 * failure.
 */
#include "url/url_idna.h"

#include <idn2.h>

#include <cstdlib>
#include <memory>

namespace kestrano::url {

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  std::string input(domain);
  char* output = nullptr;
  int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Owned before the check, so the buffer is freed on both returns.
  std::unique_ptr<char, decltype(&std::free)> owned(output, &std::free);
  if (rc != IDN2_OK || output == nullptr)
    return std::nullopt;
  return std::string(output);
}

}  // namespace kestrano::url
