/*
 * Checks that the cursor image decoded from the embedded PNG matches, pixel by pixel, a 32x32
 * table written here independently, and that decode_png refuses bytes that are not a complete PNG.
 */
#include "capture/cursor_image.h"

#include <gtest/gtest.h>

#include <string>

#include "image/image.h"

namespace kestrano::capture {
namespace {

using image::decode_png;
using image::RgbaImage;

// The arrow as the product describes it, independent of the generator's own copy.
RgbaImage expected_cursor() {
  // Rows left null are skipped, so rows 0, 1 and 18 to 31 keep the pixels RgbaImage's constructor
  // gives them, as do columns past the end of each row's text.
  const char* rows[32] = {};
  rows[2] = "..oo";
  rows[3] = "..o#o";
  rows[4] = "..o##o";
  rows[5] = "..o###o";
  rows[6] = "..o####o";
  rows[7] = "..o#####o";
  rows[8] = "..o######o";
  rows[9] = "..o#######o";
  rows[10] = "..o########o";
  rows[11] = "..o#####ooooo";
  rows[12] = "..o##o##o";
  rows[13] = "..o#o.o##o";
  rows[14] = "..oo..o##o";
  rows[15] = "..o....o##o";
  rows[16] = ".......o##o";
  rows[17] = "........ooo";
  RgbaImage image(32, 32);
  for (std::uint32_t y = 0; y < 32; ++y) {
    if (rows[y] == nullptr)
      continue;
    const std::string row = rows[y];
    for (std::uint32_t x = 0; x < row.size(); ++x) {
      std::uint8_t* p = image.pixel(x, y);
      // 'o' is opaque white, '#' is opaque black with only alpha set, and '.' leaves the pixel
      // untouched; row 3 "..o#o" makes x=2 and x=4 white and x=3 black.
      if (row[x] == 'o')
        p[0] = p[1] = p[2] = p[3] = 255;
      if (row[x] == '#')
        p[3] = 255;
    }
  }
  return image;
}

TEST(CursorImage, DecodedImageEqualsThePixelTable) {
  const RgbaImage& cursor = *CURSOR_IMAGE;
  ASSERT_EQ(cursor.width, 32u);
  ASSERT_EQ(cursor.height, 32u);
  const RgbaImage expected = expected_cursor();
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      const std::uint8_t* got = cursor.pixel(x, y);
      const std::uint8_t* want = expected.pixel(x, y);
      // Comparing the four bytes as strings prints both RGBA values on failure, and the assertion
      // stops at the first differing pixel.
      ASSERT_EQ(std::string(got, got + 4), std::string(want, want + 4));
    }
  }
  EXPECT_EQ(&*CURSOR_IMAGE, &cursor);            // decoded once
  EXPECT_EQ(CURSOR_IMAGE->pixel(2, 2)[0], 255);  // the tip is the white outline
}

TEST(DecodePng, RejectsWhatIsNotAPng) {
  const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  EXPECT_FALSE(decode_png(garbage, sizeof garbage).has_value());
  // A cut-off copy of a valid file.
  EXPECT_FALSE(decode_png(kCursorPng, kCursorPngSize / 2).has_value());
}

}  // namespace
}  // namespace kestrano::capture
