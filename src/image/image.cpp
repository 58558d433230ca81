#include "image/image.h"

#include <algorithm>
#include <cstring>

#if defined(_WIN32)
#include "image/png_wic.h"
#else
#include <png.h>
#endif

namespace kestrano::image {

#if !defined(_WIN32)
std::optional<RgbaImage> decode_png(const std::uint8_t* data, std::size_t size) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, data, size) == 0)
    return std::nullopt;
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image(png.width, png.height);
  if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}
#else
std::optional<RgbaImage> decode_png(const std::uint8_t* data, std::size_t size) {
  return decode_png_wic(data, size);
}
#endif

// One row of the pixel value is built once and copied into every row of the rectangle.
void fill_rect(RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height, std::uint32_t pixel) {
  if (x > image.width || y > image.height)
    return;
  const std::uint32_t columns = std::min(width, image.width - x);
  const std::uint32_t y_end = y + std::min(height, image.height - y);
  if (columns == 0 || y_end == y)
    return;
  std::vector<std::uint32_t> row(columns, pixel);
  for (std::uint32_t r = y; r < y_end; ++r)
    std::memcpy(image.pixel(x, r), row.data(), std::size_t{columns} * 4);
}

// Whole pixels as 32-bit words (loaded and stored with memcpy, which keeps the byte buffer's
// aliasing rules), so that the compiler turns the loops into vector code.
void set_opaque(RgbaImage& image) {
  std::uint8_t* p = image.pixels.data();
  const std::size_t size = image.pixels.size() & ~std::size_t{3};
  for (std::size_t i = 0; i < size; i += 4) {
    std::uint32_t v;
    std::memcpy(&v, p + i, 4);
    v |= 0xFF000000u;
    std::memcpy(p + i, &v, 4);
  }
}

// A frame is 8 MB and converted on every capture: on x86-64 the loop is also compiled for AVX2, and
// the loader picks that copy on machines that have it (twice the vector width of the baseline's
// SSE2). Builds without that loader support (the Windows build) use the baseline code alone, and so
// does the ThreadSanitizer build: the loader runs the copy's resolver before the sanitizer's
// runtime is set up, and the instrumented resolver then crashes every program at load.
#if defined(__ELF__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void bgra_to_rgba(RgbaImage& image, bool opaque) {
  std::uint8_t* p = image.pixels.data();
  const std::size_t size = image.pixels.size() & ~std::size_t{3};
  const std::uint32_t alpha = opaque ? 0xFF000000u : 0;
  for (std::size_t i = 0; i < size; i += 4) {
    std::uint32_t v;
    std::memcpy(&v, p + i, 4);
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | alpha;
    std::memcpy(p + i, &v, 4);
  }
}

namespace {

// Straight-alpha "over" in floating point, results rounded to the nearest value.
void blend(std::uint8_t* bottom, const std::uint8_t* top) {
  if (top[3] == 0)
    return;
  if (top[3] == 255) {
    std::memcpy(bottom, top, 4);
    return;
  }
  const float bottom_alpha = bottom[3] / 255.0f;
  const float top_alpha = top[3] / 255.0f;
  const float alpha = bottom_alpha + top_alpha - bottom_alpha * top_alpha;
  if (alpha == 0.0f)
    return;
  for (int c = 0; c < 3; ++c) {
    const float value =
        (top[c] / 255.0f * top_alpha + bottom[c] / 255.0f * bottom_alpha * (1.0f - top_alpha)) /
        alpha;
    bottom[c] = static_cast<std::uint8_t>(std::clamp(value * 255.0f + 0.5f, 0.0f, 255.0f));
  }
  bottom[3] = static_cast<std::uint8_t>(std::clamp(alpha * 255.0f + 0.5f, 0.0f, 255.0f));
}

}  // namespace

void overlay(RgbaImage& bottom, const RgbaImage& top, std::int64_t x, std::int64_t y) {
  const std::int64_t x0 = std::max<std::int64_t>(x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(x + top.width, bottom.width);
  const std::int64_t y1 = std::min<std::int64_t>(y + top.height, bottom.height);
  for (std::int64_t row = y0; row < y1; ++row) {
    for (std::int64_t column = x0; column < x1; ++column) {
      blend(bottom.pixel(std::uint32_t(column), std::uint32_t(row)),
            top.pixel(std::uint32_t(column - x), std::uint32_t(row - y)));
    }
  }
}

}  // namespace kestrano::image
