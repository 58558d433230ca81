/*
 * Resizes RGBA images with a separable triangle filter. make_kernel precomputes, for each axis,
 * which source pixels feed each output sample and their normalised weights. resize_triangle
 * applies the horizontal kernel to every source row into a float buffer, then the vertical kernel
 * to those rows, and rounds to bytes only at the end.
 */
#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kestrano::image {
namespace {

// The taps of one output sample: the first source index and the normalised weights from there on.
struct Taps {
  // make_kernel clamps the range so that count is at least 1 and first + count never exceeds the
  // source size.
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::size_t weights = 0;  // offset into Kernel::weights
};

struct Kernel {
  std::vector<Taps> taps;
  std::vector<float> weights;
};

Kernel make_kernel(std::uint32_t in_size, std::uint32_t out_size) {
  Kernel kernel;
  kernel.taps.resize(out_size);
  const double ratio = static_cast<double>(in_size) / static_cast<double>(out_size);
  const double scale = std::max(ratio, 1.0);  // widen the kernel only when shrinking
  const double support = scale;               // the triangle's support is 1 source pixel, scaled
  const auto last = static_cast<std::int64_t>(in_size);
  std::vector<double> raw;
  for (std::uint32_t out = 0; out < out_size; ++out) {
    // Example, 4 source pixels to 2: ratio and scale are 2, so output 0 is centred at 1.0. It
    // spans floor(-1) to ceil(3), clamped to pixels 0..2. The distances -0.25, 0.25 and 0.75 give
    // weights 0.75, 0.75 and 0.25, which become about 0.43, 0.43 and 0.14 after division by 1.75.
    const double centre = (static_cast<double>(out) + 0.5) * ratio;
    std::int64_t left = static_cast<std::int64_t>(std::floor(centre - support));
    std::int64_t right = static_cast<std::int64_t>(std::ceil(centre + support));
    // Clamping keeps the range inside the source and at least one pixel wide, so raw is never
    // empty. This needs an in_size of at least 1, which the caller checks.
    left = std::clamp<std::int64_t>(left, 0, last - 1);
    right = std::clamp<std::int64_t>(right, left + 1, last);
    raw.clear();
    double sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      // Pixel i covers [i, i + 1); its centre is i + 0.5.
      const double d = (static_cast<double>(i) + 0.5 - centre) / scale;
      const double w = std::max(0.0, 1.0 - std::abs(d));
      raw.push_back(w);
      sum += w;
    }
    Taps& taps = kernel.taps[out];
    taps.first = static_cast<std::uint32_t>(left);
    taps.count = static_cast<std::uint32_t>(raw.size());
    taps.weights = kernel.weights.size();
    // If every weight is 0, the taps share the sample equally instead of dividing by zero.
    for (double w : raw)
      kernel.weights.push_back(static_cast<float>(sum > 0 ? w / sum : 1.0 / raw.size()));
  }
  return kernel;
}

// The weights are non-negative and sum to 1, so clamping only absorbs float rounding near 0 or
// 255.
std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

}  // namespace

RgbaImage resize_triangle(const RgbaImage& source, std::uint32_t width,
                                std::uint32_t height) {
  RgbaImage result(width, height, 0);
  // The result is already sized and zero-filled, so an empty request or source gives a transparent
  // image.
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0)
    return result;

  // Rows: every source row is filtered horizontally into `width` samples, kept in float.
  const Kernel horizontal = make_kernel(source.width, width);
  const std::size_t row_floats = static_cast<std::size_t>(width) * 4;
  // The intermediate image is width x source.height, one float per channel, so the vertical pass
  // sums unrounded values.
  std::vector<float> rows(row_floats * source.height);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const std::uint8_t* in = source.pixel(0, y);
    float* out = rows.data() + row_floats * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& taps = horizontal.taps[x];
      const float* w = horizontal.weights.data() + taps.weights;
      const std::uint8_t* p = in + static_cast<std::size_t>(taps.first) * 4;
      float r = 0, g = 0, b = 0, a = 0;
      for (std::uint32_t i = 0; i < taps.count; ++i, p += 4) {
        r += w[i] * p[0];
        g += w[i] * p[1];
        b += w[i] * p[2];
        a += w[i] * p[3];
      }
      out[4 * x + 0] = r;
      out[4 * x + 1] = g;
      out[4 * x + 2] = b;
      out[4 * x + 3] = a;
    }
  }

  // Columns: every output row is a weighted sum of filtered rows.
  const Kernel vertical = make_kernel(source.height, height);
  std::vector<float> acc(row_floats);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& taps = vertical.taps[y];
    const float* w = vertical.weights.data() + taps.weights;
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::uint32_t i = 0; i < taps.count; ++i) {
      const float* row = rows.data() + row_floats * (taps.first + i);
      const float wi = w[i];
      for (std::size_t k = 0; k < row_floats; ++k)
        acc[k] += wi * row[k];
    }
    // The output row is contiguous and row_floats bytes long, because the image stride is width *
    // 4.
    std::uint8_t* out = result.pixel(0, y);
    for (std::size_t k = 0; k < row_floats; ++k)
      out[k] = to_byte(acc[k]);
  }
  return result;
}

}  // namespace kestrano::image
