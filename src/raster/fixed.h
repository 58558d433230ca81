// 24.8 fixed-point pixel coordinates, the number type of every path in the rasteriser.
#pragma once

#include <cstdint>
#include <limits>

namespace kestrano::raster {

// A signed coordinate in 1/256 pixel: pixel n spans the units n * 256 up to (n + 1) * 256,
// exclusive.
struct Fixed {
  std::int32_t value = 0;

  // round(v * 256) with halves away from zero, saturated to the 32-bit range; NaN gives the
  // maximum.
  static Fixed from_f64(double v) {
    const double scaled = v * 256.0;
    // Everything from 2147483646.5 up rounds to the maximum; NaN fails the comparison.
    if (!(scaled < 2147483647.0))
      return Fixed{std::numeric_limits<std::int32_t>::max()};
    if (scaled <= -2147483648.0)
      return Fixed{std::numeric_limits<std::int32_t>::min()};
    // In this range truncation and the remainder are exact, so this is round() without the
    // library call.
    auto whole = static_cast<std::int64_t>(scaled);
    const double rest = scaled - static_cast<double>(whole);
    if (rest >= 0.5) {
      ++whole;
    } else if (rest <= -0.5) {
      --whole;
    }
    return Fixed{static_cast<std::int32_t>(whole)};
  }

  // The left or top edge of pixel n, saturated to the 32-bit range.
  static constexpr Fixed from_int(std::int32_t n) {
    if (n > 8388607)
      return Fixed{std::numeric_limits<std::int32_t>::max()};
    if (n < -8388608)
      return Fixed{std::numeric_limits<std::int32_t>::min()};
    return Fixed{n * 256};
  }

  constexpr double to_f64() const { return value * 0.00390625; }

  // The pixel (row or column) that holds this coordinate: division by 256 rounded down.
  constexpr std::int32_t pixel() const { return value >> 8; }

  friend constexpr bool operator==(Fixed, Fixed) = default;
  friend constexpr auto operator<=>(Fixed, Fixed) = default;
};

// A point of a path; y grows downward (screen coordinates).
struct Point {
  Fixed x;
  Fixed y;

  static Point from_f64(double x, double y) { return {Fixed::from_f64(x), Fixed::from_f64(y)}; }

  friend constexpr bool operator==(Point, Point) = default;
};

}  // namespace kestrano::raster
