/*
 * Checks resize_triangle against reference_sample, a direct double-precision evaluation of the
 * same separable triangle filter. Each channel may differ by at most 1 after rounding, across
 * shrinking, enlarging, mixed-axis and one-pixel-wide cases. Further tests require that resizing
 * to the same size returns the source unchanged, that a uniform image stays exactly uniform, and
 * that an empty source or target gives a transparent or empty image.
 */
#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "image/random_image.h"

namespace kestrano::image {
namespace {

// The triangle filter written out directly, in double: each output pixel is the normalised sum,
// over every source pixel within reach, of tri(dx / sx) * tri(dy / sy), where d is the distance
// between the source pixel's centre and the output pixel's centre mapped into the source, and s is
// the size ratio on that axis, but at least 1.
double reference_sample(const RgbaImage& source, std::uint32_t width, std::uint32_t height,
                        std::uint32_t x, std::uint32_t y, int channel) {
  // Source size over target size per axis. For 97 → 23, rx ≈ 4.22, so the footprint reaches about
  // ±4.2 source pixels. When enlarging, r < 1 and s is clamped to 1, making the filter plain
  // linear interpolation between neighbours.
  const double rx = static_cast<double>(source.width) / width;
  const double ry = static_cast<double>(source.height) / height;
  const double sx = std::max(rx, 1.0), sy = std::max(ry, 1.0);
  // The output pixel's centre in source coordinates; with x = 0 and rx = 2, cx = 1, halfway
  // between the centres 0.5 and 1.5.
  const double cx = (x + 0.5) * rx, cy = (y + 0.5) * ry;
  const auto tri = [](double d) { return std::max(0.0, 1.0 - std::abs(d)); };
  // The window reaches one pixel past the support on each side; pixels outside the support get
  // weight 0 from tri, so only the clamp to the image bounds changes the sum.
  const int i0 = std::max(0, static_cast<int>(std::floor(cx - sx)) - 1);
  const int i1 = std::min<int>(source.width - 1, static_cast<int>(std::ceil(cx + sx)) + 1);
  const int j0 = std::max(0, static_cast<int>(std::floor(cy - sy)) - 1);
  const int j1 = std::min<int>(source.height - 1, static_cast<int>(std::ceil(cy + sy)) + 1);
  double sum = 0, total = 0;
  for (int j = j0; j <= j1; ++j) {
    for (int i = i0; i <= i1; ++i) {
      const double w = tri((i + 0.5 - cx) / sx) * tri((j + 0.5 - cy) / sy);
      sum += w * source.pixel(i, j)[channel];
      total += w;
    }
  }
  // Dividing by total renormalises at the borders, where part of the footprint lies outside the
  // image. total is positive because the nearest source centre is at most 0.5 from c and s ≥ 1.
  return sum / total;
}

TEST(ResizeTriangle, MatchesTheFilterComputedInDoublePrecision) {
  struct Case {
    std::uint32_t in_w, in_h, out_w, out_h;
  };
  std::uint32_t seed = 1;
  for (const Case& c : {Case{97, 61, 23, 17}, Case{640, 360, 356, 200}, Case{1280, 1024, 250, 200},
                        Case{7, 5, 20, 13}, Case{30, 10, 12, 25}, Case{50, 1, 10, 1},
                        Case{1, 40, 3, 9}, Case{3, 3, 2, 2}}) {
    SCOPED_TRACE(testing::Message()
                 << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h);
    const RgbaImage source = random_image(c.in_w, c.in_h, seed++);
    const RgbaImage result = resize_triangle(source, c.out_w, c.out_h);
    ASSERT_EQ(result.width, c.out_w);
    ASSERT_EQ(result.height, c.out_h);
    ASSERT_EQ(result.pixels.size(), std::size_t{c.out_w} * c.out_h * 4);
    int worst = 0;
    for (std::uint32_t y = 0; y < c.out_h; ++y) {
      for (std::uint32_t x = 0; x < c.out_w; ++x) {
        for (int ch = 0; ch < 4; ++ch) {
          const double expected = reference_sample(source, c.out_w, c.out_h, x, y, ch);
          // The absolute error rounded to whole levels; the single level of slack allows for the
          // implementation's own rounding.
          worst =
              std::max(worst, static_cast<int>(std::abs(result.pixel(x, y)[ch] - expected) + 0.5));
        }
      }
    }
    EXPECT_LE(worst, 1);
  }
}

TEST(ResizeTriangle, SameSizeKeepsEveryPixelAndUniformStaysUniform) {
  const RgbaImage source = random_image(16, 9, 42);
  // At equal size r = 1, each c lands exactly on a pixel centre, and the neighbours get tri(1) =
  // 0, so every pixel maps to itself.
  EXPECT_EQ(resize_triangle(source, 16, 9), source);

  RgbaImage uniform(1920, 1080);
  for (std::size_t i = 0; i < uniform.pixels.size(); i += 4) {
    uniform.pixels[i] = 12;
    uniform.pixels[i + 1] = 200;
    uniform.pixels[i + 2] = 77;
    uniform.pixels[i + 3] = 255;
  }
  // Normalised weights must reproduce a constant exactly, with no rounding drift, even over the
  // many taps of 1920 → 356.
  const RgbaImage small = resize_triangle(uniform, 356, 200);
  for (std::size_t i = 0; i < small.pixels.size(); i += 4)
    ASSERT_EQ((std::vector<int>{small.pixels[i], small.pixels[i + 1], small.pixels[i + 2],
                                small.pixels[i + 3]}),
              (std::vector<int>{12, 200, 77, 255}))
        << "at byte " << i;
}

TEST(ResizeTriangle, EmptySourceGivesTransparentImage) {
  // A zero-width source still yields the requested size, with every byte 0.
  const RgbaImage result = resize_triangle(RgbaImage(0, 5), 3, 2);
  EXPECT_EQ(result, RgbaImage(3, 2, 0));
  // A zero-width target yields no pixels at all.
  EXPECT_TRUE(resize_triangle(random_image(4, 4, 1), 0, 3).pixels.empty());
}

}  // namespace
}  // namespace kestrano::image
