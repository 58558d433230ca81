// The rasteriser against Cairo on the overlay's two shapes: a marker stroke into the full-screen
// premultiplied canvas and the filled disc of the marker cursor. Each pair is measured in the same
// run; the ratios ours / Cairo are printed at the end (below 1.0: ours is faster). The ratio stated
// for each shape is the one against Cairo's SOURCE operator, which replaces the pixels under the
// shape as our sinks do; the ratio against OVER, Cairo's default, which blends, follows for
// reference.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "raster/paths/builder.h"
#include "raster/paths/circle.h"
#include "raster/rasterize/scan.h"
#include "raster/sink.h"
#include "raster/stroke/stroke.h"
#include "support/ratio_main.h"

namespace kestrano::raster {
namespace {

constexpr std::uint32_t kCanvasWidth = 1920;
constexpr std::uint32_t kCanvasHeight = 1080;
// 20 points at 96 dpi: 26.67 pixels wide.
constexpr double kMarkerWidth = 20.0 / 72 * 96;
constexpr double kCursorRadius = 93.0;
const Rgba kColor = color_to_rgba({0.67, 0.87, 0.34}, 0.65);

struct PixelPoint {
  std::int32_t x;
  std::int32_t y;
};

// A free-hand line of 200 mouse positions across the screen: uneven steps, curves and turns.
std::vector<PixelPoint> marker_points() {
  std::vector<PixelPoint> points;
  for (int k = 0; k < 200; ++k) {
    const double x = 180 + 7.8 * k + 25 * std::sin(k * 0.37);
    const double y = 540 + 320 * std::sin(k * 0.045) + 18 * std::cos(k * 0.8);
    points.push_back(
        {static_cast<std::int32_t>(std::lround(x)), static_cast<std::int32_t>(std::lround(y))});
  }
  return points;
}

struct Canvas {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> pixels;
  cairo_surface_t* surface;

  Canvas(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), pixels(std::size_t{w} * h * 4, 1) {
    // Cairo's ARGB32 is premultiplied BGRA in memory on little-endian machines: the canvas format.
    surface =
        cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(w),
                                            static_cast<int>(h), static_cast<int>(w * 4));
  }
  ~Canvas() { cairo_surface_destroy(surface); }
  ImageView view() { return {pixels.data(), width, height}; }
};

void BM_MarkerStroke_Ours(benchmark::State& state) {
  const auto points = marker_points();
  Canvas canvas(kCanvasWidth, kCanvasHeight);
  const PremultipliedColorSink sink{canvas.view(), std::nullopt, kColor};
  for (auto _ : state) {
    PathBuilder builder(Fixed::from_int(points[0].x), Fixed::from_int(points[0].y));
    for (const auto& p : points)
      builder.line_to(Fixed::from_int(p.x), Fixed::from_int(p.y));
    const Path outline =
        stroke(std::move(builder).into_path(), StrokeOptions{kMarkerWidth / 2, 1.0});
    rasterize_premultiplied(build_edges(outline), sink);
    benchmark::ClobberMemory();
  }
}

void cairo_color(cairo_t* cr) {
  cairo_set_source_rgba(cr, kColor.r / 255.0, kColor.g / 255.0, kColor.b / 255.0, kColor.a / 255.0);
}

// The operator is the argument: SOURCE replaces pixels as our sinks do, OVER is Cairo's default.
void BM_MarkerStroke_Cairo(benchmark::State& state) {
  const auto points = marker_points();
  Canvas canvas(kCanvasWidth, kCanvasHeight);
  cairo_t* cr = cairo_create(canvas.surface);
  cairo_set_operator(cr, static_cast<cairo_operator_t>(state.range(0)));
  cairo_color(cr);
  cairo_set_line_width(cr, kMarkerWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (auto _ : state) {
    cairo_move_to(cr, points[0].x, points[0].y);
    for (const auto& p : points)
      cairo_line_to(cr, p.x, p.y);
    cairo_stroke(cr);
    cairo_surface_flush(canvas.surface);
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
}

// The marker cursor: a disc of radius 93 centred in its image of side 186.
void BM_FilledCircle_Ours(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(std::round(2 * kCursorRadius));
  Canvas image(side, side);
  const PremultipliedColorSink sink{image.view(), std::nullopt, kColor};
  const Point centre = Point::from_f64(kCursorRadius, kCursorRadius);
  for (auto _ : state) {
    const auto path = circle(centre, kCursorRadius);
    rasterize_premultiplied(build_edges(*path), sink);
    benchmark::ClobberMemory();
  }
}

void BM_FilledCircle_Cairo(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(std::round(2 * kCursorRadius));
  Canvas image(side, side);
  cairo_t* cr = cairo_create(image.surface);
  cairo_set_operator(cr, static_cast<cairo_operator_t>(state.range(0)));
  cairo_color(cr);
  for (auto _ : state) {
    cairo_arc(cr, kCursorRadius, kCursorRadius, kCursorRadius, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_surface_flush(image.surface);
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
}

BENCHMARK(BM_MarkerStroke_Ours);
BENCHMARK(BM_MarkerStroke_Cairo)->Arg(CAIRO_OPERATOR_SOURCE)->Arg(CAIRO_OPERATOR_OVER);
BENCHMARK(BM_FilledCircle_Ours);
BENCHMARK(BM_FilledCircle_Cairo)->Arg(CAIRO_OPERATOR_SOURCE)->Arg(CAIRO_OPERATOR_OVER);

}  // namespace
}  // namespace kestrano::raster

int main(int argc, char** argv) {
  using kestrano::bench::Ratio;
  std::vector<Ratio> ratios;
  for (const char* shape : {"MarkerStroke", "FilledCircle"}) {
    const std::string ours = std::string("BM_") + shape + "_Ours";
    const std::string cairo = std::string("BM_") + shape + "_Cairo";
    ratios.push_back(
        Ratio(std::string("ours/Cairo ") + shape + " (Cairo SOURCE)", {ours}, {cairo + "/1"})
            .of_cpu_time());
    ratios.push_back(
        Ratio(std::string("  for reference, against Cairo OVER: ") + shape, {ours}, {cairo + "/2"})
            .of_cpu_time());
  }
  return kestrano::bench::ratio_main(argc, argv, ratios);
}
