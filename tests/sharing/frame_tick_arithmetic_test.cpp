// The frame tick's arithmetic: the frame geometry of a captured rectangle and the cursor position
// in the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "sharing/frame_tick.h"

namespace kestrano::sharing {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(FrameTickArithmetic, RoundingSaturatesAndSumsWrap) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::int32_t expected;
  };
  for (const Case& c :
       {Case{0.5, 1}, Case{-0.5, -1}, Case{2.5, 3}, Case{-2.4999, -2}, Case{2147483646.6, kMax},
        Case{2147483647.0, kMax}, Case{1e300, kMax}, Case{-2147483648.4, kMin}, Case{-1e300, kMin},
        Case{inf, kMax}, Case{-inf, kMin}, Case{std::nan(""), 0}})
    EXPECT_EQ(round_saturating_i32(c.value), c.expected) << c.value;

  EXPECT_EQ(wrapping_add_i32(kMax, 1), kMin);
  EXPECT_EQ(wrapping_add_i32(kMin, -1), kMax);
  EXPECT_EQ(wrapping_add_i32(-5, 3), -2);
  EXPECT_EQ(wrapping_mul_u32(100, 42949673u), 4u);  // 4294967300 mod 2^32
  EXPECT_EQ(wrapping_mul_u32(0xFFFFFFFFu, 0xFFFFFFFFu), 1u);
}

TEST(FrameTickArithmetic, GeometryOfCapturedRectangles) {
  struct Case {
    std::uint32_t width, height;
    geometry::Rect rect;
    FrameGeometry expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : {
           Case{1920, 1080, {0, 1920, 0, 1080}, {1.0, 1.0, 0, 0, 1920, 1080}},
           Case{1920, 1080, {-1920, 0, 0, 1080}, {1.0, 1.0, 1920, 0, 1920, 1080}},
           Case{960, 540, {100, 2020, 200, 1280}, {0.5, 0.5, -50, -100, 960, 540}},
           // An empty extent: an infinite scale, 0 for a zero edge (NaN), the limit otherwise.
           Case{10, 10, {0, 0, 7, 7}, {inf, inf, 0, kMin, 10, 10}},
           // Extents beyond 32 bits wrap: INT_MAX - INT_MIN is -1.
           Case{4, 2, {kMin, kMax, -3, -1}, {-4.0, 1.0, kMin, 3, 4, 2}},
       }) {
    const FrameGeometry geometry = frame_geometry_of(c.width, c.height, c.rect);
    EXPECT_EQ(geometry, c.expected) << c.rect.x0 << ".." << c.rect.x1;
  }
}

TEST(FrameTickArithmetic, CursorPositionInsideTheFrameOnly) {
  const FrameGeometry left_monitor{1.0, 1.0, 800, 0, 800, 600};
  const FrameGeometry half{0.5, 0.5, -50, -100, 960, 540};
  struct Case {
    FrameGeometry geometry;
    POINT cursor;
    std::optional<POINT> expected;
  };
  for (const Case& c : {
           Case{left_monitor, {-300, 250}, POINT{500, 250}},
           Case{left_monitor, {-800, 0}, POINT{0, 0}},
           Case{left_monitor, {-1, 599}, POINT{799, 599}},
           Case{left_monitor, {0, 10}, std::nullopt},      // right of it
           Case{left_monitor, {-801, 10}, std::nullopt},   // left of it: negative
           Case{left_monitor, {-400, -1}, std::nullopt},   // above it
           Case{left_monitor, {-400, 600}, std::nullopt},  // below it
           Case{half, {101, 201}, POINT{1, 1}},            // 50.5 and 100.5 round up
           Case{half, {2018, 1278}, POINT{959, 539}},
           Case{half, {2019, 1279}, std::nullopt},  // 1009.5 rounds onto the edge: outside
           Case{{1.0, 1.0, kMax, 0, 100, 100}, {kMax, 5}, std::nullopt},  // wraps to -2
       }) {
    const auto at = cursor_position_in_frame(c.geometry, c.cursor);
    ASSERT_EQ(at.has_value(), c.expected.has_value()) << c.cursor.x << "," << c.cursor.y;
    if (at) {
      EXPECT_EQ(at->x, c.expected->x);
      EXPECT_EQ(at->y, c.expected->y);
    }
  }
}

}  // namespace
}  // namespace kestrano::sharing
