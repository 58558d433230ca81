// Build-time generator of the viewer-pointer animation: draws the 138 frames with the program's own
// rasteriser and writes them as indexed-colour PNG files (4 bits per pixel, a transparency table)
// into a C++ source file that defines VIEWER_POINTER_FRAMES.
//
// The animation, counting frames from 1, on a 186 x 186 frame centred at (93, 93):
// - frames 1 to 7: a disc grows from the centre to a radius of 18 pixels;
// - frames 8 to 45: it opens into a ring whose outer edge travels from 18 to 93 pixels (the frame's
//   edge) at frame 44 and on, while the ring thins from 16 to 1.5 pixels; from frame 46 it is gone;
// - frames 16 to 34: a new dot grows in the centre to a radius of 16 pixels;
// - frames 35 to 131: the dot shrinks by 15 pixels of radius over 98 frames (about one pixel every
//   six and a half frames);
// - frames 132 to 137: only the four centre pixels are left, fading from alpha 224 to 32;
// - frame 138 repeats frame 137.
// Every visible pixel has the colour (151, 199, 215); the alpha of the anti-aliased coverage is
// rounded to steps of 32 (0, 32, ..., 224, 255).
//
// Usage: viewer_pointer_gen <output.cpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "image/png_writer.h"
#include "raster/paths/circle.h"
#include "raster/rasterize/scan.h"
#include "raster/sink.h"

namespace {

using kestrano::raster::CommandKind;
using kestrano::raster::Path;
using kestrano::raster::PathCommand;
using kestrano::raster::Point;

constexpr int kSize = 186;
constexpr double kCentre = 93.0;
constexpr int kFrames = 138;
constexpr std::uint8_t kColor[3] = {151, 199, 215};
// Palette index i has the alpha kAlphas[i].
constexpr std::array<std::uint8_t, 9> kAlphas = {0, 32, 64, 96, 128, 160, 192, 224, 255};

// ---------------------------------------------------------------------------------------------
// The geometry of each frame.

struct Geometry {
  std::optional<double> disc;                     // radius of the growing disc
  std::optional<std::pair<double, double>> ring;  // outer and inner radius
  std::optional<double> dot;                      // radius of the centre dot
  std::optional<std::uint8_t> centre_alpha;       // the four centre pixels alone, at this alpha
};

std::uint8_t quantise(double alpha) {
  const long level = std::lround(alpha / 32.0);
  if (level <= 0)
    return 0;
  return level >= 8 ? 255 : static_cast<std::uint8_t>(level * 32);
}

Geometry geometry(int frame) {
  if (frame > 137)
    frame = 137;
  Geometry g;
  if (frame <= 7)
    g.disc = 18.0 * frame / 7.0;
  if (frame >= 8 && frame <= 45) {
    const double outer = 18.0 + 75.0 * (frame - 7) / 37.0;
    const double thickness = 16.0 - 14.5 * (frame - 8) / 37.0;
    g.ring = {outer, outer - thickness};
  }
  if (frame >= 16 && frame <= 34)
    g.dot = 16.0 * (frame - 15) / 19.0;
  if (frame >= 35 && frame <= 131)
    g.dot = 16.0 - 15.0 * (frame - 34) / 98.0;
  if (frame >= 132)
    g.centre_alpha = quantise(224.0 - 192.0 * (frame - 132) / 5.0);
  return g;
}

// ---------------------------------------------------------------------------------------------
// Drawing.

void append_circle(Path& path, double radius, bool reversed) {
  auto outline = kestrano::raster::circle(Point::from_f64(kCentre, kCentre), radius);
  if (!outline)
    return;
  std::vector<Point> points;
  for (const PathCommand& c : *outline)
    if (c.kind != CommandKind::Close)
      points.push_back(c.point());
  if (reversed)
    std::reverse(points.begin() + 1, points.end());
  path.push_back(PathCommand::move_to(points[0]));
  for (std::size_t i = 1; i < points.size(); ++i)
    path.push_back(PathCommand::line_to(points[i]));
  path.push_back(PathCommand::close());
}

// Palette indices of one frame, rows from the top.
std::vector<std::uint8_t> draw_frame(int frame) {
  const Geometry g = geometry(frame);
  std::vector<std::uint8_t> indices(kSize * kSize, 0);
  auto index_of = [](std::uint8_t alpha) {
    for (std::size_t i = 0; i < kAlphas.size(); ++i)
      if (kAlphas[i] == alpha)
        return static_cast<std::uint8_t>(i);
    return std::uint8_t{0};
  };
  if (g.centre_alpha) {
    for (int y = 92; y <= 93; ++y)
      for (int x = 92; x <= 93; ++x)
        indices[y * kSize + x] = index_of(*g.centre_alpha);
    return indices;
  }
  Path path;
  if (g.disc)
    append_circle(path, *g.disc, false);
  if (g.ring) {
    append_circle(path, g.ring->first, false);
    append_circle(path, g.ring->second, true);
  }
  if (g.dot)
    append_circle(path, *g.dot, false);
  if (path.empty())
    return indices;
  std::vector<std::uint8_t> rgba(kSize * kSize * 4, 0);
  kestrano::raster::rasterize(
      kestrano::raster::build_edges(path),
      kestrano::raster::ColorSink{kestrano::raster::ImageView{rgba.data(), kSize, kSize},
                                  std::nullopt,
                                  {kColor[0], kColor[1], kColor[2], 255}});
  for (int i = 0; i < kSize * kSize; ++i)
    indices[i] = index_of(quantise(rgba[i * 4 + 3]));
  return indices;
}

std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& indices) {
  std::vector<std::uint8_t> palette;
  for (std::size_t i = 0; i < kAlphas.size(); ++i)
    palette.insert(palette.end(), {kColor[0], kColor[1], kColor[2]});
  return kestrano::image::png_encode_indexed(kSize, kSize, 4, palette, kAlphas, indices);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: viewer_pointer_gen <output.cpp>\n");
    return 2;
  }
  std::ostringstream text;
  text << "// Generated by viewer_pointer_gen from the animation's description; do not edit.\n"
          "#include \"osd/viewer_pointer.h\"\n\n"
          "namespace kestrano::osd {\nnamespace {\n";
  for (int frame = 1; frame <= kFrames; ++frame) {
    const auto png = encode_png(draw_frame(frame));
    text << "constexpr std::uint8_t kFrame" << frame << "[" << png.size() << "] = {";
    for (std::size_t i = 0; i < png.size(); ++i) {
      if (i % 20 == 0)
        text << "\n   ";
      text << " " << int{png[i]} << ",";
    }
    text << "\n};\n";
  }
  text << "}  // namespace\n\nconst std::array<std::span<const std::uint8_t>, " << kFrames
       << "> VIEWER_POINTER_FRAMES = {\n";
  for (int frame = 1; frame <= kFrames; ++frame)
    text << "    std::span<const std::uint8_t>(kFrame" << frame << "),\n";
  text << "};\n\n}  // namespace kestrano::osd\n";
  const std::string output = std::move(text).str();

  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(output.data(), 1, output.size(), out) == output.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
