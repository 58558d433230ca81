// Resampling of RGBA images with the triangle (linear) filter.
#pragma once

#include <cstdint>

#include "image/rgba_image.h"

namespace kestrano::image {

// Resizes `source` to `width` x `height` with the triangle filter: separable (rows first, then
// columns), each output sample taken at its centre mapped into the source; the kernel max(0, 1 -
// |d|) is widened by the size ratio when shrinking, so that every source pixel contributes, and the
// weights of each output sample are normalised to sum 1. Channels are filtered independently
// (straight alpha) and rounded to the nearest value. An empty source gives a transparent image.
RgbaImage resize_triangle(const RgbaImage& source, std::uint32_t width,
                                std::uint32_t height);

}  // namespace kestrano::image
