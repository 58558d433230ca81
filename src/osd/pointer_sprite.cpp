#include "osd/pointer_sprite.h"

#include <algorithm>

namespace kestrano::osd {

geometry::Rect PointerSprite::extent() const {
  return geometry::Rect{x, static_cast<std::int32_t>(x + static_cast<std::int64_t>(image.width)), y,
                        static_cast<std::int32_t>(y + static_cast<std::int64_t>(image.height))};
}

void PointerSprite::draw(bool premultiplied, image::RgbaImage& canvas,
                         std::optional<geometry::Rect>) const {
  if (!premultiplied) {
    image::overlay(canvas, image, x, y);
    return;
  }
  // Only the premultiplied drawing changes the pixels, so only it needs a copy.
  image::RgbaImage copy = image;
  for (std::size_t i = 0; i < copy.pixels.size(); i += 4) {
    const unsigned alpha = copy.pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      copy.pixels[i + c] = static_cast<std::uint8_t>(copy.pixels[i + c] * alpha / 255);
    }
  }
  image::overlay(canvas, copy, x, y);
}

void PointerSprite::compose_over(image::RgbaImage& canvas, const geometry::Rect& area) const {
  const std::int64_t x0 = std::max<std::int64_t>({x, area.x0, 0});
  const std::int64_t y0 = std::max<std::int64_t>({y, area.y0, 0});
  const std::int64_t x1 = std::min<std::int64_t>(
      {std::int64_t{x} + image.width, std::int64_t{area.x1}, std::int64_t{canvas.width}});
  const std::int64_t y1 = std::min<std::int64_t>(
      {std::int64_t{y} + image.height, std::int64_t{area.y1}, std::int64_t{canvas.height}});
  for (std::int64_t row = y0; row < y1; ++row) {
    for (std::int64_t column = x0; column < x1; ++column) {
      const std::uint8_t* top =
          image.pixel(static_cast<std::uint32_t>(column - x), static_cast<std::uint32_t>(row - y));
      std::uint8_t* bottom =
          canvas.pixel(static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row));
      const unsigned keep = 255u - top[3];
      for (int c = 0; c < 4; ++c) {
        const unsigned value = top[c] + (bottom[c] * keep + 127u) / 255u;
        bottom[c] = static_cast<std::uint8_t>(std::min(value, 255u));
      }
    }
  }
}

}  // namespace kestrano::osd
