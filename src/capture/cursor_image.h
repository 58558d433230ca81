// The arrow drawn into every captured frame at the mouse position: a 32 x 32 RGBA image, a black
// arrow with a one-pixel white outline on a transparent background, its tip at pixel (2, 2). It is
// embedded as a PNG file (generated at build time from the pixel table) and decoded on first use.
#pragma once

#include <cstddef>

#include "image/image.h"

namespace kestrano::capture {

extern const unsigned char kCursorPng[];
extern const std::size_t kCursorPngSize;

// Decodes the embedded PNG; a failure ends the process with "Bug: `CURSOR_IMAGE` cannot be
// decoded".
image::RgbaImage init_cursor_image();

// The decoded cursor image, made once behind a one-time guard and read-only afterwards:
// `*CURSOR_IMAGE` or `CURSOR_IMAGE->width`.
struct CursorImage {
  const image::RgbaImage& operator*() const;
  const image::RgbaImage* operator->() const { return &**this; }
};
inline constexpr CursorImage CURSOR_IMAGE{};

}  // namespace kestrano::capture
