// One shown frame of a viewer pointer on the overlay canvas.
#pragma once

#include <cstdint>
#include <optional>

#include "image/image.h"
#include "geometry/region.h"

namespace kestrano::osd {

struct PointerSprite {
  // One frame of the animation, straight RGBA.
  image::RgbaImage image;
  // Its top-left corner on the canvas.
  std::int32_t x = 0;
  std::int32_t y = 0;

  // {x, x + image width, y, y + image height}.
  geometry::Rect extent() const;

  // Alpha-blends a copy of the image onto the canvas at (x, y), clipped to the canvas; with
  // `premultiplied` the copy's colour is first multiplied by its alpha (value x A / 255, rounded
  // down). The clip rectangle is not used: the sprite always draws its whole extent.
  void draw(bool premultiplied, image::RgbaImage& canvas, std::optional<geometry::Rect> clip) const;
};

}  // namespace kestrano::osd
