#include "raster/paths/circle.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
  auto corner = [&](std::uint64_t k) {
    const double angle = static_cast<double>(k) * full_turn / static_cast<double>(n);
    return Point::from_f64(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
  };
  PathBuilder builder(corner(0));
  for (std::uint64_t k = 1; k < n; ++k)
    builder.line_to(corner(k));
  builder.close();
  return std::move(builder).into_path();
}

}  // namespace kestrano::raster
