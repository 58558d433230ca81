// RGBA images and the image operations the capture code needs: PNG decoding, rectangle fills,
// the opacity pass and alpha-blended overlay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/rgba_image.h"

namespace kestrano::image {


// Decodes a PNG file of any colour type into straight RGBA; nothing when it is not a readable PNG.
std::optional<RgbaImage> decode_png(const std::uint8_t* data, std::size_t size);

// Writes the 32-bit pixel value (in memory order) into every pixel of the rectangle that lies on
// the image. Nothing is written when x is greater than the width or y greater than the height;
// otherwise the rectangle is cut at the right and bottom edges.
void fill_rect(RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height, std::uint32_t pixel);

// Sets the A byte of every pixel to 255.
void set_opaque(RgbaImage& image);

// Exchanges bytes 0 and 2 of every pixel (BGRA as GDI and WIC store it becomes RGBA) and, when
// `opaque` is set, sets every A byte to 255, in one pass over the pixels.
void bgra_to_rgba(RgbaImage& image, bool opaque);

// Alpha-blends `top` onto `bottom` with top's top-left corner at (x, y), clipped to `bottom`: the
// usual "over" operation on straight alpha (a transparent pixel leaves the bottom, an opaque one
// replaces it).
void overlay(RgbaImage& bottom, const RgbaImage& top, std::int64_t x, std::int64_t y);

}  // namespace kestrano::image
