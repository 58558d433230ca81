#include "shell/icon.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrano::shell {
namespace {

struct Rgba {
  double r, g, b, a;
};

// Signed distance to a rounded rectangle centred at (cx, cy) with half sizes (hx, hy), radius r.
double rounded_rect(double x, double y, double cx, double cy, double hx, double hy, double r) {
  const double qx = std::abs(x - cx) - hx + r;
  const double qy = std::abs(y - cy) - hy + r;
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - r;
}

// Whether (x, y) lies inside the triangle (a, b, c).
bool in_triangle(double x, double y, std::array<double, 6> t) {
  auto side = [&](double ax, double ay, double bx, double by) {
    return (bx - ax) * (y - ay) - (by - ay) * (x - ax);
  };
  const double d1 = side(t[0], t[1], t[2], t[3]);
  const double d2 = side(t[2], t[3], t[4], t[5]);
  const double d3 = side(t[4], t[5], t[0], t[1]);
  return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

// The icon's colour at a point of the unit square (0..1 both ways).
Rgba sample(double x, double y) {
  Rgba out{0, 0, 0, 0};
  auto over = [&](Rgba c) {
    const double a = c.a + out.a * (1 - c.a);
    if (a <= 0)
      return;
    out = {(c.r * c.a + out.r * out.a * (1 - c.a)) / a, (c.g * c.a + out.g * out.a * (1 - c.a)) / a,
           (c.b * c.a + out.b * out.a * (1 - c.a)) / a, a};
  };
  if (rounded_rect(x, y, 0.5, 0.5, 0.47, 0.47, 0.16) <= 0) {
    const double t = y;  // vertical gradient from a light to a deep blue
    over({0.12 * (1 - t) + 0.04 * t, 0.47 * (1 - t) + 0.24 * t, 0.92 * (1 - t) + 0.62 * t, 1});
  }
  // The screen: a white frame with a stand.
  const double frame = rounded_rect(x, y, 0.5, 0.43, 0.31, 0.22, 0.05);
  if (frame <= 0 && frame >= -0.06)
    over({1, 1, 1, 1});
  if (rounded_rect(x, y, 0.5, 0.76, 0.13, 0.035, 0.02) <= 0)
    over({1, 1, 1, 1});
  // The pointer, with a thin dark outline.
  const std::array<double, 6> pointer{0.52, 0.36, 0.52, 0.86, 0.86, 0.66};
  const std::array<double, 6> inner{0.56, 0.45, 0.56, 0.78, 0.78, 0.65};
  if (in_triangle(x, y, pointer))
    over({0.10, 0.10, 0.16, 1});
  if (in_triangle(x, y, inner))
    over({1.0, 0.55, 0.10, 1});
  return out;
}

}  // namespace

image::RgbaImage application_icon(std::uint32_t size) {
  image::RgbaImage image(size, size);
  constexpr int kSamples = 4;  // 4 x 4 samples per pixel for smooth edges
  for (std::uint32_t py = 0; py < size; ++py) {
    for (std::uint32_t px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Rgba c = sample((px + (sx + 0.5) / kSamples) / size, (py + (sy + 0.5) / kSamples) / size);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      std::uint8_t* p = image.pixel(px, py);
      const double n = kSamples * kSamples;
      p[3] = static_cast<std::uint8_t>(std::lround(a / n * 255));
      if (a > 0) {  // straight alpha: colour averaged over the covered samples
        p[0] = static_cast<std::uint8_t>(std::lround(r / a * 255));
        p[1] = static_cast<std::uint8_t>(std::lround(g / a * 255));
        p[2] = static_cast<std::uint8_t>(std::lround(b / a * 255));
      }
    }
  }
  return image;
}

}  // namespace kestrano::shell
