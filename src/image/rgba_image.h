// An RGBA image in memory: 4 bytes per pixel in the order R, G, B, A, rows from the top, row stride
// width x 4. The pixel type shared by capture, previews, icons and the frame feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrano::image {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  RgbaImage() = default;
  // An image of the given size with every byte set to `fill`.
  RgbaImage(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 0)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, fill) {}

  std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
  std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) {
    return pixels.data() + static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x) * 4;
  }
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x) * 4;
  }
  bool operator==(const RgbaImage&) const = default;
};

}  // namespace kestrano::image
