// The circle polygon used for the round marker cursor.
#pragma once

#include <cstdint>
#include <optional>

#include "raster/paths/path.h"

namespace kestrano::raster {

// The most corners a circle polygon gets. round(radius) * 10 reaches it at a radius of about
// 104858 pixels; even at the largest radius the 24.8 range can hold (8388608 pixels) a polygon of
// this many corners stays within 0.04 pixels of the true circle, while the unbounded count would
// ask for gigabytes.
inline constexpr std::uint64_t kMaxCirclePoints = std::uint64_t{1} << 20;

// A closed polygon of 10 * round(radius) corners (radius in pixels) around the centre, the first
// corner to the right of the centre, running clockwise on the screen. None when the radius is below
// 0.5 or NaN: such a circle has no corner.
std::optional<Path> circle(Point centre, double radius);

}  // namespace kestrano::raster
