/*
 * Turns a path into a new path that outlines its stroke. stroke_commands walks each subpath
 * forward, adding the points append_join makes at every vertex and the points append_round_cap
 * makes at an open end. stroke_backward then walks the same subpath from its end back to its
 * MoveTo for the other side. StrokedPath gathers all points in one builder, and its start_new flag
 * makes the next points begin a new subpath. An open subpath becomes one closed ring and a closed
 * one becomes two.
 */
#include "raster/stroke/stroke.h"

#include "base/fatal.h"

namespace kestrano::raster {
namespace {

// A LineTo right after a Close starts a new subpath at the closed subpath's start (the builder
// allows it, though no caller produces it). Returns the path with that MoveTo made explicit, so
// that every subpath the stroker walks starts with its MoveTo; none when no such place exists.
std::optional<Path> with_explicit_moves(const Path& path) {
  // Without the inserted MoveTo, the LineTo after the Close would stay in the earlier subpath, and
  // stroke_backward would meet that Close inside its walk and abort.
  bool needed = false;
  for (std::size_t i = 1; i < path.size() && !needed; ++i) {
    needed = path[i].kind == CommandKind::LineTo && path[i - 1].kind == CommandKind::Close;
  }
  if (!needed)
    return std::nullopt;
  Path out;
  out.reserve(path.size() + 4);
  Point start = path[0].point();
  for (std::size_t i = 0; i < path.size(); ++i) {
    const PathCommand& command = path[i];
    if (command.kind == CommandKind::MoveTo)
      start = command.point();
    if (i > 0 && command.kind == CommandKind::LineTo && path[i - 1].kind == CommandKind::Close) {
      out.push_back(PathCommand::move_to(start));
    }
    out.push_back(command);
  }
  return out;
}

Path stroke_commands(std::span<const PathCommand> path, double half_width, double scale) {
  const std::size_t size = path.size();
  StrokedPath out;
  std::vector<Point> points;
  points.reserve(32);

  // stroke has already checked that there are at least two commands. previous is always the point
  // where the segment of the current LineTo starts.
  Point previous = command_point(path[0]);
  std::size_t subpath_start = 0;
  bool has_segments = false;

  for (std::size_t i = 0; i < size; ++i) {
    const PathCommand& command = path[i];
    switch (command.kind) {
      case CommandKind::MoveTo:
        if (has_segments) {
          // The subpath that ends here is open, and its forward side already ended with a cap when
          // its last LineTo saw this MoveTo.
          stroke_backward(path.subspan(subpath_start, i - subpath_start), half_width, scale, out);
        }
        out.start_new = true;
        subpath_start = i;
        has_segments = false;
        break;
      case CommandKind::LineTo: {
        has_segments = true;
        if (i + 1 == size)
          break;  // the end cap follows after the walk
        const Point a = previous;
        const Point b = command.point();
        const PathCommand& next = path[i + 1];
        points.clear();
        // The join at b needs the next direction: the next point, or for a Close the subpath start
        // the closing segment goes to. Before a MoveTo, b is an open end and gets a cap instead.
        switch (next.kind) {
          case CommandKind::LineTo:
            append_join(a, b, next.point(), half_width, scale, points);
            break;
          case CommandKind::Close:
            append_join(a, b, command_point(path[subpath_start]), half_width, scale, points);
            break;
          case CommandKind::MoveTo:
            append_round_cap(b, a, half_width, scale, points);
            break;
        }
        out.add_points(points);
        break;
      }
      case CommandKind::Close: {
        // A Close without a segment before it closes nothing.
        if (!has_segments)
          break;
        // For a closed subpath, the last join sits at the start vertex s, between the closing
        // segment from previous and the first segment towards t.
        const Point s = command_point(path[subpath_start]);
        const Point t = command_point(path[subpath_start + 1]);
        points.clear();
        append_join(previous, s, t, half_width, scale, points);
        out.add_points(points);
        out.close();
        // The backward walk receives the Close too, so it draws the other side as a separate ring.
        stroke_backward(path.subspan(subpath_start, i - subpath_start + 1), half_width, scale, out);
        has_segments = false;
        break;
      }
    }
    if (command.has_point())
      previous = command.point();
  }

  if (has_segments) {
    // The last subpath is open and ends with a LineTo: its end cap, then the way back.
    points.clear();
    // path[size - 2] is the start of the last segment, which is the same argument order as the cap
    // before a MoveTo.
    append_round_cap(previous, command_point(path[size - 2]), half_width, scale, points);
    out.add_points(points);
    stroke_backward(path.subspan(subpath_start), half_width, scale, out);
  }

  // No builder means no subpath had a segment, as in a path of two MoveTo commands.
  if (!out.builder)
    base::fatal("Bug: trying to convert empty stroke path into path");
  return std::move(*out.builder).into_path();
}

}  // namespace

void StrokedPath::add_points(std::span<const Point> points) {
  // The first points create the builder at points[0]. That point already starts a subpath, so a
  // pending start_new is simply cleared.
  if (!builder) {
    if (points.empty())
      base::fatal("Add empty set of points");
    builder.emplace(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i)
      builder->line_to(points[i]);
    start_new = false;
    return;
  }
  // Empty points after the first call are ignored and leave start_new as it was.
  if (points.empty())
    return;
  std::size_t first = 0;
  if (start_new) {
    builder->move_to(points[0]);
    first = 1;
  }
  for (std::size_t i = first; i < points.size(); ++i)
    builder->line_to(points[i]);
  start_new = false;
}

void StrokedPath::close() {
  if (!builder)
    base::fatal("Bug: trying to close a path on an empty stroked path");
  builder->close();
}

void stroke_backward(std::span<const PathCommand> subpath, double half_width, double scale,
                     StrokedPath& out) {
  if (subpath.empty())
    base::fatal("Bug: invalid path in complete path");
  const bool closed = subpath.back().kind == CommandKind::Close;
  std::size_t from;  // the command the walk starts at
  Point z{};         // closed subpaths: the point before the Close
  if (closed) {
    if (subpath.size() == 1)
      base::fatal("Bug: invalid path in complete path");
    // For a closed subpath the walk starts at z, the last vertex, and skips the Close. The joins
    // at s and z are added once the MoveTo is reached.
    from = subpath.size() - 2;
    z = command_point(subpath[from]);
    out.start_new = true;
  } else {
    from = subpath.size() - 1;
  }

  std::vector<Point> points;
  points.reserve(32);
  Point current = command_point(subpath[from]);
  std::optional<Point> w;  // the first vertex met on the way back
  // Runs j from from - 1 down to 0 without wrapping the unsigned index.
  for (std::size_t j = from; j-- > 0;) {
    const PathCommand& command = subpath[j];
    switch (command.kind) {
      case CommandKind::LineTo: {
        if (j == 0)
          base::fatal("Bug: unexpected end of path");
        const Point b = command.point();
        const Point p = command_point(subpath[j - 1]);
        points.clear();
        append_join(current, b, p, half_width, scale, points);
        out.add_points(points);
        current = b;
        if (!w)
          w = b;
        break;
      }
      case CommandKind::MoveTo: {
        if (j != 0)
          base::fatal("assertion failed: cmds.peek().is_none()");
        const Point s = command.point();
        points.clear();
        if (closed) {
          append_join(current, s, z, half_width, scale, points);
          // For MoveTo s, LineTo a, LineTo z, Close, the walk first joins at a (z, a, s), with w =
          // a. It then joins at s (a, s, z) and at z (s, z, a).
          append_join(s, z, w.value_or(s), half_width, scale, points);
        } else {
          append_round_cap(s, current, half_width, scale, points);
        }
        out.add_points(points);
        out.close();
        return;
      }
      case CommandKind::Close:
        base::fatal("Bug: unexpected Close inside a subpath");
    }
  }
  // This is reached only when the walk meets no MoveTo, as in a subpath of a single command.
  base::fatal("Bug: invalid path in complete path");
}

Path stroke(const Path& path, std::optional<StrokeOptions> options) {
  // An empty path or a lone command has no segment and is returned unchanged.
  if (path.size() < 2)
    return path;
  const StrokeOptions opts = options.value_or(StrokeOptions{});
  // The first command must carry a point.
  command_point(path[0]);
  if (auto explicit_path = with_explicit_moves(path)) {
    return stroke_commands(*explicit_path, opts.half_width, opts.scale);
  }
  return stroke_commands(path, opts.half_width, opts.scale);
}

}  // namespace kestrano::raster
