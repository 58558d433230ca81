// The decimal integers of the legacy channels: non-empty, an optional sign, then only the digits
// 0 to 9, within the type's range.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kestrano::legacy {

// A signed 64-bit integer with an optional "+" or "-".
inline std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  // Accumulated as a negative number, whose range reaches one further.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10)
      return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin)
      return std::nullopt;
    return -value;
  }
  return value;
}

// An unsigned integer of at most `max` with an optional "+".
inline std::optional<std::uint64_t> parse_unsigned_decimal(
    std::string_view text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace kestrano::legacy
