// The overlay's canvas and the small image helpers of the overlay.
#pragma once

#include <array>
#include <cstdint>

#include "image/rgba_image.h"
#include "raster/sink.h"

namespace kestrano::osd {

// Width x height pixels of 32 bits in rows from the top, each the bytes blue, green, red, alpha
// with the colour premultiplied by alpha. A new canvas has every byte 0.
struct Canvas : image::RgbaImage {
  using image::RgbaImage::RgbaImage;

  // Writes the pixel value (in memory order) into every pixel of the rectangle that lies on the
  // canvas; nothing when x is beyond the width or y beyond the height, otherwise the rectangle is
  // cut at the right and bottom edges.
  void fill_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                 std::uint32_t pixel);

  raster::ImageView view() { return raster::ImageView{pixels.data(), width, height}; }
};

// The value every byte of a cleared canvas pixel holds: 1, not 0, so that the system still sends
// the mouse to a cleared overlay while a tool is in use.
inline constexpr std::uint32_t kClearPixel = 0x01010101;

// An opaque image of round(width) x round(height) pixels (halves away from zero, clamped to the
// 32-bit range) in the colour, each component round(c x 255) clamped to 0 .. 255.
image::RgbaImage new_filled_image(double width, double height, const std::array<double, 3>& rgb);

// round(v) with halves away from zero, clamped to 0 .. 4294967295 (NaN gives 0).
std::uint32_t round_to_u32(double v);

}  // namespace kestrano::osd
