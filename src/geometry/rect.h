// The one rectangle type of the program: pixel ranges in x and y, end exclusive. Capture, band
// regions, the rasteriser's clip and the overlay's damage all use it.
#pragma once

#include <cstdint>

namespace kestrano::geometry {

// x0 <= x < x1 and y0 <= y < y1; empty when x0 >= x1 or y0 >= y1.
struct Rect {
  std::int32_t x0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y0 = 0;
  std::int32_t y1 = 0;

  bool empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace kestrano::geometry
