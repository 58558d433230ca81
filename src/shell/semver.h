// Versions by Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH, optional "-" pre-release identifiers,
// optional "+" build identifiers; compared by the standard's precedence (build metadata ignored).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrano::shell {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  static base::Result<Version, std::string> parse(std::string_view text);
  std::string to_string() const;
  // Precedence; build metadata is not compared.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

}  // namespace kestrano::shell
