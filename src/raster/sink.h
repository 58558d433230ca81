// Colour sinks: write runs of pixels of one colour with a coverage into an RGBA image, replacing
// what the image held.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "geometry/rect.h"

namespace kestrano::raster {

using geometry::Rect;

// A colour with straight alpha.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A writable image borrowed from its owner: 4 bytes per pixel, rows top to bottom without padding.
struct ImageView {
  std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The sink colour of a tool: each of R, G, B (components 0 .. 1) and the opacity becomes
// round(v * 255), halves away from zero, clamped to 0 .. 255; NaN gives 0.
Rgba color_to_rgba(const std::array<double, 3>& rgb, double opacity);

namespace detail {

// The pixel alpha of a coverage (65536 = one full pixel) for a colour alpha: saturates at the
// colour's own alpha, so overlapping rings never draw more than the colour.
inline std::uint8_t pixel_alpha(std::uint32_t coverage, std::uint8_t color_alpha) {
  const std::uint64_t scaled = static_cast<std::uint64_t>(coverage) * color_alpha / 65536;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled, color_alpha));
}

// c * a / 255 rounded down, for c and a in 0 .. 255.
inline std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((static_cast<std::uint32_t>(c) * a * 32897u) >> 23);
}

// Clips a run to the clip rectangle and the image; false when nothing of it is left.
inline bool clip_span(const ImageView& image, const std::optional<Rect>& clip, std::int32_t& x0,
                      std::int32_t& x1, std::int32_t y) {
  if (clip) {
    if (y < clip->y0 || y >= clip->y1)
      return false;
    x0 = std::max(x0, clip->x0);
    x1 = std::min(x1, clip->x1);
  }
  if (x0 >= x1)
    return false;
  if (y < 0 || static_cast<std::int64_t>(y) >= image.height)
    return false;
  x0 = std::max(x0, 0);
  x1 = static_cast<std::int32_t>(std::min<std::int64_t>(x1, image.width));
  return x0 < x1;
}

// The 4 bytes of a pixel as one value whose bytes in memory are b0, b1, b2, b3. Built in a register
// rather than in a byte array, so that storing it does not wait on narrow stores.
inline std::uint32_t pack(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  if constexpr (std::endian::native == std::endian::little) {
    return std::uint32_t{b0} | std::uint32_t{b1} << 8 | std::uint32_t{b2} << 16 |
           std::uint32_t{b3} << 24;
  } else {
    return std::uint32_t{b3} | std::uint32_t{b2} << 8 | std::uint32_t{b1} << 16 |
           std::uint32_t{b0} << 24;
  }
}

inline void write_run(const ImageView& image, std::int32_t x0, std::int32_t x1, std::int32_t y,
                      std::uint32_t pixel) {
  std::uint8_t* out = image.data + (static_cast<std::size_t>(y) * image.width + x0) * 4;
  std::int32_t count = x1 - x0;
  if (count >= 4) {
    // Four pixels per store, sixteen per step: long runs inside a shape are most of what a fill
    // writes.
    const std::uint64_t two = std::uint64_t{pixel} * 0x100000001u;
    const std::uint64_t four[2] = {two, two};
    for (; count >= 16; count -= 16, out += 64) {
      std::memcpy(out, four, 16);
      std::memcpy(out + 16, four, 16);
      std::memcpy(out + 32, four, 16);
      std::memcpy(out + 48, four, 16);
    }
    for (; count >= 4; count -= 4, out += 16)
      std::memcpy(out, four, 16);
  }
  for (; count > 0; --count, out += 4)
    std::memcpy(out, &pixel, 4);
}

}  // namespace detail

// Writes straight RGBA: the bytes R, G, B and the pixel alpha.
struct ColorSink {
  ImageView image;
  std::optional<Rect> clip;
  Rgba color;

  // Pixels x0 .. x1 - 1 of row y with the coverage `alpha` (65536 = one full pixel). Pixels with
  // zero coverage, outside the image or outside the clip keep their value.
  void fill_span(std::int32_t x0, std::int32_t x1, std::int32_t y, std::uint32_t alpha) const {
    if (alpha == 0 || !detail::clip_span(image, clip, x0, x1, y))
      return;
    detail::write_run(image, x0, x1, y, pixel(detail::pixel_alpha(alpha, color.a)));
  }

  // The 4 bytes written for the pixel alpha a.
  std::uint32_t pixel(std::uint8_t a) const { return detail::pack(color.r, color.g, color.b, a); }
};

// Writes premultiplied BGRA (the overlay canvas): B, G, R each times the pixel alpha / 255, then
// the pixel alpha.
struct PremultipliedColorSink {
  ImageView image;
  std::optional<Rect> clip;
  Rgba color;

  void fill_span(std::int32_t x0, std::int32_t x1, std::int32_t y, std::uint32_t alpha) const {
    if (alpha == 0 || !detail::clip_span(image, clip, x0, x1, y))
      return;
    detail::write_run(image, x0, x1, y, pixel(detail::pixel_alpha(alpha, color.a)));
  }

  std::uint32_t pixel(std::uint8_t a) const {
    return detail::pack(detail::premultiply(color.b, a), detail::premultiply(color.g, a),
                        detail::premultiply(color.r, a), a);
  }
};

}  // namespace kestrano::raster
