// Screen previews of the share list: the captured screen fitted into a 400 x 200 box.
#pragma once

#include <cstdint>

#include "image/rgba_image.h"

namespace kestrano::share {

inline constexpr std::uint32_t kPreviewWidth = 400;
inline constexpr std::uint32_t kPreviewHeight = 200;

struct PreviewSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PreviewSize&) const = default;
};

// The size of the preview of an image of `width` x `height`: scaled by the smaller of 400 / width
// and 200 / height, each side rounded to the nearest integer and at least 1. The aspect ratio is
// kept; smaller images are scaled up.
PreviewSize preview_size(std::uint32_t width, std::uint32_t height);

// The preview: the image itself when it is exactly 400 x 200, else the image resampled with the
// triangle filter to `preview_size`.
image::RgbaImage fit_preview(image::RgbaImage image);

}  // namespace kestrano::share
