// Helpers shared by the rasteriser tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "raster/paths/builder.h"
#include "raster/paths/path.h"
#include "raster/rasterize/scan.h"
#include "raster/sink.h"

namespace kestrano::raster::testing {

// Builds a point from pixel coordinates through Point::from_f64, while fx below wraps its integers
// in Fixed directly without going through from_f64.
inline Point px(double x, double y) {
  return Point::from_f64(x, y);
}
inline Point fx(std::int32_t x, std::int32_t y) {
  return {Fixed{x}, Fixed{y}};
}

inline PathCommand move(Point p) {
  return PathCommand::move_to(p);
}
inline PathCommand line(Point p) {
  return PathCommand::line_to(p);
}
inline PathCommand close() {
  return PathCommand::close();
}

// An open polyline through points given in pixels, made the way the overlay makes its paths.
inline Path polyline(std::initializer_list<std::pair<double, double>> points) {
  // The list must hold at least one point, because begin() is read before the loop. The loop then
  // starts again at that first point, so the first segment runs from the start point to itself.
  PathBuilder builder(px(points.begin()->first, points.begin()->second));
  for (const auto& [x, y] : points)
    builder.line_to(px(x, y));
  return std::move(builder).into_path();
}

inline Path closed_polygon(std::initializer_list<std::pair<double, double>> points) {
  PathBuilder builder(px(points.begin()->first, points.begin()->second));
  for (const auto& [x, y] : points)
    builder.line_to(px(x, y));
  // close() comes after every line_to, so the path returns from the last point to the start. The
  // repeated first point from the loop stays, as in polyline.
  builder.close();
  return std::move(builder).into_path();
}

// The coverage of every pixel (alpha of an opaque white colour), row by row.
struct AlphaImage {
  std::uint32_t width;
  std::uint32_t height;
  // Four bytes per pixel, stored in rows of width pixels. alpha and total_alpha read only byte 3
  // of each pixel.
  std::vector<std::uint8_t> rgba;

  // std::size_t{w} widens the product before it is multiplied, so for example 70000 by 70000
  // pixels (4.9e9 pixels) does not wrap in 32 bits.
  AlphaImage(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 0)
      : width(w), height(h), rgba(std::size_t{w} * h * 4, fill) {}

  ImageView view() { return {rgba.data(), width, height}; }
  std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const {
    // Byte index (y * width + x) * 4 + 3: with width 10, pixel (2, 1) is byte (1 * 10 + 2) * 4 + 3
    // = 51. The product is computed in 32 bits.
    return rgba[(y * width + x) * 4 + 3];
  }
  std::uint64_t total_alpha() const {
    std::uint64_t sum = 0;
    // Starting at 3 and stepping by 4 visits only the alpha byte of each pixel.
    for (std::size_t i = 3; i < rgba.size(); i += 4)
      sum += rgba[i];
    return sum;
  }
};

inline AlphaImage render(const Path& path, std::uint32_t width, std::uint32_t height) {
  AlphaImage image(width, height);
  // The edges built from the path are filled with opaque white into the image's own buffer, so
  // only the alpha byte varies with the shape.
  rasterize(build_edges(path), ColorSink{image.view(), std::nullopt, Rgba{255, 255, 255, 255}});
  return image;
}

}  // namespace kestrano::raster::testing
