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
// a0 + (a1 - a0) * (b - b0) / (b1 - b0) with a 64-bit product and a division truncated toward zero.
inline std::int32_t interpolate(std::int32_t a0, std::int32_t a1, std::int32_t b0, std::int32_t b1,
                                std::int32_t b) {
  const std::int64_t da = static_cast<std::int64_t>(a1) - a0;
  const std::int64_t part = static_cast<std::int64_t>(b) - b0;
  const std::int64_t whole = static_cast<std::int64_t>(b1) - b0;
  return static_cast<std::int32_t>(a0 + da * part / whole);
}

}  // namespace kestrano::raster
