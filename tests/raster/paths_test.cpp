#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "raster/paths/builder.h"
#include "raster/paths/circle.h"
#include "test_util.h"

namespace kestrano::raster {
namespace {

using testing::close;
using testing::fx;
using testing::line;
using testing::move;

TEST(PathBuilder, ZeroLengthFirstSegmentSurvivesUntilReplaced) {
  PathBuilder b(Fixed{0}, Fixed{0});
  EXPECT_EQ(b.commands(), (Path{move(fx(0, 0))}));
  b.line_to(fx(0, 0));
  EXPECT_EQ(b.commands(), (Path{move(fx(0, 0)), line(fx(0, 0))}));
  EXPECT_EQ(b.count(), 1u);
  b.line_to(fx(256, 0));
  EXPECT_EQ(b.commands(), (Path{move(fx(0, 0)), line(fx(256, 0))}));
  EXPECT_EQ(b.count(), 1u);
  b.line_to(fx(256, 0));  // a repeated point adds nothing
  EXPECT_EQ(b.commands(), (Path{move(fx(0, 0)), line(fx(256, 0))}));
  b.line_to(fx(256, 256));
  b.line_to(fx(0, 0));  // back at the start, but not the first segment: kept
  EXPECT_EQ(b.commands(),
            (Path{move(fx(0, 0)), line(fx(256, 0)), line(fx(256, 256)), line(fx(0, 0))}));
  EXPECT_EQ(b.count(), 3u);
}

TEST(PathBuilder, MovesNeverFollowEachOther) {
  PathBuilder b(Fixed{0}, Fixed{0});
  b.move_to(fx(5, 5));
  b.move_to(fx(7, 7));
  EXPECT_EQ(b.commands(), (Path{move(fx(7, 7))}));
  EXPECT_EQ(b.start(), fx(7, 7));
  b.move_to(fx(7, 7));  // the current point: nothing at all
  EXPECT_EQ(b.commands(), (Path{move(fx(7, 7))}));

  b.line_to(fx(9, 9));
  b.move_to(fx(1, 1));
  EXPECT_EQ(b.commands(), (Path{move(fx(7, 7)), line(fx(9, 9)), move(fx(1, 1))}));
  EXPECT_EQ(b.count(), 0u);
}

TEST(PathBuilder, CloseNeedsASegmentAndReturnsToTheStart) {
  PathBuilder b(Fixed{0}, Fixed{0});
  b.close();  // no segment: nothing appended
  EXPECT_EQ(b.commands(), (Path{move(fx(0, 0))}));

  b.line_to(fx(256, 0));
  b.line_to(fx(256, 256));
  b.close();
  const Path closed{move(fx(0, 0)), line(fx(256, 0)), line(fx(256, 256)), close()};
  ASSERT_EQ(b.commands().size(), 4u);
  EXPECT_EQ(b.commands().back().kind, CommandKind::Close);
  EXPECT_EQ(b.current(), fx(0, 0));
  EXPECT_EQ(b.count(), 0u);
  b.move_to(fx(0, 0));  // the current point is the start again
  b.close();            // and there is no segment to close
  EXPECT_EQ(b.commands().size(), closed.size());
}

TEST(PathBuilder, IntoPathHandsTheCommandsOver) {
  PathBuilder b(fx(1, 2));
  b.line_to(fx(3, 4));
  const Path path = std::move(b).into_path();
  EXPECT_EQ(path, (Path{move(fx(1, 2)), line(fx(3, 4))}));
}

TEST(Circle, CornerCountFollowsTheRoundedRadius) {
  struct Case {
    double radius;
    std::size_t corners;  // before any collapse
  } cases[] = {{0.5, 10}, {1.49, 10}, {2.5, 30}, {13.333, 130}, {93.0, 930}};
  for (const auto& c : cases) {
    const auto path = circle(testing::px(500, 500), c.radius);
    ASSERT_TRUE(path.has_value()) << c.radius;
    // MoveTo, corners - 1 LineTo and Close; a large circle has no corners that collapse.
    if (c.radius > 10) {
      EXPECT_EQ(path->size(), c.corners + 1) << c.radius;
    }
    EXPECT_LE(path->size(), c.corners + 1) << c.radius;
    EXPECT_EQ(path->front().kind, CommandKind::MoveTo);
    EXPECT_EQ(path->back().kind, CommandKind::Close);
    for (std::size_t i = 1; i + 1 < path->size(); ++i)
      EXPECT_EQ((*path)[i].kind, CommandKind::LineTo);
  }
}

TEST(Circle, StartsRightOfTheCentreAndRunsClockwiseOnScreen) {
  const auto path = circle(testing::px(100, 100), 10.0);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ((*path)[0].point(), testing::px(110, 100));
  // The second corner is below the first on the screen (y grows downward).
  EXPECT_GT((*path)[1].y.value, (*path)[0].y.value);
  const double angle = 2 * std::numbers::pi * 25 / 100;
  EXPECT_EQ((*path)[25].point(),
            testing::px(100 + 10 * std::cos(angle), 100 + 10 * std::sin(angle)));
  for (std::size_t i = 0; i + 1 < path->size(); ++i) {
    const double dx = (*path)[i].x.to_f64() - 100;
    const double dy = (*path)[i].y.to_f64() - 100;
    EXPECT_NEAR(std::hypot(dx, dy), 10.0, 0.003);
  }
}

TEST(Circle, WithoutCornersThereIsNoPath) {
  for (double radius : {0.0, 0.49, -3.0, std::nan(""), -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(circle(testing::px(10, 10), radius).has_value()) << radius;
  }
}

TEST(Circle, HugeRadiusIsBoundedInsteadOfExhaustingMemory) {
  // 10 * round(radius) would be two million corners; the bound keeps the polygon within a few
  // hundredths of a pixel of the circle at this size.
  const auto path = circle(testing::px(0, 0), 200000.0);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->size(), kMaxCirclePoints + 1);
  const auto far = circle(testing::px(0, 0), 1e300);
  ASSERT_TRUE(far.has_value());
  EXPECT_LE(far->size(), kMaxCirclePoints + 1);
}

}  // namespace
}  // namespace kestrano::raster
