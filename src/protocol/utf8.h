// UTF-8 validation of string fields. Internal to the protocol library.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/utf.h"

namespace kestrano::protocol::detail {

// The first byte of the first ill-formed sequence in [begin, end), or null when the whole range is
// well-formed UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF).
inline const std::uint8_t* find_invalid_utf8(const std::uint8_t* begin, const std::uint8_t* end) {
  const auto fault = base::find_invalid_utf8(std::string_view(
      reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)));
  return fault ? begin + fault->offset : nullptr;
}

}  // namespace kestrano::protocol::detail
