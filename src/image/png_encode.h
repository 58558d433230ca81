// The PNG writer of the legacy window list's icons: an 8-bit RGBA image as a PNG file with the
// signature, IHDR, one IDAT with the zlib-compressed scanlines (filter type 0) and IEND.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrano::image {

inline constexpr std::string_view kPngSizeMismatch = "Buffer size does not match image dimensions";

// The file written in place of an image without pixels: a 24 x 24 white truecolour image.
std::span<const std::uint8_t> png_fallback_image();

// Appends one chunk: the data length (big-endian), the four-letter type, the data and the CRC-32
// of type and data.
void write_png_chunk(std::vector<std::uint8_t>& out, std::string_view type,
                     std::span<const std::uint8_t> data);

// Encodes `pixels` (width * height * 4 bytes, straight alpha, rows from the top). A width or
// height of 0 gives a copy of the fallback image. Pixels of another length are a broken invariant
// and end the process. The error is the compressor's message.
base::Result<std::vector<std::uint8_t>, std::string> encode_png(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

}  // namespace kestrano::image
