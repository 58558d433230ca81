/*
 * Formats the tool settings for debug output: numbers in their shortest form with a decimal point,
 * durations in the largest unit whose integer part is at least 1, and ToolConfig as a record built
 * with base::DebugWriter from those pieces.
 */
#include "osd/config.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/debug_writer.h"

namespace kestrano::osd {

std::string debug_number(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "inf" : "-inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // On a to_chars failure the text stays empty.
  std::string text(buffer, ec == std::errc{} ? end : buffer);
  // Exponent forms are written without a plus sign ("1e20", "1e-7").
  if (auto e = text.find('e'); e != std::string::npos) {
    if (text[e + 1] == '+')
      text.erase(e + 1, 1);
    return text;
  }
  // to_chars writes 20.0 as "20", so the suffix keeps the decimal place.
  if (text.find('.') == std::string::npos)
    text += ".0";
  return text;
}

namespace {

// The integer part and a fraction of `digits` decimal places with its trailing zeros removed.
std::string with_fraction(std::uint64_t whole, std::uint64_t fraction, int digits,
                          const char* unit) {
  std::string text = std::to_string(whole);
  if (fraction != 0) {
    std::string f = std::to_string(fraction);
    // Left-pads the remainder to the unit's digit count: 1.05s is whole 1 and fraction 50,000,000,
    // padded to "050000000" and trimmed to "05".
    f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0')
      f.pop_back();
    text += "." + f;
  }
  return text + unit;
}

}  // namespace

std::string debug_string(Duration duration) {
  // Negative durations are shown as "0ns".
  const std::uint64_t ns = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  // 1,500,000,000 ns gives whole 1 and fraction 500,000,000, so "1.5s".
  if (ns >= 1'000'000'000)
    return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000)
    return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000)
    return with_fraction(ns / 1'000, ns % 1'000, 3, "\xC2\xB5s");
  return std::to_string(ns) + "ns";
}

std::string debug_string(const ToolConfig& config) {
  const base::DebugWriter line(false);
  return line.record(
      "ToolConfig",
      {{"display_duration", line.optional(config.display_duration ? std::optional(debug_string(
                                                                        *config.display_duration))
                                                                  : std::nullopt)},
       {"fade_duration", debug_string(config.fade_duration)},
       {"opacity", debug_number(config.opacity)},
       {"rgb", line.tuple("", {debug_number(config.rgb[0]), debug_number(config.rgb[1]),
                               debug_number(config.rgb[2])})},
       {"line_width", debug_number(config.line_width)}});
}

std::ostream& operator<<(std::ostream& out, const ToolConfig& config) {
  return out << debug_string(config);
}

}  // namespace kestrano::osd
