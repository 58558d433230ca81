// Checks the rasteriser against Cairo, an independent implementation, on the shapes the overlay
// draws: filled circles (the marker cursor), strokes with round caps and joins (marker and
// rectangle tools) and rectangles.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "raster/paths/builder.h"
#include "raster/paths/circle.h"
#include "raster/stroke/stroke.h"
#include "test_util.h"

namespace kestrano::raster {
namespace {

using Points = std::vector<std::pair<double, double>>;

constexpr std::uint32_t kSize = 260;

// Cairo's coverage of every pixel: an A8 surface painted with an opaque source.
std::vector<std::uint8_t> cairo_coverage(const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<std::uint8_t> out(std::size_t{kSize} * kSize);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x)
      out[y * kSize + x] = data[y * stride + x];
  }
  cairo_surface_destroy(surface);
  return out;
}

std::vector<std::uint8_t> our_coverage(const Path& path) {
  const auto image = testing::render(path, kSize, kSize);
  std::vector<std::uint8_t> out(std::size_t{kSize} * kSize);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x)
      out[y * kSize + x] = image.alpha(x, y);
  }
  return out;
}

void cairo_path(cairo_t* cr, const Path& path);

// Pixels where the outline overlaps itself at an edge: Cairo's even-odd and non-zero fills of our
// outline disagree there and the pixel is not fully covered. The scan conversion sums the signed
// areas of the edges inside a pixel and takes the absolute value, saturated at one pixel; that is
// the pixel's non-zero coverage only while the winding number inside the pixel stays within 0 and
// +1 (or 0 and -1). Where a part of winding 2 meets a part of winding 0 in one pixel (two caps on
// top of each other, a loop of an inner join) the sum counts the doubled part twice, so these
// pixels come out darker than the exact coverage, by up to half of a pixel, by design.
std::vector<bool> overlap_edge_pixels(const Path& outline) {
  const auto fill = [&](cairo_fill_rule_t rule) {
    return cairo_coverage([&](cairo_t* cr) {
      cairo_path(cr, outline);
      cairo_set_fill_rule(cr, rule);
      cairo_fill(cr);
    });
  };
  const auto non_zero = fill(CAIRO_FILL_RULE_WINDING);
  const auto even_odd = fill(CAIRO_FILL_RULE_EVEN_ODD);
  std::vector<bool> mask(non_zero.size());
  for (std::size_t i = 0; i < mask.size(); ++i) {
    mask[i] = non_zero[i] != even_odd[i] && non_zero[i] < 255;
  }
  return mask;
}

struct Comparison {
  double ours = 0;
  double theirs = 0;
  int max_difference = 0;   // over the pixels outside the mask
  std::size_t masked = 0;   // pixels left out of the per-pixel bound
  std::size_t covered = 0;  // pixels Cairo covers at all
};

Comparison compare(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& theirs,
                   const std::vector<bool>& mask = {}) {
  Comparison c;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    c.ours += ours[i];
    c.theirs += theirs[i];
    c.covered += theirs[i] != 0;
    if (!mask.empty() && mask[i]) {
      ++c.masked;
      continue;
    }
    c.max_difference = std::max(c.max_difference, std::abs(int{ours[i]} - int{theirs[i]}));
  }
  return c;
}

// The bounds every comparison is held to: total coverage within 1 %, every pixel outside the
// overlap edges within `tolerance`, and overlap edges under 2 % of the covered pixels (so that the
// exemption cannot hide a wrong shape).
void expect_agreement(const Comparison& c, int tolerance) {
  EXPECT_NEAR(c.ours / c.theirs, 1.0, 0.01);
  EXPECT_LE(c.max_difference, tolerance);
  EXPECT_LE(static_cast<double>(c.masked), 0.02 * static_cast<double>(c.covered));
}

Path path_of(const Points& points) {
  PathBuilder builder(testing::px(points[0].first, points[0].second));
  for (const auto& [x, y] : points)
    builder.line_to(testing::px(x, y));
  return std::move(builder).into_path();
}

void cairo_polyline(cairo_t* cr, const Points& points) {
  cairo_move_to(cr, points[0].first, points[0].second);
  for (const auto& [x, y] : points)
    cairo_line_to(cr, x, y);
}

// Our outline as a Cairo path, so that Cairo fills exactly the same polygon.
void cairo_path(cairo_t* cr, const Path& path) {
  for (const auto& c : path) {
    switch (c.kind) {
      case CommandKind::MoveTo:
        cairo_move_to(cr, c.x.to_f64(), c.y.to_f64());
        break;
      case CommandKind::LineTo:
        cairo_line_to(cr, c.x.to_f64(), c.y.to_f64());
        break;
      case CommandKind::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

Points zigzag() {  // sharp turns, about 165 degrees
  return {{20, 20}, {230, 45}, {25, 75}, {235, 105}, {30, 135}, {240, 165}};
}

Points shallow_arc() {  // 40 segments turning 3 degrees each
  Points points;
  for (int k = 0; k <= 40; ++k) {
    const double a = (200 + 3.0 * k) * std::numbers::pi / 180;
    points.push_back({130 + 180 * std::cos(a) + 60, 200 + 180 * std::sin(a) + 30});
  }
  return points;
}

Points wiggle() {  // a free-hand marker line with uneven steps and turns
  Points points;
  for (int k = 0; k < 60; ++k) {
    const double t = k / 59.0;
    points.push_back(
        {30 + 200 * t + 7 * std::sin(k * 1.7), 130 + 80 * std::sin(t * 9) + 5 * std::cos(k * 2.3)});
  }
  return points;
}

Points right_angles() {
  return {{40, 40}, {200, 40}, {200, 200}, {60, 200}, {60, 90.5}};
}

Points hairpin() {
  return {{40, 100}, {220, 102}, {45, 110}, {46.5, 111}, {220, 130}};
}

// The rectangle tool's outline: five points, the last one back at the first, stroked open.
Points rectangle_outline() {
  return {{210.5, 200.25}, {50, 200.25}, {50, 60.75}, {210.5, 60.75}, {210.5, 200.25}};
}

// Repeated points, which the builder merges.
Points repeated() {
  return {{30, 30}, {30, 30}, {120, 80}, {120, 80}, {120, 80}, {230, 40}, {230, 40}};
}

struct StrokeCase {
  const char* name;
  Points (*points)();
};

constexpr StrokeCase kStrokes[] = {
    {"zigzag", zigzag},     {"shallow_arc", shallow_arc},
    {"wiggle", wiggle},     {"right_angles", right_angles},
    {"hairpin", hairpin},   {"rectangle", rectangle_outline},
    {"repeated", repeated},
};

constexpr double kWidths[] = {1, 2, 5, 10, 26.67, 40};

// Scan conversion alone: Cairo fills the very polygon we fill. Cairo samples coverage on 15 or
// more sub-rows per pixel row where an edge starts or ends inside the row and computes the exact
// area only for edges that cross the whole row, so a pixel can differ by up to 1/15 of full
// coverage (17 of 255) where a vertex lies; 2 more allow for both sides' rounding to 8 bits.
constexpr int kScanTolerance = 19;

TEST(CairoReference, ScanConversionOfTheSameOutline) {
  for (const auto& shape : kStrokes) {
    for (double width : kWidths) {
      const Path outline = stroke(path_of(shape.points()), StrokeOptions{width / 2, 1.0});
      SCOPED_TRACE(std::string(shape.name) + " width " + std::to_string(width));
      expect_agreement(compare(our_coverage(outline), cairo_coverage([&](cairo_t* cr) {
                                 cairo_path(cr, outline);
                                 cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                                 cairo_fill(cr);
                               }),
                               overlap_edge_pixels(outline)),
                       kScanTolerance);
    }
  }
}

// Whole strokes: Cairo strokes the polyline itself with round caps and joins. Both flatten the
// arcs of caps and joins into inscribed polygons, ours within 0.125 pixels of the true circle
// (Cairo's tolerance is set to 0.01), so along an arc the two boundaries may be up to 0.135 pixels
// apart; a pixel there differs by at most 0.135 * 255 = 35 from the geometry plus the sampling
// tolerance above: 54.
constexpr int kStrokeTolerance = 54;

TEST(CairoReference, StrokesWithRoundCapsAndJoins) {
  for (const auto& shape : kStrokes) {
    for (double width : kWidths) {
      const Points points = shape.points();
      const Path outline = stroke(path_of(points), StrokeOptions{width / 2, 1.0});
      SCOPED_TRACE(std::string(shape.name) + " width " + std::to_string(width));
      expect_agreement(compare(our_coverage(outline), cairo_coverage([&](cairo_t* cr) {
                                 cairo_set_tolerance(cr, 0.01);
                                 cairo_set_line_width(cr, width);
                                 cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                                 cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                                 cairo_polyline(cr, points);
                                 cairo_stroke(cr);
                               }),
                               overlap_edge_pixels(outline)),
                       kStrokeTolerance);
    }
  }
}

TEST(CairoReference, ZeroLengthStrokesDrawNothing) {
  // A single point is never painted (a press without movement leaves no mark). Cairo paints a
  // dot for it with round caps, so the reference is Cairo's butt cap, which draws nothing either.
  for (double width : kWidths) {
    const Points point{{100.5, 100.5}, {100.5, 100.5}};
    const auto ours = our_coverage(stroke(path_of(point), StrokeOptions{width / 2, 1.0}));
    const auto theirs = cairo_coverage([&](cairo_t* cr) {
      cairo_set_line_width(cr, width);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      cairo_polyline(cr, point);
      cairo_stroke(cr);
    });
    EXPECT_EQ(compare(ours, theirs).ours, 0) << width;
    EXPECT_EQ(compare(ours, theirs).theirs, 0) << width;
  }
}

// Circles: ours is a polygon of n = 10 * round(r) corners on the circle. It lies inside the true
// circle by at most r * (1 - cos(pi / n)), under 0.05 pixels for every radius from 1 up; with
// Cairo's tolerance 0.01, a pixel differs by at most 0.06 * 255 = 16 from the geometry plus the
// sampling tolerance: 35. Its area is the fraction n / (2 pi) * sin(2 pi / n) of the circle's
// (0.935 for the 10 corners of radius 1, above 0.999 from radius 8 up), so the total coverage is
// held to that fraction of Cairo's.
constexpr int kCircleTolerance = 35;

TEST(CairoReference, FilledCircles) {
  for (double radius : {1.0, 3.0, 7.5, 13.33, 40.0, 93.0, 125.0}) {
    const double cx = 130.3, cy = 129.7;
    const auto path = circle(testing::px(cx, cy), radius);
    ASSERT_TRUE(path.has_value());
    const double n = 10 * std::round(radius);
    const double polygon_share = n / (2 * std::numbers::pi) * std::sin(2 * std::numbers::pi / n);
    SCOPED_TRACE("radius " + std::to_string(radius));
    auto c = compare(our_coverage(*path), cairo_coverage([&](cairo_t* cr) {
                       cairo_set_tolerance(cr, 0.01);
                       cairo_arc(cr, cx, cy, radius, 0, 2 * std::numbers::pi);
                       cairo_fill(cr);
                     }));
    c.theirs *= polygon_share;
    expect_agreement(c, kCircleTolerance);
  }
}

TEST(CairoReference, FilledRectangles) {
  struct Case {
    double x0, y0, x1, y1;
  } cases[] = {{10, 10, 250, 250},
               {10.25, 20.5, 200.75, 30.125},
               {100.5, 3.3, 104.2, 250.9},
               {-20, -20, 40.5, 40.5}};
  for (const auto& r : cases) {
    const Points corners{{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
    // Rectangles have no curves: both fill the same polygon, so only sampling differs.
    SCOPED_TRACE(std::to_string(r.x0) + "," + std::to_string(r.y0));
    expect_agreement(compare(our_coverage(path_of(corners)), cairo_coverage([&](cairo_t* cr) {
                               cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
                               cairo_fill(cr);
                             })),
                     kScanTolerance);
  }
}

}  // namespace
}  // namespace kestrano::raster
