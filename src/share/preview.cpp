/*
 * Sizes and resamples screen previews so that they fit the 400 x 200 box. preview_size takes the
 * smaller of the two box ratios and scales both sides by it through scaled_side, and fit_preview
 * resamples to that size unless the image already fills the box exactly.
 */
#include "share/preview.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "image/resample.h"

namespace kestrano::share {
namespace {

std::uint32_t scaled_side(std::uint32_t side, double ratio) {
  const double value = std::round(static_cast<double>(side) * ratio);
  // A zero side makes the other ratio infinite; the product is then not a number.
  if (!(value >= 1.0))
    return 1;
  // The clamp keeps the cast defined for huge products.
  return static_cast<std::uint32_t>(std::min(value, 4294967295.0));
}

}  // namespace

PreviewSize preview_size(std::uint32_t width, std::uint32_t height) {
  constexpr double unbounded = std::numeric_limits<double>::infinity();
  // 1920 x 1080 gives min(0.208, 0.185) = 0.185, so the sides become round(355.6) = 356 and 200. A
  // zero width leaves only the height ratio; with both sides zero each becomes 1.
  const double ratio =
      std::min(width != 0 ? static_cast<double>(kPreviewWidth) / width : unbounded,
               height != 0 ? static_cast<double>(kPreviewHeight) / height : unbounded);
  return {scaled_side(width, ratio), scaled_side(height, ratio)};
}

image::RgbaImage fit_preview(image::RgbaImage image) {
  if (image.width == kPreviewWidth && image.height == kPreviewHeight)
    return image;
  const PreviewSize size = preview_size(image.width, image.height);
  return image::resize_triangle(image, size.width, size.height);
}

}  // namespace kestrano::share
