#include "raster/stroke/stroke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/fatal.h"
#include "test_util.h"

namespace kestrano::raster {
namespace {

using testing::closed_polygon;
using testing::polyline;
using testing::px;

constexpr StrokeOptions kHalfWidth5{5.0, 1.0};

std::vector<Point> points_of(const Path& path) {
  std::vector<Point> points;
  for (const auto& c : path) {
    if (c.has_point())
      points.push_back(c.point());
  }
  return points;
}

void expect_near(Point p, double x, double y, double tolerance = 0.01) {
  EXPECT_NEAR(p.x.to_f64(), x, tolerance);
  EXPECT_NEAR(p.y.to_f64(), y, tolerance);
}

TEST(ArcSteps, FollowTheFlatteningTolerance) {
  struct Case {
    double half_width;
    std::size_t cap_points;           // n + 1 arc points and the opposite end
    std::size_t quarter_join_points;  // n + 2 for the outer side of a right angle
  } cases[] = {{5.0, 9, 5}, {40.0 / 3, 13, 7}, {0.5, 4, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(round_cap(px(0, 0), px(10, 0), c.half_width, 1.0).size(), c.cap_points)
        << c.half_width;
    EXPECT_EQ(join(px(0, 0), px(100, 0), px(100, 100), c.half_width, 1.0).size(),
              c.quarter_join_points)
        << c.half_width;
  }
  // Degenerate widths give degenerate but bounded point lists.
  EXPECT_EQ(arc_steps(std::numbers::pi, -5.0, 1.0), 0u);
  EXPECT_EQ(arc_steps(std::numbers::pi, std::nan(""), 1.0), 0u);
  EXPECT_LE(round_cap(px(0, 0), px(10, 0), 1e30, 1.0).size(), 65538u);
}

TEST(RoundCap, IsAHalfCircleAwayFromTheNeighbour) {
  const auto cap = round_cap(px(100, 0), px(0, 0), 5.0, 1.0);
  ASSERT_EQ(cap.size(), 9u);
  expect_near(cap.front(), 100, -5);
  expect_near(cap.back(), 100, 5);
  for (const auto& p : cap) {
    EXPECT_GE(p.x.to_f64(), 100 - 0.01);
    EXPECT_NEAR(std::hypot(p.x.to_f64() - 100, p.y.to_f64()), 5.0, 0.01);
  }
}

TEST(Stroke, SingleSegmentIsOneCapsuleRing) {
  const Path outline = stroke(polyline({{0, 0}, {100, 0}}), kHalfWidth5);
  ASSERT_EQ(outline.size(), 19u);
  EXPECT_EQ(outline.back().kind, CommandKind::Close);
  const auto points = points_of(outline);
  expect_near(points[0], 100, -5);  // end cap first
  expect_near(points[8], 100, 5);   // ends on the other side
  expect_near(points[9], 0, 5);     // then the start cap
  expect_near(points[17], 0, -5);   // whose end the Close joins to the first point
  double min_x = 1e9, max_x = -1e9;
  for (const auto& p : points) {
    min_x = std::min(min_x, p.x.to_f64());
    max_x = std::max(max_x, p.x.to_f64());
  }
  EXPECT_NEAR(min_x, -5, 0.01);
  EXPECT_NEAR(max_x, 105, 0.01);
}

TEST(Stroke, SidesStayStraightUpToTheCaps) {
  // A 1-pixel line along the middle of row 10: the row is fully covered, its neighbours not at all.
  // Each cap ends exactly on the opposite side, so the sides do not taper towards the caps.
  const auto image = testing::render(
      stroke(polyline({{10, 10.5}, {110, 10.5}}), StrokeOptions{0.5, 1.0}), 120, 20);
  for (std::uint32_t x = 10; x < 110; ++x) {
    EXPECT_EQ(image.alpha(x, 10), 255) << x;
    EXPECT_EQ(image.alpha(x, 9), 0) << x;
    EXPECT_EQ(image.alpha(x, 11), 0) << x;
  }
}

TEST(Stroke, DefaultsToTenPixelsWide) {
  const Path path = polyline({{0, 0}, {100, 0}, {130, 40}});
  EXPECT_EQ(stroke(path), stroke(path, kHalfWidth5));
}

TEST(Stroke, RightAngleGetsRoundOuterAndMitredInnerJoin) {
  const auto points = points_of(stroke(polyline({{0, 0}, {100, 0}, {100, 100}}), kHalfWidth5));
  // Forward join (5), end cap (9), backward join (1), start cap (9).
  ASSERT_EQ(points.size(), 24u);
  const double forward[][2] = {
      {100, -5}, {101.91, -4.62}, {103.54, -3.54}, {104.62, -1.91}, {105, 0}};
  for (int i = 0; i < 5; ++i)
    expect_near(points[i], forward[i][0], forward[i][1]);
  expect_near(points[14], 95, 5);
}

TEST(Stroke, InnerIntersectionTooFarFromTheVertexGivesTwoPoints) {
  const auto points = points_of(stroke(polyline({{0, 0}, {100, 0}, {100, 3}}), kHalfWidth5));
  // Forward join (5), end cap (9), backward join (2: (95, 0), (100, 5)), start cap (9).
  ASSERT_EQ(points.size(), 25u);
  expect_near(points[14], 95, 0);
  expect_near(points[15], 100, 5);
}

TEST(Stroke, ClosedTriangleGivesOuterAndInnerRing) {
  const Path outline = stroke(closed_polygon({{0, 0}, {100, 0}, {100, 100}}), kHalfWidth5);
  ASSERT_EQ(outline.size(), 24u);
  EXPECT_EQ(outline[19].kind, CommandKind::Close);
  EXPECT_EQ(outline[23].kind, CommandKind::Close);
  expect_near(outline[0].point(), 100, -5);
  const double inner[][2] = {{95, 5}, {12.07, 5}, {95, 87.93}};
  for (int i = 0; i < 3; ++i)
    expect_near(outline[20 + i].point(), inner[i][0], inner[i][1]);
  // The inner ring starts a subpath of its own.
  EXPECT_EQ(outline[20].kind, CommandKind::MoveTo);
}

TEST(Stroke, CollinearPointsAndReversals) {
  // Straight on: one outline point on each side of the middle vertex.
  const auto straight = points_of(stroke(polyline({{0, 0}, {50, 0}, {100, 0}}), kHalfWidth5));
  ASSERT_EQ(straight.size(), 20u);
  expect_near(straight[0], 50, -5);
  expect_near(straight[10], 50, 5);

  // Turning back on itself: a half circle on each side, so the turn looks like a round end.
  const auto reversal =
      testing::render(stroke(polyline({{20, 20}, {120, 20}, {70, 20}}), kHalfWidth5), 140, 40);
  const auto capsule =
      testing::render(stroke(polyline({{20, 20}, {120, 20}}), kHalfWidth5), 140, 40);
  EXPECT_EQ(reversal.alpha(123, 20), 255);
  EXPECT_EQ(reversal.alpha(125, 20), 0);
  const double a = static_cast<double>(reversal.total_alpha());
  const double b = static_cast<double>(capsule.total_alpha());
  EXPECT_NEAR(a / b, 1.0, 0.01);
}

TEST(Stroke, ClosedSquareLeavesItsInsideEmpty) {
  const auto image = testing::render(
      stroke(closed_polygon({{10, 10}, {60, 10}, {60, 60}, {10, 60}}), kHalfWidth5), 80, 80);
  EXPECT_EQ(image.alpha(35, 35), 0);
  EXPECT_EQ(image.alpha(16, 35), 0);
  EXPECT_EQ(image.alpha(10, 35), 255);
  EXPECT_EQ(image.alpha(35, 60), 255);
  EXPECT_EQ(image.alpha(66, 35), 0);
}

TEST(Stroke, DegenerateInputs) {
  // A lone MoveTo comes back unchanged.
  const Path lone{PathCommand::move_to(px(3, 4))};
  EXPECT_EQ(stroke(lone), lone);

  // A single point (zero-length segment) draws nothing.
  const auto dot = testing::render(stroke(polyline({{20, 20}, {20, 20}}), kHalfWidth5), 40, 40);
  EXPECT_EQ(dot.total_alpha(), 0u);

  // A MoveTo that ends the path adds nothing.
  PathBuilder trailing(px(0, 0));
  trailing.line_to(px(100, 0));
  trailing.move_to(px(200, 200));
  EXPECT_EQ(stroke(std::move(trailing).into_path(), kHalfWidth5),
            stroke(polyline({{0, 0}, {100, 0}}), kHalfWidth5));
}

TEST(Stroke, SeveralSubpathsGiveOneRingEach) {
  PathBuilder builder(px(10, 10));
  builder.line_to(px(50, 10));
  builder.move_to(px(10, 40));
  builder.line_to(px(50, 40));
  builder.line_to(px(50, 60));
  const Path outline = stroke(std::move(builder).into_path(), kHalfWidth5);
  int moves = 0, closes = 0;
  for (const auto& c : outline) {
    moves += c.kind == CommandKind::MoveTo;
    closes += c.kind == CommandKind::Close;
  }
  EXPECT_EQ(moves, 2);
  EXPECT_EQ(closes, 2);
  const auto image = testing::render(outline, 80, 80);
  EXPECT_EQ(image.alpha(30, 10), 255);
  EXPECT_EQ(image.alpha(30, 40), 255);
  EXPECT_EQ(image.alpha(50, 55), 255);
  EXPECT_EQ(image.alpha(30, 25), 0);
}

TEST(Stroke, LineAfterCloseStartsAtTheClosedSubpathsStart) {
  PathBuilder builder(px(10, 10));
  builder.line_to(px(60, 10));
  builder.line_to(px(60, 60));
  builder.close();
  builder.line_to(px(10, 90));
  const auto image = testing::render(stroke(std::move(builder).into_path(), kHalfWidth5), 100, 100);
  EXPECT_EQ(image.alpha(10, 50), 255);  // on the open segment from the start (10, 10)
  EXPECT_EQ(image.alpha(35, 10), 255);  // on the triangle
  EXPECT_EQ(image.alpha(50, 25), 0);    // inside the triangle
}

TEST(StrokeDeathTest, BrokenInvariantsEndTheProcess) {
  using base::kFatalExitCode;
  const auto exits = ::testing::ExitedWithCode(kFatalExitCode);
  EXPECT_EXIT(stroke(Path{PathCommand::close(), PathCommand::move_to(px(0, 0))}), exits,
              "The given command cannot be converted into point");
  EXPECT_EXIT(stroke(Path{PathCommand::move_to(px(0, 0)), PathCommand::move_to(px(1, 1))}), exits,
              "Bug: trying to convert empty stroke path into path");
  EXPECT_EXIT(StrokedPath{}.close(), exits, "Bug: trying to close a path on an empty stroked path");
  EXPECT_EXIT(StrokedPath{}.add_points({}), exits, "Add empty set of points");
  StrokedPath out;
  EXPECT_EXIT(stroke_backward({}, 5.0, 1.0, out), exits, "Bug: invalid path in complete path");
  const Path no_move{PathCommand::line_to(px(0, 0)), PathCommand::line_to(px(5, 0))};
  EXPECT_EXIT(stroke_backward(no_move, 5.0, 1.0, out), exits, "Bug: unexpected end of path");
  const Path late_move{PathCommand::line_to(px(0, 0)), PathCommand::move_to(px(5, 0)),
                       PathCommand::line_to(px(9, 0))};
  EXPECT_EXIT(stroke_backward(late_move, 5.0, 1.0, out), exits,
              "assertion failed: cmds.peek\\(\\).is_none\\(\\)");
}

}  // namespace
}  // namespace kestrano::raster
