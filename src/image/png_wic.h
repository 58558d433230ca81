// PNG decoding on Windows, where libpng is not part of the build: the Windows Imaging Component
// reads the file from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/image.h"

namespace kestrano::image {

std::optional<RgbaImage> decode_png_wic(const std::uint8_t* data, std::size_t size);

}  // namespace kestrano::image
