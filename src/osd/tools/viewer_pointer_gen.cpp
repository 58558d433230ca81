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

// ---------------------------------------------------------------------------------------------
// DEFLATE with the fixed Huffman codes and an LZ77 search over hash chains.

class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {  // least significant bit first
    for (int i = 0; i < count; ++i)
      put((value >> i) & 1);
  }
  void code(std::uint32_t code, int length) {  // Huffman codes go most significant bit first
    for (int i = length - 1; i >= 0; --i)
      put((code >> i) & 1);
  }
  std::vector<std::uint8_t> finish() {
    if (used_ > 0)
      out_.push_back(current_);
    return out_;
  }

 private:
  void put(unsigned bit) {
    current_ |= static_cast<std::uint8_t>(bit << used_);
    if (++used_ == 8) {
      out_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  std::vector<std::uint8_t> out_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

void literal_code(BitWriter& w, int symbol) {
  if (symbol < 144)
    w.code(0x30 + symbol, 8);
  else if (symbol < 256)
    w.code(0x190 + symbol - 144, 9);
  else if (symbol < 280)
    w.code(symbol - 256, 7);
  else
    w.code(0xC0 + symbol - 280, 8);
}

constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void match_code(BitWriter& w, int length, int distance) {
  int l = 28;
  while (kLengthBase[l] > length)
    --l;
  literal_code(w, 257 + l);
  w.bits(static_cast<std::uint32_t>(length - kLengthBase[l]), kLengthExtra[l]);
  int d = 29;
  while (kDistBase[d] > distance)
    --d;
  w.code(static_cast<std::uint32_t>(d), 5);
  w.bits(static_cast<std::uint32_t>(distance - kDistBase[d]), kDistExtra[d]);
}

std::vector<std::uint8_t> deflate(const std::vector<std::uint8_t>& data) {
  constexpr int kWindow = 32768;
  constexpr int kHashSize = 1 << 15;
  constexpr int kMaxChain = 128;
  std::vector<int> head(kHashSize, -1);
  std::vector<int> previous(data.size(), -1);
  auto hash = [&](std::size_t i) {
    return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & (kHashSize - 1);
  };
  auto insert = [&](std::size_t i) {
    if (i + 2 < data.size()) {
      const int h = hash(i);
      previous[i] = head[h];
      head[h] = static_cast<int>(i);
    }
  };
  BitWriter w;
  w.bits(1, 1);  // the last block
  w.bits(1, 2);  // fixed Huffman codes
  std::size_t i = 0;
  while (i < data.size()) {
    int best_length = 0;
    int best_distance = 0;
    if (i + 2 < data.size()) {
      int candidate = head[hash(i)];
      for (int chain = 0; candidate >= 0 && chain < kMaxChain; ++chain) {
        const int distance = static_cast<int>(i) - candidate;
        if (distance > kWindow)
          break;
        int length = 0;
        while (length < 258 && i + length < data.size() &&
               data[candidate + length] == data[i + length])
          ++length;
        if (length > best_length) {
          best_length = length;
          best_distance = distance;
        }
        candidate = previous[candidate];
      }
    }
    if (best_length >= 3) {
      match_code(w, best_length, best_distance);
      for (int k = 0; k < best_length; ++k)
        insert(i + k);
      i += best_length;
    } else {
      literal_code(w, data[i]);
      insert(i);
      ++i;
    }
  }
  literal_code(w, 256);
  return w.finish();
}

// ---------------------------------------------------------------------------------------------
// PNG.

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

void chunk(std::vector<std::uint8_t>& out, const char* type,
           const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, crc32(body.data(), body.size()));
}

std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& indices) {
  // Rows of 4-bit indices, each behind the filter byte 0 (none).
  constexpr int kRowBytes = (kSize + 1) / 2;
  std::vector<std::uint8_t> raw;
  raw.reserve((kRowBytes + 1) * kSize);
  for (int y = 0; y < kSize; ++y) {
    raw.push_back(0);
    for (int x = 0; x < kSize; x += 2) {
      const std::uint8_t high = indices[y * kSize + x];
      const std::uint8_t low = x + 1 < kSize ? indices[y * kSize + x + 1] : 0;
      raw.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
  }
  std::vector<std::uint8_t> zlib = {0x78, 0x01};
  const auto compressed = deflate(raw);
  zlib.insert(zlib.end(), compressed.begin(), compressed.end());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(zlib, (b << 16) | a);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, kSize);
  put32(header, kSize);
  header.insert(header.end(), {4, 3, 0, 0, 0});  // 4 bits, palette, deflate, filters, no interlace
  chunk(out, "IHDR", header);
  std::vector<std::uint8_t> palette;
  for (std::size_t i = 0; i < kAlphas.size(); ++i)
    palette.insert(palette.end(), {kColor[0], kColor[1], kColor[2]});
  chunk(out, "PLTE", palette);
  chunk(out, "tRNS", std::vector<std::uint8_t>(kAlphas.begin(), kAlphas.end()));
  chunk(out, "IDAT", zlib);
  chunk(out, "IEND", {});
  return out;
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
