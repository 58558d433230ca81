// PNG decoding on Windows, where libpng is not part of the build: GDI+ reads the file from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "capture/image.h"

namespace kestrano::capture {

std::optional<RgbaImage> decode_png_gdiplus(const std::uint8_t* data, std::size_t size);

}  // namespace kestrano::capture
