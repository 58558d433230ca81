/*
 * Tests the colour sinks that fill_span uses to turn coverage into bytes, where 65536 means one
 * full pixel. The written alpha is the colour alpha times coverage / 65536, rounded down and
 * capped at the colour alpha. ColorSink keeps the colour channels as given. PremultipliedColorSink
 * writes blue, green and red, each multiplied by that alpha and divided by 255, followed by alpha.
 * Coverage 0 leaves the pixel untouched. Spans are clipped to the optional Rect and to the image.
 * color_to_rgba rounds 0..1 floats to bytes.
 */
#include "raster/sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "raster/rasterize/scan.h"
#include "test_util.h"

namespace kestrano::raster {
namespace {

// sink_type only carries the sink's type. A sink of that type is built over one pixel prefilled
// with 9, and column 0 of row 0 is filled.
std::array<std::uint8_t, 4> one_pixel(auto sink_type, Rgba color, std::uint32_t coverage) {
  std::array<std::uint8_t, 4> pixel{9, 9, 9, 9};
  const decltype(sink_type) sink{{pixel.data(), 1, 1}, std::nullopt, color};
  sink.fill_span(0, 1, 0, coverage);
  return pixel;
}

using Bytes = std::array<std::uint8_t, 4>;

// Half coverage of 255 is 127.5, which floors to 127. The premultiplied bytes come out reversed,
// for example 50 * 127 / 255 = 24 first. Coverage 100 gives 255 * 100 / 65536 < 1, so alpha 0 is
// written.
TEST(ColorSinks, WriteStraightOrPremultipliedPixels) {
  struct Case {
    Rgba color;
    std::uint32_t coverage;
    Bytes straight;
    Bytes premultiplied;
  } cases[] = {
      {{255, 0, 0, 128}, 65536, {255, 0, 0, 128}, {0, 0, 128, 128}},
      // Half coverage: the straight sink keeps the colour and halves the alpha.
      {{10, 20, 30, 40}, 32768, {10, 20, 30, 20}, {2, 1, 0, 20}},
      {{200, 100, 50, 255}, 32768, {200, 100, 50, 127}, {24, 49, 99, 127}},
      // Winding 2 and beyond saturate at the colour's alpha, even when the product overflows.
      {{200, 100, 50, 90}, 131072, {200, 100, 50, 90}, {17, 35, 70, 90}},
      {{200, 100, 50, 90},
       std::numeric_limits<std::uint32_t>::max(),
       {200, 100, 50, 90},
       {17, 35, 70, 90}},
      // A tiny coverage writes alpha 0 (the sink replaces, it does not blend).
      {{200, 100, 50, 255}, 100, {200, 100, 50, 0}, {0, 0, 0, 0}},
      // No coverage: untouched.
      {{200, 100, 50, 255}, 0, {9, 9, 9, 9}, {9, 9, 9, 9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one_pixel(ColorSink{}, c.color, c.coverage), c.straight) << c.coverage;
    EXPECT_EQ(one_pixel(PremultipliedColorSink{}, c.color, c.coverage), c.premultiplied)
        << c.coverage;
  }
}

TEST(ColorSinks, PremultiplyIsValueTimesAlphaOver255RoundedDown) {
  for (std::uint32_t c = 0; c < 256; ++c) {
    for (std::uint32_t a = 0; a < 256; ++a) {
      ASSERT_EQ(detail::premultiply(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a)),
                c * a / 255)
          << c << " " << a;
    }
  }
}

TEST(ColorSinks, SpansAreClippedToTheClipAndTheImage) {
  testing::AlphaImage image(6, 3, 0);
  const ColorSink sink{image.view(), Rect{1, 4, 0, 2}, Rgba{1, 1, 1, 255}};
  // The clip Rect{1, 4, 0, 2} keeps columns 1 to 3 and rows 0 and 1.
  sink.fill_span(-100, 100, 0, 65536);
  sink.fill_span(0, 6, 2, 65536);  // below the clip
  sink.fill_span(3, 2, 1, 65536);  // empty run
  // Clipping to x >= 1 leaves only column 1 of this run.
  sink.fill_span(0, 2, 1, 65536);
  const std::uint8_t expected[3][6] = {{0, 255, 255, 255, 0, 0}, {0, 255, 0, 0, 0, 0}, {}};
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x)
      EXPECT_EQ(image.alpha(x, y), expected[y][x]) << x << "," << y;
  }
  // Without a clip, negative and too-large coordinates are dropped.
  testing::AlphaImage plain(2, 2, 0);
  const ColorSink unclipped{plain.view(), std::nullopt, Rgba{1, 1, 1, 255}};
  // Only row 1 lies in the image, and the run from kMin to kMax clips to its two pixels; rows -1
  // and 2 are dropped, giving a total of 2 * 255.
  unclipped.fill_span(std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max(), 1, 65536);
  unclipped.fill_span(0, 2, -1, 65536);
  unclipped.fill_span(0, 2, 2, 65536);
  EXPECT_EQ(plain.total_alpha(), 2u * 255);
  EXPECT_EQ(plain.alpha(0, 1), 255);
}

TEST(ColorToRgba, RoundsAndClamps) {
  // 0.67 * 255 = 170.85 rounds to 171 and 0.65 * 255 = 165.75 to 166. Values clamp to 0..255, NaN
  // becomes 0, and 0.5 * 255 = 127.5 rounds up to 128.
  EXPECT_EQ(color_to_rgba({0.67, 0.87, 0.34}, 0.65), (Rgba{171, 222, 87, 166}));
  EXPECT_EQ(color_to_rgba({0.0, 1.0, 2.0}, -0.5), (Rgba{0, 255, 255, 0}));
  EXPECT_EQ(color_to_rgba({std::nan(""), 0.5, 1.0 / 255}, std::nan("")), (Rgba{0, 128, 1, 0}));
}

TEST(ColorSinks, RasterizePremultipliedFillsTheCanvasFormat) {
  std::vector<std::uint8_t> canvas(4 * 4 * 4, 1);
  const Path square{PathCommand::move_to({Fixed{256}, Fixed{256}}),
                    PathCommand::line_to({Fixed{768}, Fixed{256}}),
                    PathCommand::line_to({Fixed{768}, Fixed{768}}),
                    PathCommand::line_to({Fixed{256}, Fixed{768}}), PathCommand::close()};
  rasterize_premultiplied(
      build_edges(square),
      PremultipliedColorSink{
          {canvas.data(), 4, 4}, std::nullopt, color_to_rgba({0.67, 0.87, 0.34}, 0.65)});
  // The premultiplied sink stores blue, green and red, each times alpha 166 and divided by 255
  // rounding down, then the alpha.
  const Bytes inside{static_cast<std::uint8_t>(87 * 166 / 255),
                     static_cast<std::uint8_t>(222 * 166 / 255),
                     static_cast<std::uint8_t>(171 * 166 / 255), 166};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The square spans 1 to 3 pixels on both axes, so only pixels 1 and 2 in each direction are
      // written; the rest keep their bytes of 1.
      const bool in = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      const std::uint8_t* p = canvas.data() + (y * 4 + x) * 4;
      const Bytes got{p[0], p[1], p[2], p[3]};
      EXPECT_EQ(got, in ? inside : (Bytes{1, 1, 1, 1})) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace kestrano::raster
