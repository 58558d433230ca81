#include "raster/paths/circle.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "raster/paths/builder.h"

namespace kestrano::raster {
namespace {

constexpr double kFullTurn = 2.0 * std::numbers::pi;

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

// The Fixed of `v` (|v| * 256 below 2^31) when v lies more than `margin` (in 1/256 pixel) from
// every rounding boundary, so that any value within the margin converts to the same Fixed; none
// otherwise. The rounding is that of Fixed::from_f64 without its saturation.
inline std::optional<Fixed> fixed_if_clear(double v, double margin) {
  const double scaled = v * 256.0;
  auto whole = static_cast<std::int64_t>(scaled);
  const double rest = scaled - static_cast<double>(whole);
  if (std::abs(std::abs(rest) - 0.5) <= margin)
    return std::nullopt;
  whole += static_cast<int>(rest >= 0.5) - static_cast<int>(rest <= -0.5);
  return Fixed{static_cast<std::int32_t>(whole)};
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

  // Calling sine and cosine for every corner is most of the cost of a circle. Instead the angle
  // k = j * b + m is split and its cosine and sine follow from those of j * b and m by the angle
  // sum formulas, which takes about 2 * sqrt(n) library calls. The library's values lie within a
  // few units in the last place of the true ones, so the sums lie within 2e-14 of the library's
  // value for angle k; well beyond that (1e-13 for the unit circle, with the roundings of the
  // scaling and the addition on top) the margin below holds. Only a coordinate that lands that
  // close to a rounding boundary of Fixed could convert differently, and only such a coordinate
  // is computed from the library directly. So every corner is exactly the one the definition
  // gives, at a fraction of the cost.
  const double margin = 256.0 * (reach * 1e-12) + extra_margin;
  const auto block =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n))));
  std::vector<std::pair<double, double>> steps(block);
  for (std::uint64_t m = 0; m < block; ++m) {
    const double a = corners.angle(m);
    steps[m] = {std::cos(a), std::sin(a)};
  }

  std::optional<PathBuilder> builder;
  for (std::uint64_t base = 0; base < n; base += block) {
    const double a = corners.angle(base);
    const double cb = std::cos(a);
    const double sb = std::sin(a);
    const std::uint64_t count = std::min(block, n - base);
    for (std::uint64_t m = 0; m < count; ++m) {
      const auto [cm, sm] = steps[m];
      const double c = cb * cm - sb * sm;
      const double s = sb * cm + cb * sm;
      const std::uint64_t k = base + m;
      auto x = fixed_if_clear(corners.cx + radius * c, margin);
      auto y = fixed_if_clear(corners.cy + radius * s, margin);
      if (!x || !y) {
        const Point exact = corners.direct(k);
        x = x.value_or(exact.x);
        y = y.value_or(exact.y);
      }
      if (!builder) {
        builder.emplace(*x, *y);
        builder->reserve(n + 1);
      } else {
        builder->line_to(*x, *y);
      }
    }
  }
  builder->close();
  return std::move(*builder).into_path();
}

}  // namespace detail

std::optional<Path> circle(Point centre, double radius) {
  return detail::circle(centre, radius, 0.0);
}

}  // namespace kestrano::raster
