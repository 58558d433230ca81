/*
 * Checks the band form of rectangle regions. Rectangles become regions through from_rect and are
 * joined with union_, and each result is compared as a list of bands (a y range with sorted x
 * spans) plus a bounding box. Fixed cases pin down merging, splitting and symmetry, and
 * combine_spans is tested on its own three flags. A randomized test compares unions with a pixel
 * grid and checks the band invariants.
 */
#include "geometry/region.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kestrano::geometry {
namespace {

// Folds the rectangles into one region from left to right, starting from the empty region; each
// step moves the running region into union_ and takes the result back.
Region unite(std::initializer_list<Rect> rects) {
  Region out;
  for (const Rect& r : rects)
    out = Region::union_(std::move(out), Region::from_rect(r));
  return out;
}

TEST(BandRegion, FromRectOfEmptyRectanglesIsEmpty) {
  // Rect is written x0, x1, y0, y1. These four are empty by zero width, by zero height and by
  // reversed x and y ranges, and each must give no bands and no box.
  for (Rect r : {Rect{0, 0, 0, 10}, Rect{0, 10, 5, 5}, Rect{10, 0, 0, 10}, Rect{0, 10, 10, 0}}) {
    Region region = Region::from_rect(r);
    EXPECT_TRUE(region.is_empty());
    EXPECT_EQ(region.bounding_box(), std::nullopt);
  }
  // A proper rectangle gives one band: x 1..4 becomes its single span and y 2..3 the band's range.
  EXPECT_EQ(Region::from_rect({1, 4, 2, 3}).bands(), (std::vector<Band>{{{Span{1, 4}}, 2, 3}}));
}

struct UnionCase {
  const char* name;
  std::vector<Rect> rects;
  std::vector<Band> bands;
  std::optional<Rect> box;
};

TEST(BandRegion, UnionCases) {
  // In the overlap case, rows 0..5 hold only the first rectangle, rows 5..10 hold both (their
  // spans join into 0..15) and rows 10..15 hold only the second, hence three bands.
  const UnionCase cases[] = {
      {"with the empty region",
       {{0, 10, 0, 10}, {3, 3, 0, 5}},
       {{{{0, 10}}, 0, 10}},
       Rect{0, 10, 0, 10}},
      {"touching spans merge",
       {{0, 10, 0, 10}, {10, 20, 0, 10}},
       {{{{0, 20}}, 0, 10}},
       Rect{0, 20, 0, 10}},
      {"touching bands merge",
       {{0, 10, 0, 10}, {0, 10, 10, 20}},
       {{{{0, 10}}, 0, 20}},
       Rect{0, 10, 0, 20}},
      {"overlap gives three bands",
       {{0, 10, 0, 10}, {5, 15, 5, 15}},
       {{{{0, 10}}, 0, 5}, {{{0, 15}}, 5, 10}, {{{5, 15}}, 10, 15}},
       Rect{0, 15, 0, 15}},
      {"gap between bands stays",
       {{0, 10, 0, 5}, {0, 10, 10, 15}},
       {{{{0, 10}}, 0, 5}, {{{0, 10}}, 10, 15}},
       Rect{0, 10, 0, 15}},
      {"two spans in a band",
       {{0, 5, 0, 10}, {8, 12, 0, 10}},
       {{{{0, 5}, {8, 12}}, 0, 10}},
       Rect{0, 12, 0, 10}},
      {"a rectangle inside another",
       {{0, 10, 0, 10}, {2, 4, 2, 4}},
       {{{{0, 10}}, 0, 10}},
       Rect{0, 10, 0, 10}},
      {"negative coordinates",
       {{-10, -5, -10, -5}, {-5, 0, -10, -5}},
       {{{{-10, 0}}, -10, -5}},
       Rect{-10, 0, -10, -5}},
  };
  for (const UnionCase& c : cases) {
    Region region;
    for (const Rect& r : c.rects)
      region = Region::union_(std::move(region), Region::from_rect(r));
    EXPECT_EQ(region.bands(), c.bands) << c.name;
    EXPECT_EQ(region.bounding_box(), c.box) << c.name;
    // Union is symmetric.
    Region reversed;
    // Uniting the same rectangles in reverse order must give an equal region, so the band form
    // cannot depend on the order of the operands.
    for (auto it = c.rects.rbegin(); it != c.rects.rend(); ++it)
      reversed = Region::union_(std::move(reversed), Region::from_rect(*it));
    EXPECT_EQ(reversed, region) << c.name;
  }
}

TEST(BandRegion, CloneIsDeep) {
  Region original = unite({{0, 10, 0, 10}, {20, 30, 0, 10}});
  Region copy = original.clone();
  Region joined = Region::union_(std::move(original), Region::from_rect({0, 30, 5, 20}));
  EXPECT_EQ(copy.bands(), (std::vector<Band>{{{{0, 10}, {20, 30}}, 0, 10}}));
  EXPECT_NE(joined, copy);
}

TEST(BandRegion, BoundingBoxIgnoresBandsWithoutSpans) {
  // Bands are built directly here, including some with no spans. The box takes x from the spans
  // and y only from bands that have spans, giving 3..4 by 5..6; a region of only spanless bands
  // has no box.
  Region region({Band{{}, 0, 5}, Band{{{3, 4}}, 5, 6}, Band{{}, 6, 9}});
  EXPECT_EQ(region.bounding_box(), (Rect{3, 4, 5, 6}));
  EXPECT_EQ(Region({Band{{}, 0, 5}}).bounding_box(), std::nullopt);
}

TEST(BandRegion, CombineSpansFollowsTheTruthTable) {
  std::vector<Span> a{{0, 10}, {20, 30}};
  std::vector<Span> b{{5, 25}};
  // The flags pick the pieces kept: in a only, in both, in b only. All three give the union and
  // the middle one alone the intersection; the first alone gives a minus b, first and last the
  // symmetric difference, and the last alone b minus a, here 10..20.
  EXPECT_EQ(combine_spans(a, b, {true, true, true}), (std::vector<Span>{{0, 30}}));
  EXPECT_EQ(combine_spans(a, b, {false, true, false}), (std::vector<Span>{{5, 10}, {20, 25}}));
  EXPECT_EQ(combine_spans(a, b, {true, false, false}), (std::vector<Span>{{0, 5}, {25, 30}}));
  EXPECT_EQ(combine_spans(a, b, {true, false, true}),
            (std::vector<Span>{{0, 5}, {10, 20}, {25, 30}}));
  EXPECT_EQ(combine_spans(a, b, {false, false, true}), (std::vector<Span>{{10, 20}}));
}

// The union of random rectangles covers exactly the pixels of a naive grid, and keeps the band
// invariants: sorted disjoint non-touching spans, sorted bands, no mergeable neighbours.
TEST(BandRegion, RandomUnionsMatchAPixelGrid) {
  std::mt19937 rng(12345);
  constexpr int kSize = 64;
  for (int round = 0; round < 300; ++round) {
    std::vector<bool> grid(kSize * kSize, false);
    Region region;
    int count = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      // Coordinates run from 0 to 64 inclusive and are drawn independently, so some rectangles are
      // reversed or empty; the grid loops then paint nothing, as from_rect must.
      auto pick = [&] { return static_cast<std::int32_t>(rng() % (kSize + 1)); };
      Rect r{pick(), pick(), pick(), pick()};
      for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
          grid[y * kSize + x] = true;
      region = Region::union_(std::move(region), Region::from_rect(r));
    }
    std::vector<bool> covered(kSize * kSize, false);
    const Band* previous = nullptr;
    for (const Band& band : region.bands()) {
      ASSERT_LT(band.y0, band.y1);
      ASSERT_FALSE(band.spans.empty());
      if (previous) {
        ASSERT_LE(previous->y1, band.y0);
        // Touching bands with equal spans should have been merged into one.
        ASSERT_FALSE(previous->y1 == band.y0 && previous->spans == band.spans);
      }
      for (std::size_t s = 0; s < band.spans.size(); ++s) {
        ASSERT_LT(band.spans[s].start, band.spans[s].end);
        if (s > 0) {
          // Spans must not even touch, because an end equal to the next start would be mergeable.
          ASSERT_LT(band.spans[s - 1].end, band.spans[s].start);
        }
        for (int y = band.y0; y < band.y1; ++y)
          for (int x = band.spans[s].start; x < band.spans[s].end; ++x)
            covered[y * kSize + x] = true;
      }
      previous = &band;
    }
    ASSERT_EQ(covered, grid) << "round " << round;
  }
}

}  // namespace
}  // namespace kestrano::geometry
