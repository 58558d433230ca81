// AVIF encoding of previews and icons: libaom codes the pictures, avif_container.h writes the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "image/rgba_image.h"

namespace kestrano::image {

inline constexpr int kAvifSpeed = 4;
inline constexpr int kAvifQuality = 80;
inline constexpr int kAvifAlphaQuality = 80;

// The AVIF file of `image` (8-bit 4:4:4 full-range BT.601 colour, speed 4, quality 80, alpha quality
// 80, fed with the RGBA pixels; an image whose pixels are all opaque is written without an alpha
// plane), or the encoder's error as a text.
base::Result<std::vector<std::uint8_t>, std::string> encode_avif(const RgbaImage& image);

}  // namespace kestrano::image
