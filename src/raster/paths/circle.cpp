#include "raster/paths/circle.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "raster/paths/builder.h"

namespace kestrano::raster {

std::optional<Path> circle(Point centre, double radius) {
  const double rounded = std::round(radius);
  if (!(rounded > 0.0))
    return std::nullopt;  // negative, NaN or below 0.5
  const auto n =
      static_cast<std::uint64_t>(std::min(rounded * 10.0, static_cast<double>(kMaxCirclePoints)));
  const double cx = centre.x.to_f64();
  const double cy = centre.y.to_f64();
  const double full_turn = 2.0 * std::numbers::pi;
  // n is even, so the corners of the second half turn mirror those of the first:
  // cos(2 pi (n - k) / n) = cos(2 pi k / n) and sin(2 pi (n - k) / n) = -sin(2 pi k / n).
  // Mirroring halves the calls of sin and cos and keeps the polygon exactly symmetric.
  const std::uint64_t half = n / 2;
  std::vector<std::pair<double, double>> unit(half + 1);
  for (std::uint64_t k = 0; k <= half; ++k) {
    const double angle = static_cast<double>(k) * full_turn / static_cast<double>(n);
    unit[k] = {std::cos(angle), std::sin(angle)};
  }
  auto corner = [&](std::uint64_t k) {
    const auto [c, s] = k <= half ? unit[k] : std::pair{unit[n - k].first, -unit[n - k].second};
    return Point::from_f64(cx + radius * c, cy + radius * s);
  };
  PathBuilder builder(corner(0));
  builder.reserve(n + 1);
  for (std::uint64_t k = 1; k < n; ++k)
    builder.line_to(corner(k));
  builder.close();
  return std::move(builder).into_path();
}

}  // namespace kestrano::raster
