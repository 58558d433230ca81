#include "raster/paths/path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/fatal.h"

namespace kestrano::raster {
namespace {

// The most intermediate points of one arc. It only bounds degenerate input: the count reaches it
// for a half circle once half_width / tolerance exceeds about 3.4e9, where every outline point
// lies far beyond the 24.8 range and saturates anyway; without it a huge width would ask for an
// unbounded number of points.
constexpr double kMaxArcSteps = 65536.0;

struct Vec {
  double x;
  double y;
};

Vec to_vec(Point p) {
  return {p.x.to_f64(), p.y.to_f64()};
}
Point to_point(double x, double y) {
  return Point::from_f64(x, y);
}
double distance(Vec u, Vec v) {
  return std::sqrt((u.x - v.x) * (u.x - v.x) + (u.y - v.y) * (u.y - v.y));
}

}  // namespace

Point command_point(const PathCommand& command) {
  if (!command.has_point())
    base::fatal("The given command cannot be converted into point");
  return command.point();
}

std::uint64_t arc_steps(double sweep, double half_width, double scale) {
  const double tolerance = 0.125 / scale;
  const double step = std::acos(half_width / (half_width + tolerance));
  const double n = std::floor(sweep / (2.0 * step));
  if (!(n > 0.0))
    return 0;  // negative or NaN
  return static_cast<std::uint64_t>(std::min(n, kMaxArcSteps));
}

void append_round_cap(Point p_fixed, Point q_fixed, double half_width, double scale,
                      std::vector<Point>& out) {
  const Vec p = to_vec(p_fixed);
  const Vec q = to_vec(q_fixed);
  const double dx = q.x - p.x;
  const double dy = q.y - p.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  const double nx = dx / length * half_width;
  const double ny = dy / length * half_width;
  const std::uint64_t n = arc_steps(std::numbers::pi, half_width, scale);
  const double step = std::numbers::pi / static_cast<double>(n + 1);
  double angle = std::atan2(nx, -ny);
  for (std::uint64_t k = 0; k <= n; ++k) {
    out.push_back(to_point(p.x + half_width * std::cos(angle), p.y + half_width * std::sin(angle)));
    angle += step;
  }
  // The opposite end of the half circle. The outline point after a cap lies on the same offset
  // line but at the far end of the segment; without this point the side of the stroke would run
  // as a chord from the last arc point to there, cutting into the stroke by up to
  // half_width * (1 - cos(pi / (n + 1))) (a quarter of the width of a 1-pixel line).
  out.push_back(to_point(p.x + ny, p.y - nx));
}

void append_join(Point a_fixed, Point b_fixed, Point c_fixed, double half_width, double scale,
                 std::vector<Point>& out) {
  const Vec a = to_vec(a_fixed);
  const Vec b = to_vec(b_fixed);
  const Vec c = to_vec(c_fixed);
  const Vec d1{b.x - a.x, b.y - a.y};
  const Vec d2{c.x - b.x, c.y - b.y};
  const double l1 = std::sqrt(d1.x * d1.x + d1.y * d1.y);
  const double l2 = std::sqrt(d2.x * d2.x + d2.y * d2.y);
  const Vec o1{d1.y * half_width / l1, -d1.x * half_width / l1};
  const Vec o2{d2.y * half_width / l2, -d2.x * half_width / l2};
  const Vec p1{a.x + o1.x, a.y + o1.y};
  const Vec p2{b.x + o1.x, b.y + o1.y};
  const Vec q1{b.x + o2.x, b.y + o2.y};
  const Vec q2{c.x + o2.x, c.y + o2.y};

  if (!(d1.y * d2.x > d1.x * d2.y)) {
    // Outer side of the turn, or straight on (NaN lands here too): a round join from P2 to Q1.
    const double theta1 = std::atan2(o1.y, o1.x);
    double theta2 = std::atan2(o2.y, o2.x);
    if (theta2 < theta1)
      theta2 += 2.0 * std::numbers::pi;
    const double sweep = theta2 - theta1;
    const std::uint64_t n = arc_steps(sweep, half_width, scale);
    const double step = sweep / static_cast<double>(n + 1);
    out.push_back(to_point(p2.x, p2.y));
    double angle = theta1;
    for (std::uint64_t k = 1; k <= n; ++k) {
      angle += step;
      out.push_back(
          to_point(b.x + half_width * std::cos(angle), b.y + half_width * std::sin(angle)));
    }
    out.push_back(to_point(q1.x, q1.y));
    return;
  }

  // Inner side: the intersection of the two offset lines, unless it lies too far from the vertex.
  const Vec e1{p2.x - p1.x, p2.y - p1.y};
  const Vec e2{q2.x - q1.x, q2.y - q1.y};
  const double det = e1.x * e2.y - e1.y * e2.x;
  if (std::abs(det) >= 1e-30) {
    const double t = (e2.x * (p1.y - q1.y) - e2.y * (p1.x - q1.x)) / det;
    const Vec i{p1.x + t * e1.x, p1.y + t * e1.y};
    const double limit = std::max(std::min(l1, l2) / half_width, 1.01) * half_width;
    if (distance(i, b) <= limit) {
      out.push_back(to_point(i.x, i.y));
    } else {
      out.push_back(to_point(p2.x, p2.y));
      out.push_back(to_point(q1.x, q1.y));
    }
    return;
  }
  // Parallel offset lines.
  const double side1 = d1.y * (p2.x - b.x) - d1.x * (p2.y - b.y);
  const double side2 = d2.y * (p2.x - c.x) - d2.x * (p2.y - c.y);
  out.push_back(to_point(p2.x, p2.y));
  if (side1 != side2)
    out.push_back(to_point(q1.x, q1.y));
}

std::vector<Point> round_cap(Point p, Point q, double half_width, double scale) {
  std::vector<Point> out;
  append_round_cap(p, q, half_width, scale, out);
  return out;
}

std::vector<Point> join(Point a, Point b, Point c, double half_width, double scale) {
  std::vector<Point> out;
  append_join(a, b, c, half_width, scale, out);
  return out;
}

}  // namespace kestrano::raster
