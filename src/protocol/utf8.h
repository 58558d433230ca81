// UTF-8 validation of string fields. Internal to the protocol library.
#pragma once

#include <cstdint>

namespace kestrano::protocol::detail {

// The first byte of the first ill-formed sequence in [begin, end), or null when the whole range is
// well-formed UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF).
const std::uint8_t* find_invalid_utf8(const std::uint8_t* begin, const std::uint8_t* end);

}  // namespace kestrano::protocol::detail
