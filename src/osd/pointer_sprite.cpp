/*
 * Places one pointer frame on the canvas and blends it there, first premultiplying a copy of its
 * colour by its alpha when asked.
 */
#include "osd/pointer_sprite.h"

namespace kestrano::osd {

geometry::Rect PointerSprite::extent() const {
  return geometry::Rect{x, static_cast<std::int32_t>(x + static_cast<std::int64_t>(image.width)), y,
              static_cast<std::int32_t>(y + static_cast<std::int64_t>(image.height))};
}

void PointerSprite::draw(bool premultiplied, image::RgbaImage& canvas, std::optional<geometry::Rect>) const {
  if (!premultiplied) {
    image::overlay(canvas, image, x, y);
    return;
  }
  // Only the premultiplied drawing changes the pixels, so only it needs a copy.
  image::RgbaImage copy = image;
  for (std::size_t i = 0; i < copy.pixels.size(); i += 4) {
    const unsigned alpha = copy.pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // E.g. 200 at alpha 128 gives 200 x 128 / 255 = 100, rounded down; alpha 255 keeps the
      // value, alpha 0 gives 0.
      copy.pixels[i + c] = static_cast<std::uint8_t>(copy.pixels[i + c] * alpha / 255);
    }
  }
  image::overlay(canvas, copy, x, y);
}

}  // namespace kestrano::osd
