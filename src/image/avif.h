// AVIF encoding of previews and icons (libavif with the libaom encoder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/rgba_image.h"
#include "base/result.h"

namespace kestrano::image {

inline constexpr int kAvifSpeed = 4;
inline constexpr int kAvifQuality = 80;
inline constexpr int kAvifAlphaQuality = 80;

// The AVIF file of `image` (8-bit 4:4:4, speed 4, quality 80, alpha quality 80, fed with the RGBA
// pixels; an image whose pixels are all opaque is written without an alpha plane), or the encoder's
// error as a text.
base::Result<std::vector<std::uint8_t>, std::string> encode_avif(const RgbaImage& image);

}  // namespace kestrano::image
