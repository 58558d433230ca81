/*
 * Tests the 24.8 fixed-point type, which holds 256 units per pixel. from_f64 and from_int scale by
 * 256, rounding halves away from zero and saturating to the int32 range. pixel() floors to a whole
 * pixel, and to_f64 divides back exactly.
 */
#include "raster/fixed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrano::raster {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(Fixed, FromFloatRoundsHalvesAwayAndSaturates) {
  struct Case {
    double v;
    std::int32_t expected;
  } cases[] = {
      {0.0, 0},
      {1.0, 256},
      {0.5 / 256, 1},
      {-0.5 / 256, -1},
      {0.49 / 256, 0},
      {-1.5 / 256, -2},
      {13.3333, 3413},
      {std::nan(""), kMax},
      {1e10, kMax},
      {-1e10, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {8388607.99609375, kMax},  // exactly 2147483647 units
      {-8388608.0, kMin},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Fixed::from_f64(c.v).value, c.expected) << c.v;
}

// 8388607 * 256 = 2147483392 still fits, but 8388608 * 256 would be 2^31, one past kMax, so it
// saturates.
TEST(Fixed, FromPixelSaturates) {
  struct Case {
    std::int32_t n;
    std::int32_t expected;
  } cases[] = {
      {0, 0},       {1, 256},         {-1, -256},       {8388607, 2147483392}, {8388608, kMax},
      {kMax, kMax}, {-8388608, kMin}, {-8388609, kMin}, {kMin, kMin},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Fixed::from_int(c.n).value, c.expected) << c.n;
}

// pixel() floors rather than truncates: -1 unit lies in pixel -1, and -257 units (-1.004 px) lies
// in pixel -2.
TEST(Fixed, PixelIndexRoundsDownAndToFloatIsExact) {
  EXPECT_EQ(Fixed{-1}.pixel(), -1);
  EXPECT_EQ(Fixed{-256}.pixel(), -1);
  EXPECT_EQ(Fixed{-257}.pixel(), -2);
  EXPECT_EQ(Fixed{255}.pixel(), 0);
  EXPECT_EQ(Fixed{256}.pixel(), 1);
  EXPECT_EQ(Fixed{kMax}.pixel(), 8388607);
  EXPECT_EQ(Fixed{kMin}.pixel(), -8388608);
  EXPECT_EQ(Fixed{1}.to_f64(), 1.0 / 256);
  EXPECT_EQ(Fixed{kMax}.to_f64(), 2147483647.0 / 256);
  EXPECT_EQ(Fixed::from_f64(Fixed{-12345}.to_f64()).value, -12345);
}

}  // namespace
}  // namespace kestrano::raster
