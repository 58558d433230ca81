/*
 * Converts tool colour components and opacity in 0 .. 1 into an 8-bit straight RGBA colour.
 */
#include "raster/sink.h"

#include <cmath>

namespace kestrano::raster {
namespace {

std::uint8_t channel(double v) {
  const double r = std::round(v * 255.0);
  if (!(r > 0.0))
    return 0;  // NaN and everything below 0
  // An opacity of 1.2 rounds to 306 and is clamped here to 255.
  if (r > 255.0)
    return 255;
  return static_cast<std::uint8_t>(r);
}

}  // namespace

Rgba color_to_rgba(const std::array<double, 3>& rgb, double opacity) {
  return {channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), channel(opacity)};
}

}  // namespace kestrano::raster
