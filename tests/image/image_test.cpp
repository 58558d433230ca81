/*
 * Tests the pixel helpers on RgbaImage: how fill_rect clips and what bytes it writes, the red/blue
 * swap and alpha passes against a byte-wise reference, and overlay's straight-alpha blending with
 * clipping at a negative offset. New images start with zeroed pixels, which the tests use to count
 * changed pixels.
 */
#include "image/image.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kestrano::image {
namespace {

TEST(FillRect, ClipsAtRightAndBottomAndIgnoresOriginsBeyondTheImage) {
  struct Case {
    std::uint32_t x, y, w, h;
    // The number of pixels whose red byte became 255 on a zeroed 4x3 image.
    int filled;
  } cases[] = {
      {0, 0, 4, 3, 12}, {2, 1, 10, 10, 4}, {4, 0, 1, 1, 0},  // x == width: empty, not beyond
      {5, 0, 1, 1, 0},  {0, 3, 9, 9, 0},   {1, 1, 0, 5, 0},
  };
  // The whole image fills 12 pixels, and origin (2,1) clips to 2x2 = 4; an origin on or past the
  // right or bottom edge, or a zero width, fills nothing.
  for (const auto& c : cases) {
    RgbaImage image(4, 3);
    fill_rect(image, c.x, c.y, c.w, c.h, 0xFFFFFFFF);
    int filled = 0;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
      filled += image.pixels[i] == 255;
    EXPECT_EQ(filled, c.filled) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

TEST(FillRect, WritesThePixelBytesIntoExactlyTheRectangle) {
  RgbaImage image(5, 4);
  // Each byte holds its own index (80 bytes, all distinct), so any stray write shows.
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>(i);
  const RgbaImage before = image;
  fill_rect(image, 1, 1, 3, 2, 0x11223344);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
      const std::uint8_t* got = image.pixel(x, y);
      // 0x11223344 lands as the bytes 44 33 22 11, low byte first.
      const std::string want = inside ? std::string("\x44\x33\x22\x11", 4)
                                      : std::string(before.pixel(x, y), before.pixel(x, y) + 4);
      EXPECT_EQ(std::string(got, got + 4), want);
    }
  }
}

// Against a byte-wise reference, on a width that leaves a remainder after any vector width.
TEST(PixelPasses, SwapRedAndBlueAndOptionallySetAlpha) {
  for (const bool opaque : {false, true}) {
    SCOPED_TRACE(opaque ? "opaque" : "alpha kept");
    RgbaImage image(37, 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
      image.pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
    RgbaImage expected = image;
    for (std::size_t i = 0; i < expected.pixels.size(); i += 4) {
      std::swap(expected.pixels[i], expected.pixels[i + 2]);
      if (opaque)
        expected.pixels[i + 3] = 255;
    }
    bgra_to_rgba(image, opaque);
    EXPECT_EQ(image.pixels, expected.pixels);
  }
  // set_opaque on a zeroed image must change only the alpha bytes.
  RgbaImage image(37, 3);
  set_opaque(image);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    ASSERT_EQ(image.pixels[i], i % 4 == 3 ? 255 : 0) << i;
}

TEST(Overlay, BlendsStraightAlphaAndClips) {
  RgbaImage bottom(3, 1);
  for (std::uint32_t x = 0; x < 3; ++x) {
    std::uint8_t* p = bottom.pixel(x, 0);
    p[0] = 0, p[1] = 0, p[2] = 200, p[3] = 255;
  }
  RgbaImage top(3, 1);
  const std::uint8_t values[3][4] = {{10, 20, 30, 0}, {255, 0, 0, 255}, {255, 0, 0, 128}};
  for (std::uint32_t x = 0; x < 3; ++x)
    std::copy(values[x], values[x] + 4, top.pixel(x, 0));
  // At offset -1 top pixel 1 covers bottom pixel 0 and top pixel 2 covers bottom pixel 1; bottom
  // pixel 2 stays as it was.
  overlay(bottom, top, -1, 0);  // the transparent first pixel falls off the left edge
  const std::uint8_t* a = bottom.pixel(0, 0);
  EXPECT_EQ(std::string(a, a + 4), std::string("\xff\x00\x00\xff", 4));
  const std::uint8_t* b = bottom.pixel(1, 0);
  // Half-covered red: 255 * 128 / 255 gives about 128 for red, and blue keeps 200 * 127 / 255,
  // about 99.6, hence the tolerance of 1.
  EXPECT_NEAR(b[0], 128, 1);
  EXPECT_EQ(b[1], 0);
  EXPECT_NEAR(b[2], 99, 1);
  // Over an opaque bottom the result stays opaque.
  EXPECT_EQ(b[3], 255);
  const std::uint8_t* c = bottom.pixel(2, 0);
  EXPECT_EQ(std::string(c, c + 4), std::string("\x00\x00\xc8\xff", 4));
}

}  // namespace
}  // namespace kestrano::image
