// UTS 46 ToASCII of a domain that is not plain ASCII (or holds "xn--" labels), through libidn2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrano::url {

// Non-transitional processing without STD3 rules. Returns the ASCII domain, or nothing when the
// domain does not pass. `domain` is valid UTF-8 without NUL bytes.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

}  // namespace kestrano::url
