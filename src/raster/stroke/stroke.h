// The stroker: turns polylines into outline paths whose non-zero fill is the stroke, with round
// caps at the ends of open subpaths and round joins on the outer side of every turn.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "raster/paths/builder.h"
#include "raster/paths/path.h"

namespace kestrano::raster {

struct StrokeOptions {
  // Distance of each outline side from the path, in pixels.
  double half_width = 5.0;
  // Drawing scale; the flattening tolerance of arcs is 0.125 / scale pixels.
  double scale = 1.0;
};

// The outline under construction.
struct StrokedPath {
  // Absent until the first point list arrives.
  std::optional<PathBuilder> builder;
  // The next point list starts a new subpath.
  bool start_new = false;

  void add_points(std::span<const Point> points);
  void close();
};

// The outline of `path`: every open subpath becomes one closed ring, every closed subpath two rings
// of opposite direction. A path of fewer than two commands comes back unchanged. Without options
// the half width is 5 pixels and the scale 1.
Path stroke(const Path& path, std::optional<StrokeOptions> options = std::nullopt);

// Adds the return side and the start cap of an open subpath, or the second ring of a closed one
// (whose last command is the Close), to `out`.
void stroke_backward(std::span<const PathCommand> subpath, double half_width, double scale,
                     StrokedPath& out);

}  // namespace kestrano::raster
