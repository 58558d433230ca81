// The pictures of the legacy thumbnail channel: the size that fits an image into a box, the box
// scaling and the JPEG encoding.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "image/rgba_image.h"

namespace kestrano::image {

// The size inside a box of bw x bh that keeps the image's aspect ratio: the box's width with the
// height scaled for an image relatively wider than the box, the box's height with the width scaled
// for one relatively taller, the box itself for the same ratio. Rounded half away from zero,
// clamped to 0 .. 2^32 - 1.
std::pair<std::uint32_t, std::uint32_t> fit_into_box(std::uint32_t image_width,
                                                     std::uint32_t image_height,
                                                     std::uint32_t box_width,
                                                     std::uint32_t box_height);

// Scales to width x height: each target pixel is the average of the source pixels under its
// footprint (weighted by how much of each lies under it); where the footprint is narrower than one
// source pixel the two neighbouring source pixels are blended linearly by its position. With a zero
// dimension on either side the target stays all zero.
RgbaImage resize_box(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

// A baseline JPEG of the image's red, green and blue channels at `quality` (1 .. 100), three
// components without chroma subsampling, the standard tables scaled for the quality. Fails for an
// image without pixels; the error is the encoder's message.
base::Result<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbaImage& image,
                                                                 int quality);

}  // namespace kestrano::image
