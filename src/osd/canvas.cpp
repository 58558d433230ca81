/*
 * Implements the canvas rectangle fill by handing it to image::fill_rect, and builds opaque
 * solid-colour images whose requested size is rounded to whole pixels.
 */
#include "osd/canvas.h"

#include <cmath>

#include "image/image.h"

namespace kestrano::osd {

void Canvas::fill_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                       std::uint32_t pixel) {
  image::fill_rect(*this, x, y, w, h, pixel);
}

std::uint32_t round_to_u32(double v) {
  const double r = std::round(v);
  // The negated test sends NaN, negative values and zero to 0 in one branch.
  if (!(r > 0))
    return 0;
  if (r >= 4294967295.0)
    return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

image::RgbaImage new_filled_image(double width, double height, const std::array<double, 3>& rgb) {
  image::RgbaImage image(round_to_u32(width), round_to_u32(height));
  const raster::Rgba c = raster::color_to_rgba(rgb, 1.0);
  // Steps four bytes at a time, one pixel each; alpha is set to 255 directly.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = c.r;
    image.pixels[i + 1] = c.g;
    image.pixels[i + 2] = c.b;
    image.pixels[i + 3] = 255;
  }
  return image;
}

}  // namespace kestrano::osd
