// A test image of random bytes (also in the alpha channel), the same for the same seed.
#pragma once

#include <cstdint>
#include <random>

#include "image/rgba_image.h"

namespace kestrano::image {

inline RgbaImage random_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::mt19937 rng(seed);
  RgbaImage image(width, height);
  for (auto& byte : image.pixels)
    byte = static_cast<std::uint8_t>(rng());
  return image;
}

}  // namespace kestrano::image
