/*
 * Tests the scanline rasterizer. build_edges turns a Path into top-down edges, sorted by top row
 * and with horizontal ones dropped, behind an iterator that yields rows of cells. Each cell holds
 * a column and a signed cover in 1/256 units. rasterize feeds those rows to a sink that writes
 * RGBA bytes. The tests check exact coverage alphas, winding saturation, holes of opposite
 * orientation, clipping, coordinates at the int32 limits, and interpolate against a 128-bit
 * reference; a path not starting with MoveTo ends the process.
 */
#include "raster/rasterize/scan.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/fatal.h"
#include "raster/paths/circle.h"
#include "test_util.h"

namespace kestrano::raster {
namespace {

using testing::fx;

// Every byte of a test image starts at 7, so an alpha still at 7 shows that the sink never wrote
// that pixel, which is distinct from writing alpha 0.
constexpr std::uint8_t kUntouched = 7;

// Points are raw fixed units (256 per pixel): the first becomes a MoveTo and the rest LineTo, with
// a Close appended unless closed is false.
Path fixed_polygon(std::initializer_list<std::pair<std::int32_t, std::int32_t>> points,
                   bool closed = true) {
  Path path;
  for (const auto& [x, y] : points) {
    path.push_back(path.empty() ? PathCommand::move_to(fx(x, y)) : PathCommand::line_to(fx(x, y)));
  }
  if (closed)
    path.push_back(PathCommand::close());
  return path;
}

// Renders with a colour of the given alpha into an image prefilled with kUntouched.
testing::AlphaImage render_alpha(const Path& path, std::uint32_t w, std::uint32_t h,
                                 std::uint8_t alpha = 255, std::optional<Rect> clip = {}) {
  testing::AlphaImage image(w, h, kUntouched);
  // The colour is white, so only the alpha byte depends on the coverage.
  rasterize(build_edges(path), ColorSink{image.view(), clip, Rgba{255, 255, 255, alpha}});
  return image;
}

// For each row the iterator yields, all of that row's cells are read out before the next row is
// requested.
std::vector<std::pair<std::int32_t, std::vector<Cell>>> cells_of(const Path& path) {
  std::vector<std::pair<std::int32_t, std::vector<Cell>>> rows;
  auto iter = build_edges(path);
  while (auto line = iter.next()) {
    rows.push_back({line->row, {}});
    while (auto cell = line->cells.next())
      rows.back().second.push_back(*cell);
  }
  return rows;
}

TEST(BuildEdges, StoresEdgesTopDownAndDropsHorizontalOnes) {
  // Edges are (0,0)-(512,0), which is horizontal and dropped, then (512,0)-(512,300) and
  // (512,300)-(0,600), then (0,600)-(0,0). The two starting at y 0 sort before the one starting at
  // 300.
  const auto iter = build_edges(fixed_polygon({{0, 0}, {512, 0}, {512, 300}, {0, 600}}));
  const auto edges = iter.edges();
  ASSERT_EQ(edges.size(), 3u);  // the top side is horizontal
  EXPECT_EQ(edges[0].y_top.value, 0);
  EXPECT_EQ(edges[1].y_top.value, 0);
  EXPECT_EQ(edges[2].y_top.value, 300);
  // The left side ran upward (from (0, 600) back to the start).
  for (const auto& e : edges) {
    EXPECT_LT(e.y_top, e.y_bottom);
    // Only the left side, at x 0 at both ends, ran upward, so only it is stored with its ends
    // swapped and flipped set to 1.
    EXPECT_EQ(e.flipped, e.x_top.value == 0 && e.x_bottom.value == 0 ? 1 : 0);
  }
}

TEST(BuildEdges, ManyEdgesAreOrderedByTheirTopRow) {
  const auto path = circle(testing::px(50.3, 60.7), 20.0);
  ASSERT_TRUE(path.has_value());
  const auto iter = build_edges(*path);
  ASSERT_GT(iter.edges().size(), 100u);
  // Only the order by top pixel row is checked; edges sharing a row may come in any order.
  for (std::size_t i = 1; i < iter.edges().size(); ++i) {
    EXPECT_LE(iter.edges()[i - 1].y_top.pixel(), iter.edges()[i].y_top.pixel());
  }
}

TEST(Cells, UnitSquareGivesOneFullCell) {
  const auto rows = cells_of(fixed_polygon({{0, 0}, {256, 0}, {256, 256}, {0, 256}}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, 0);
  // The left side ran upward (negative cover), the right side downward.
  EXPECT_EQ(rows[0].second, (std::vector<Cell>{{0, -256, 0}, {1, 256, 0}}));
}

TEST(Cells, RowsAndColumnsWithoutEdgesAreSkipped) {
  // 2560 / 256 = 10 and 5120 / 256 = 20 give the columns, and 25600 / 256 = 100 gives the row;
  // only cells holding an edge appear.
  const auto rows =
      cells_of(fixed_polygon({{2560, 25600}, {5120, 25600}, {5120, 25856}, {2560, 25856}}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, 100);
  ASSERT_EQ(rows[0].second.size(), 2u);
  EXPECT_EQ(rows[0].second[0].x, 10);
  EXPECT_EQ(rows[0].second[1].x, 20);
}

TEST(Rasterize, DrawsNothingWithoutArea) {
  // A lone MoveTo, a line traced out and back, and a repeated point all enclose zero area.
  const Path cases[] = {
      {PathCommand::move_to(fx(10, 10))},
      fixed_polygon({{0, 256}, {1024, 256}, {0, 256}}),
      fixed_polygon({{0, 0}, {0, 0}}),
  };
  for (const auto& path : cases) {
    const auto image = render_alpha(path, 8, 8);
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
      ASSERT_EQ(image.rgba[i], kUntouched);
  }
}

TEST(Rasterize, CoverageOfExactPixelAreas) {
  struct Case {
    Path path;
    std::uint8_t color_alpha;
    std::vector<std::tuple<int, int, int>> pixels;  // x, y, alpha (-1: not written)
  } cases[] = {
      {fixed_polygon({{0, 0}, {256, 0}, {256, 256}, {0, 256}}), 200, {{0, 0, 200}, {1, 0, -1}}},
      {fixed_polygon({{0, 0}, {128, 0}, {128, 256}, {0, 256}}), 200, {{0, 0, 100}}},
      {fixed_polygon({{0, 0}, {128, 0}, {128, 256}, {0, 256}}), 255, {{0, 0, 127}}},
      {fixed_polygon({{0, 0}, {512, 0}, {0, 512}}),
       255,
       {{0, 0, 255}, {1, 0, 127}, {0, 1, 127}, {1, 1, -1}}},
      // Not closed: filled as if it were.
      {fixed_polygon({{0, 0}, {512, 0}, {0, 512}}, false),
       255,
       {{0, 0, 255}, {1, 0, 127}, {0, 1, 127}, {1, 1, -1}}},
      // Both orientations fill the same.
      {fixed_polygon({{0, 0}, {0, 512}, {512, 0}}), 255, {{0, 0, 255}, {1, 0, 127}, {1, 1, -1}}},
      // A quarter of a pixel.
      {fixed_polygon({{384, 384}, {512, 384}, {512, 512}, {384, 512}}), 255, {{1, 1, 63}}},
  };
  // The written alpha is the colour alpha times the covered fraction, rounded down. Half of 200 is
  // 100, half of 255 is 127, and a quarter pixel at 255 gives 63. The triangle's diagonal halves
  // pixels (1,0) and (0,1) and only touches the corner of (1,1).
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto image = render_alpha(cases[i].path, 4, 4, cases[i].color_alpha);
    for (const auto& [x, y, alpha] : cases[i].pixels) {
      EXPECT_EQ(image.alpha(x, y), alpha < 0 ? kUntouched : alpha)
          << "case " << i << " pixel " << x << "," << y;
    }
  }
}

TEST(Rasterize, WindingAboveOneSaturatesAtTheColourAlpha) {
  // The inner square has the same orientation as the outer one, so it has winding 2, yet its alpha
  // stays at the colour's 180.
  Path twice = fixed_polygon({{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}});
  const Path second = fixed_polygon({{256, 256}, {768, 256}, {768, 768}, {256, 768}});
  twice.insert(twice.end(), second.begin(), second.end());
  const auto image = render_alpha(twice, 4, 4, 180);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(image.alpha(x, y), 180) << x << "," << y;
  }
}

TEST(Rasterize, ReversedInnerRingStaysUntouched) {
  Path ring = fixed_polygon({{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}});
  // The hole's corners run the opposite way, so winding returns to 0 inside and those four pixels
  // are never written.
  const Path hole = fixed_polygon({{256, 256}, {256, 768}, {768, 768}, {768, 256}});
  ring.insert(ring.end(), hole.begin(), hole.end());
  const auto image = render_alpha(ring, 4, 4);
  int border = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool inner = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      EXPECT_EQ(image.alpha(x, y), inner ? kUntouched : 255) << x << "," << y;
      border += !inner;
    }
  }
  // 16 pixels minus the 4 of the hole.
  EXPECT_EQ(border, 12);
}

TEST(Rasterize, NeverWritesOutsideTheImageOrTheClip) {
  // A square far larger than the 4 x 4 image, reaching into negative coordinates; the buffer is
  // larger than the image so that a stray write would show in the guard.
  const Path big = fixed_polygon({{-2560, -2560}, {2560, -2560}, {2560, 2560}, {-2560, 2560}});
  // A 4 x 4 RGBA image is 64 bytes; the 64 bytes after it act as a guard.
  std::vector<std::uint8_t> buffer(4 * 4 * 4 + 64, kUntouched);
  rasterize(build_edges(big), ColorSink{{buffer.data(), 4, 4}, std::nullopt, Rgba{1, 2, 3, 255}});
  // Each of the 16 pixels gets red 1 and alpha 255.
  for (std::size_t i = 0; i < 64; i += 4) {
    EXPECT_EQ(buffer[i], 1);
    EXPECT_EQ(buffer[i + 3], 255);
  }
  for (std::size_t i = 64; i < buffer.size(); ++i)
    ASSERT_EQ(buffer[i], kUntouched);

  // The clip covers x 1 to 3 and y 2 to 9, with the upper ends exclusive. The image height of 4
  // cuts it further, so only a 2 x 2 block is written.
  const auto clipped = render_alpha(big, 4, 4, 255, Rect{1, 3, 2, 9});
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool inside = x >= 1 && x < 3 && y >= 2;
      EXPECT_EQ(clipped.alpha(x, y), inside ? 255 : kUntouched) << x << "," << y;
    }
  }
}

TEST(Rasterize, CoordinatesAtTheSaturationLimitsAreHarmless) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // All corners at the far limit: horizontal edges only.
  const auto far = render_alpha(fixed_polygon({{kMax, kMax}, {kMax, kMax}, {kMax, kMax}}), 4, 4);
  for (std::size_t i = 0; i < far.rgba.size(); ++i)
    ASSERT_EQ(far.rgba[i], kUntouched);
  // A square spanning the whole range covers the image without overflow.
  const auto whole =
      render_alpha(fixed_polygon({{kMin, kMin}, {kMax, kMin}, {kMax, kMax}, {kMin, kMax}}), 4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(whole.alpha(x, y), 255);
  }
}

// interpolate must equal a0 + (a1 - a0) * (b - b0) / (b1 - b0) with division truncating toward
// zero. For example, {0, -1000, 0, 3, 1} gives -333, not -334.
TEST(Interpolate, IsExactTruncatedDivisionOverTheWholeRange) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  __extension__ using Wide = __int128;
  const auto reference = [](std::int32_t a0, std::int32_t a1, std::int32_t b0, std::int32_t b1,
                            std::int32_t b) {
    // Each difference of two int32 values needs 33 bits and their product up to 65, so the
    // reference works in __int128.
    const Wide q = (Wide{a1} - a0) * (Wide{b} - b0) / (Wide{b1} - b0);
    return static_cast<std::int32_t>(a0 + q);
  };
  struct Case {
    std::int32_t a0, a1, b0, b1, b;
  } cases[] = {
      {0, 256, 0, 512, 256},       {0, -256, 0, 512, 256},
      {7, 7, 0, 512, 300},         {0, 1000, 0, 3, 1},
      {0, -1000, 0, 3, 1},         {kMin, kMax, kMin, kMax, 0},
      {kMax, kMin, kMin, kMax, 1}, {kMin, kMax, 0, kMax, kMax - 1},
      {-5, 3, kMin, kMax, -77},    {0, 3000000, 0, 3, 2},
      {0, -3000000, -2, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interpolate(c.a0, c.a1, c.b0, c.b1, c.b), reference(c.a0, c.a1, c.b0, c.b1, c.b))
        << c.a0 << " " << c.a1 << " " << c.b0 << " " << c.b1 << " " << c.b;
  }
  // A deterministic sweep over spans of every magnitude.
  std::uint64_t state = 12345;
  const auto next = [&state] {
    // This is a 64-bit linear congruential step; its high 32 bits become the next signed value.
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::int32_t>(state >> 32);
  };
  for (int i = 0; i < 20000; ++i) {
    // Right shifts of 0 to 30 bits shrink the values, so spans from a few units up to the whole
    // range occur.
    const int shift = i % 31;
    const std::int32_t a0 = next() >> shift, a1 = next() >> (i % 29);
    std::int32_t b0 = next() >> shift, b1 = next() >> shift;
    if (b0 == b1)
      continue;
    if (b0 > b1)
      std::swap(b0, b1);
    // The span is computed in 64 bits because b1 - b0 + 1 can reach 2^32; b is then picked within
    // b0..b1 inclusive.
    const std::int64_t span = std::int64_t{b1} - b0 + 1;
    const auto b = static_cast<std::int32_t>(b0 + static_cast<std::uint32_t>(next()) % span);
    ASSERT_EQ(interpolate(a0, a1, b0, b1, b), reference(a0, a1, b0, b1, b))
        << a0 << " " << a1 << " " << b0 << " " << b1 << " " << b;
  }
}

TEST(Rasterize, DiagonalAcrossTheWholeRangeDoesNotOverflow) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // The hypotenuse runs from corner to corner of the 24.8 range, through the image's origin.
  const auto image = render_alpha(fixed_polygon({{kMin, kMin}, {kMax, kMin}, {kMax, kMax}}), 4, 4);
  // The triangle lies where x > y. Pixel (3,0) is inside, (0,3) is outside, and the diagonal
  // halves (2,2), giving 127.
  EXPECT_EQ(image.alpha(3, 0), 255);
  EXPECT_EQ(image.alpha(0, 3), kUntouched);
  EXPECT_EQ(image.alpha(2, 2), 127);
}

TEST(RasterizeDeathTest, PathMustStartWithMoveTo) {
  const auto exits = ::testing::ExitedWithCode(base::kFatalExitCode);
  EXPECT_EXIT(build_edges(Path{}), exits, "Bug: path does not start with MoveTo");
  EXPECT_EXIT(build_edges(Path{PathCommand::line_to(fx(0, 0)), PathCommand::line_to(fx(9, 9))}),
              exits, "Bug: path does not start with MoveTo");
}

}  // namespace
}  // namespace kestrano::raster
