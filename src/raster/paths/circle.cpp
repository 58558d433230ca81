#include "raster/paths/circle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "raster/paths/builder.h"

namespace kestrano::raster {
namespace {

constexpr double kFullTurn = 2.0 * std::numbers::pi;

// A coordinate too close to a rounding boundary of Fixed to be taken from the angle sums (no Fixed
// of a circle inside the range below 2^30 has this value).
constexpr std::int32_t kUnsure = std::numeric_limits<std::int32_t>::min();

// Corner k of n as defined: the angle k * 2 pi / n, its cosine and sine from the library, scaled
// by the radius around the centre.
struct Corners {
  double cx;
  double cy;
  double radius;
  std::uint64_t n;

  double angle(std::uint64_t k) const {
    return static_cast<double>(k) * kFullTurn / static_cast<double>(n);
  }
  Point direct(std::uint64_t k) const {
    const double a = angle(k);
    return Point::from_f64(cx + radius * std::cos(a), cy + radius * std::sin(a));
  }
};

// The Fixed of `v` (|v| * 256 below 2^30) when v lies more than `margin` (in 1/256 pixel) from
// every rounding boundary, so that any value within the margin converts to the same Fixed, and
// kUnsure otherwise. Away from the boundaries every rounding agrees with that of Fixed::from_f64;
// adding and removing 1.5 * 2^52 rounds to the nearest integer without a branch, so that the loops
// over many values can be vectorised.
inline std::int32_t fixed_or_unsure(double v, double margin) {
  constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
  const double scaled = v * 256.0;
  const double nearest = (scaled + kRound) - kRound;
  // Exact: scaled and nearest lie within 0.5 of each other.
  const double rest = scaled - nearest;
  const auto value = static_cast<std::int32_t>(nearest);
  return std::abs(rest) < 0.5 - margin ? value : kUnsure;
}

}  // namespace

namespace detail {

std::optional<Path> circle(Point centre, double radius, double extra_margin) {
  const double rounded = std::round(radius);
  if (!(rounded > 0.0))
    return std::nullopt;  // negative, NaN or below 0.5
  const auto n =
      static_cast<std::uint64_t>(std::min(rounded * 10.0, static_cast<double>(kMaxCirclePoints)));
  const Corners corners{centre.x.to_f64(), centre.y.to_f64(), radius, n};

  const double reach = std::max(std::abs(corners.cx), std::abs(corners.cy)) + radius;
  if (!(reach * 256.0 < 1073741824.0)) {
    // Coordinates near the limits of the 24.8 range (or an infinite radius): every corner from
    // the library's sine and cosine.
    PathBuilder builder(corners.direct(0));
    builder.reserve(n + 1);
    for (std::uint64_t k = 1; k < n; ++k)
      builder.line_to(corners.direct(k));
    builder.close();
    return std::move(builder).into_path();
  }

  // Calling sine and cosine for every corner is most of the cost of a circle. Instead the
  // polygon's symmetry gives the corners of the lower half from those of the upper one: corner
  // n - k has the cosine of corner k and the negated sine, and corner n / 2 - k (n is always even)
  // has the negated cosine and the same sine. So only corners 0 .. n / 4 need a cosine and a sine,
  // and for those the angle j = i * b + m is split and the values follow from those of i * b and m
  // by the angle sum formulas, which takes about 2 * sqrt(n / 4) library calls.
  //
  // The library's values lie within a few units in the last place of the true ones, and the
  // angle of a mirrored corner, rounded to a double, within one unit of the exact mirror angle;
  // so every value used lies within 2e-14 of the library's value for the corner's own angle. Well
  // beyond that (1e-13 for the unit circle, with the roundings of the scaling and the addition on
  // top) the margin below holds. Only a coordinate that lands that close to a rounding boundary of
  // Fixed could convert differently, and only such a coordinate is computed from the library for
  // its own corner. So every corner is exactly the one the definition gives, at a fraction of the
  // cost.
  const double margin = 256.0 * (reach * 1e-12) + extra_margin;
  // The corners 0 .. last, up to a quarter turn, give all others.
  static_assert(kMaxCirclePoints % 2 == 0, "n is 10 * round(radius) or this bound: always even");
  const std::uint64_t last = n / 4;
  const std::uint64_t count = last + 1;
  const auto block =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::sqrt(static_cast<double>(count))));
  std::vector<double> step_cos(block);
  std::vector<double> step_sin(block);
  for (std::uint64_t m = 0; m < block; ++m) {
    const double a = corners.angle(m);
    step_cos[m] = std::cos(a);
    step_sin[m] = std::sin(a);
  }

  // For corner j of the first part: the Fixed of cx + r cos, cx - r cos, cy + r sin and cy - r sin,
  // each kUnsure when it lies within the margin of a rounding boundary.
  std::vector<std::int32_t> coordinates(4 * count);
  std::int32_t* const x_plus = coordinates.data();
  std::int32_t* const x_minus = x_plus + count;
  std::int32_t* const y_plus = x_minus + count;
  std::int32_t* const y_minus = y_plus + count;
  for (std::uint64_t base = 0; base < count; base += block) {
    const double a = corners.angle(base);
    const double cb = std::cos(a);
    const double sb = std::sin(a);
    const std::uint64_t end = std::min(block, count - base);
    for (std::uint64_t m = 0; m < end; ++m) {
      const double c = radius * (cb * step_cos[m] - sb * step_sin[m]);
      const double s = radius * (sb * step_cos[m] + cb * step_sin[m]);
      x_plus[base + m] = fixed_or_unsure(corners.cx + c, margin);
      x_minus[base + m] = fixed_or_unsure(corners.cx - c, margin);
      y_plus[base + m] = fixed_or_unsure(corners.cy + s, margin);
      y_minus[base + m] = fixed_or_unsure(corners.cy - s, margin);
    }
  }

  // The corners in order, part by part; a coordinate left unsure comes from the library for its
  // own corner.
  const auto point = [&](std::uint64_t k, std::int32_t x, std::int32_t y) {
    if (x == kUnsure || y == kUnsure) [[unlikely]] {
      const Point exact = corners.direct(k);
      x = x == kUnsure ? exact.x.value : x;
      y = y == kUnsure ? exact.y.value : y;
    }
    return Point{Fixed{x}, Fixed{y}};
  };
  PathBuilder builder(point(0, x_plus[0], y_plus[0]));
  builder.reserve(n + 1);
  const auto add = [&](std::uint64_t k, std::int32_t x, std::int32_t y) {
    builder.line_to(point(k, x, y));
  };
  const std::uint64_t half = n / 2;
  for (std::uint64_t k = 1; k <= last; ++k)
    add(k, x_plus[k], y_plus[k]);
  // The left quarter of the upper half mirrors the right one, and the lower half the upper one.
  for (std::uint64_t k = last + 1; k <= half; ++k)
    add(k, x_minus[half - k], y_plus[half - k]);
  for (std::uint64_t k = half + 1; k < n - last; ++k)
    add(k, x_minus[k - half], y_minus[k - half]);
  for (std::uint64_t k = n - last; k < n; ++k)
    add(k, x_plus[n - k], y_minus[n - k]);
  builder.close();
  return std::move(builder).into_path();
}

}  // namespace detail

std::optional<Path> circle(Point centre, double radius) {
  return detail::circle(centre, radius, 0.0);
}

}  // namespace kestrano::raster
