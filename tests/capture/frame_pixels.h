// Reading the pixels of captured frames in tests: one pixel as 0xAARRGGBB, and a check that a whole
// area has one colour.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "capture/capture.h"

namespace kestrano::capture {

// The frame's pixel as 0xAARRGGBB.
inline std::uint32_t at(const CapturedFrame& frame, LONG x, LONG y) {
  const std::uint8_t* p =
      frame.image.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// Every pixel of the frame inside `area` (frame coordinates) has `color`.
inline ::testing::AssertionResult all_of(const CapturedFrame& frame, RECT area,
                                         std::uint32_t color) {
  for (LONG y = area.top; y < area.bottom; ++y) {
    for (LONG x = area.left; x < area.right; ++x) {
      if (at(frame, x, y) != color) {
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << std::hex
                                             << at(frame, x, y) << " instead of " << color;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kestrano::capture
