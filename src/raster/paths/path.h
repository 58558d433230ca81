// The path model (a flat list of move, line and close commands) and the outline pieces that the
// stroker assembles: round caps and joins.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster/fixed.h"

namespace kestrano::raster {

enum class CommandKind : std::uint32_t { MoveTo = 0, LineTo = 1, Close = 2 };

// One command of 12 bytes. A Close carries no point; its x and y mean nothing.
struct PathCommand {
  CommandKind kind = CommandKind::MoveTo;
  Fixed x;
  Fixed y;

  static constexpr PathCommand move_to(Point p) { return {CommandKind::MoveTo, p.x, p.y}; }
  static constexpr PathCommand line_to(Point p) { return {CommandKind::LineTo, p.x, p.y}; }
  static constexpr PathCommand close() { return {CommandKind::Close, {}, {}}; }

  constexpr bool has_point() const { return kind != CommandKind::Close; }
  constexpr Point point() const { return {x, y}; }

  friend constexpr bool operator==(const PathCommand&, const PathCommand&) = default;
};
static_assert(sizeof(PathCommand) == 12);

// A subpath runs from a MoveTo to the next MoveTo or the end; Close ends it with a segment back to
// its start.
using Path = std::vector<PathCommand>;

// The point of a command that must carry one; a Close there is a broken invariant.
Point command_point(const PathCommand& command);

// The number of intermediate points that flatten an arc of `sweep` radians on a circle of radius
// `half_width` within the tolerance 0.125 / `scale` pixels.
std::uint64_t arc_steps(double sweep, double half_width, double scale);

// Appends the half circle around the end point p on the side away from its neighbour q, from the
// left side of the travel q -> p around to the right side, both ends included.
void append_round_cap(Point p, Point q, double half_width, double scale, std::vector<Point>& out);
std::vector<Point> round_cap(Point p, Point q, double half_width, double scale);

// Appends the outline at vertex b on the left side of the travel a -> b -> c (y down): a round
// join on the outer side of the turn, the offset lines' intersection on the inner side.
void append_join(Point a, Point b, Point c, double half_width, double scale,
                 std::vector<Point>& out);
std::vector<Point> join(Point a, Point b, Point c, double half_width, double scale);

}  // namespace kestrano::raster
