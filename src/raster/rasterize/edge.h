// The segments of a path as the scan converter keeps them.
#pragma once

#include <cstdint>

#include "raster/fixed.h"

namespace kestrano::raster {

// One straight segment, stored top to bottom (y_top < y_bottom).
struct Edge {
  Fixed x_top;
  Fixed y_top;
  Fixed x_bottom;
  Fixed y_bottom;
  // 1 when the path ran upward along this segment.
  std::uint8_t flipped = 0;
};

// An edge that crosses the current row.
struct ActiveEdge {
  // The end points, ordered by x, of the part of the edge inside the current row.
  Point left;
  Point right;
  Point top;
  Fixed x_bottom;
  Fixed y_bottom;
  std::uint8_t flipped = 0;
  // The edge's x decreases downward.
  bool leftward = false;
};

// The coordinate a at b on the segment from (a0, b0) to (a1, b1), b0 != b1:
// a0 + (a1 - a0) * (b - b0) / (b1 - b0), the product exact and the division truncated toward zero.
// The result lies between a0 and a1.
inline std::int32_t interpolate(std::int32_t a0, std::int32_t a1, std::int32_t b0, std::int32_t b1,
                                std::int32_t b) {
  const std::int64_t da = static_cast<std::int64_t>(a1) - a0;
  if (da == 0)
    return a0;  // vertical and horizontal edges: no division
  const std::int64_t part = static_cast<std::int64_t>(b) - b0;
  const std::int64_t whole = static_cast<std::int64_t>(b1) - b0;
  constexpr std::int64_t k2p21 = std::int64_t{1} << 21;
  constexpr std::int64_t k2p31 = std::int64_t{1} << 31;
  if (da > -k2p21 && da < k2p21 && part > -k2p31 && part < k2p31) {
    // |product| < 2^52 and |whole| < 2^32: the rounded double quotient truncates to the exact
    // integer quotient, and a floating-point division is cheaper than a 64-bit integer one.
    const double quotient = static_cast<double>(da * part) / static_cast<double>(whole);
    return static_cast<std::int32_t>(a0 + static_cast<std::int64_t>(quotient));
  }
  if ((da > -k2p31 && da < k2p31) || (part > -k2p31 && part < k2p31)) {
    return static_cast<std::int32_t>(a0 + da * part / whole);  // |product| < 2^63
  }
  // Both spans beyond 2^31 (an edge across most of the 24.8 range): the product needs 65 bits.
  __extension__ using Wide = __int128;
  return static_cast<std::int32_t>(a0 + static_cast<std::int64_t>(Wide{da} * part / whole));
}

}  // namespace kestrano::raster
