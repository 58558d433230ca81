/*
 * Checks that a pointer sprite blends its whole RGBA image onto a canvas at its own position, in
 * straight and in premultiplied mode, and cuts whatever falls outside the canvas.
 */
#include "osd/pointer_sprite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kestrano::osd {
namespace {

using geometry::Rect;
using image::RgbaImage;

TEST(PointerSprite, DrawBlendsTheWholeImageClippedToTheCanvas) {
  PointerSprite sprite;
  sprite.image = RgbaImage(2, 1);
  const std::uint8_t half_red[4] = {200, 100, 50, 128};
  const std::uint8_t opaque[4] = {10, 20, 30, 255};
  std::copy(half_red, half_red + 4, sprite.image.pixel(0, 0));
  std::copy(opaque, opaque + 4, sprite.image.pixel(1, 0));
  sprite.x = -1;
  sprite.y = 0;
  // Two pixels wide at x = -1: the extent runs from -1 to 1 across and from 0 to 1 down.
  EXPECT_EQ(sprite.extent(), (Rect{-1, 1, 0, 1}));
  for (bool premultiplied : {false, true}) {
    RgbaImage canvas(2, 1);
    sprite.draw(premultiplied, canvas, Rect{0, 0, 0, 0});  // the clip is not used
    const std::uint8_t* p = canvas.pixel(0, 0);
    // Only the sprite's opaque second pixel lands on the canvas, so both modes give its bytes
    // unchanged.
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{10, 20, 30, 255}));
    const std::uint8_t* untouched = canvas.pixel(1, 0);
    EXPECT_EQ(std::vector<int>(untouched, untouched + 4), (std::vector<int>{0, 0, 0, 0}));
  }
  sprite.x = 0;
  RgbaImage plain(1, 1), premultiplied(1, 1);
  sprite.draw(false, plain, std::nullopt);
  sprite.draw(true, premultiplied, std::nullopt);
  EXPECT_EQ(plain.pixel(0, 0)[0], 200);          // over a transparent canvas: the colour itself
  EXPECT_EQ(premultiplied.pixel(0, 0)[0], 100);  // 200 x 128 / 255, rounded down
  // Green: 100 x 128 / 255 = 50.2, rounded down to 50.
  EXPECT_EQ(premultiplied.pixel(0, 0)[1], 50);
  EXPECT_EQ(premultiplied.pixel(0, 0)[3], 128);
}

}  // namespace
}  // namespace kestrano::osd
