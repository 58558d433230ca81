#include "image/thumbnail_image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace kestrano::image {

namespace {

std::uint32_t round_clamped_u32(double value) {
  if (!(value > 0.0))
    return 0;
  const double rounded = std::round(value);
  if (rounded >= 4294967295.0)
    return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

// The source pixels that make up each target pixel along one axis, with their weights (summing
// to 1).
struct Tap {
  std::uint32_t index;
  float weight;
};

std::vector<std::vector<Tap>> axis_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<std::vector<Tap>> taps(target);
  const double ratio = static_cast<double>(source) / static_cast<double>(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    auto& out = taps[i];
    if (ratio >= 1.0) {
      const double left = i * ratio;
      const double right = std::min(static_cast<double>(source), (i + 1) * ratio);
      auto first = static_cast<std::uint32_t>(std::floor(left));
      for (std::uint32_t s = first; s < source && s < right; ++s) {
        const double covered = std::min(right, s + 1.0) - std::max(left, static_cast<double>(s));
        if (covered > 0.0)
          out.push_back({s, static_cast<float>(covered / (right - left))});
      }
    } else {
      // Narrower than a source pixel: blend the two source pixels around the footprint's centre.
      double centre = (i + 0.5) * ratio - 0.5;
      centre = std::clamp(centre, 0.0, static_cast<double>(source - 1));
      const auto low = static_cast<std::uint32_t>(std::floor(centre));
      const double fraction = centre - low;
      if (low + 1 < source && fraction > 0.0) {
        out.push_back({low, static_cast<float>(1.0 - fraction)});
        out.push_back({low + 1, static_cast<float>(fraction)});
      } else {
        out.push_back({low, 1.0f});
      }
    }
  }
  return taps;
}

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_jpeg_error(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_into_box(std::uint32_t image_width,
                                                     std::uint32_t image_height,
                                                     std::uint32_t box_width,
                                                     std::uint32_t box_height) {
  const double image_ratio = static_cast<double>(image_width) / static_cast<double>(image_height);
  const double box_ratio = static_cast<double>(box_width) / static_cast<double>(box_height);
  if (image_ratio > box_ratio)
    return {box_width, round_clamped_u32(box_width / image_ratio)};
  if (image_ratio < box_ratio)
    return {round_clamped_u32(image_ratio * box_height), box_height};
  return {box_width, box_height};
}

RgbaImage resize_box(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
  RgbaImage target(width, height);
  if (source.width == 0 || source.height == 0 || width == 0 || height == 0)
    return target;
  const auto columns = axis_taps(source.width, width);
  const auto rows = axis_taps(source.height, height);
  // Rows first into a float image of width x source.height, then the columns.
  std::vector<float> across(static_cast<std::size_t>(width) * source.height * 4);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (const Tap& tap : columns[x]) {
        const std::uint8_t* p = source.pixel(tap.index, y);
        for (int c = 0; c < 4; ++c)
          sum[c] += tap.weight * p[c];
      }
      float* out = &across[(static_cast<std::size_t>(y) * width + x) * 4];
      std::copy(sum, sum + 4, out);
    }
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (const Tap& tap : rows[y]) {
        const float* p = &across[(static_cast<std::size_t>(tap.index) * width + x) * 4];
        for (int c = 0; c < 4; ++c)
          sum[c] += tap.weight * p[c];
      }
      std::uint8_t* out = target.pixel(x, y);
      for (int c = 0; c < 4; ++c)
        out[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0L, 255L));
    }
  }
  return target;
}

namespace {

// The compressed bytes in memory, in a buffer that doubles when it is full. The buffer belongs to
// the compression, not to libjpeg, so that it is freed exactly once however the compression ends:
// libjpeg's own memory destination frees the buffer it outgrows while the pointer that its caller
// holds still names it, so after an error in a later growth the caller can tell neither which
// buffer is current nor free it.
struct MemoryDestination {
  jpeg_destination_mgr manager{};  // first, so that libjpeg's pointer to it is one to this
  unsigned char* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;  // the bytes written, once the compression has finished

  static constexpr std::size_t kFirstCapacity = 4096;

  MemoryDestination() {
    manager.init_destination = &init;
    manager.empty_output_buffer = &grow;
    manager.term_destination = &term;
  }
  ~MemoryDestination() { std::free(buffer); }
  MemoryDestination(const MemoryDestination&) = delete;
  MemoryDestination& operator=(const MemoryDestination&) = delete;

  static MemoryDestination& of(j_compress_ptr info) {
    return *reinterpret_cast<MemoryDestination*>(info->dest);
  }
  static void init(j_compress_ptr info) {
    MemoryDestination& self = of(info);
    if (!self.buffer) {
      self.buffer = static_cast<unsigned char*>(std::malloc(kFirstCapacity));
      if (!self.buffer)
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 10);
      self.capacity = kFirstCapacity;
    }
    self.manager.next_output_byte = self.buffer;
    self.manager.free_in_buffer = self.capacity;
  }
  // Called when the buffer is full: the bytes move to one twice the size. A failed allocation is
  // libjpeg's error; the full buffer stays ours until the destructor frees it.
  static boolean grow(j_compress_ptr info) {
    MemoryDestination& self = of(info);
    const std::size_t grown_capacity = self.capacity * 2;
    auto* grown = grown_capacity > self.capacity
                      ? static_cast<unsigned char*>(std::malloc(grown_capacity))
                      : nullptr;
    if (!grown)
      ERREXIT1(info, JERR_OUT_OF_MEMORY, 10);
    std::memcpy(grown, self.buffer, self.capacity);
    std::free(self.buffer);
    self.buffer = grown;
    self.manager.next_output_byte = grown + self.capacity;
    self.manager.free_in_buffer = grown_capacity - self.capacity;
    self.capacity = grown_capacity;
    return TRUE;
  }
  static void term(j_compress_ptr info) {
    MemoryDestination& self = of(info);
    self.size = self.capacity - self.manager.free_in_buffer;
  }
};

// One compression into memory. libjpeg reports an error by a long jump back to the setjmp in
// compress(), after which the locals of that function that changed since the setjmp would be
// indeterminate: so everything that changes lives here, in the caller's frame, and compress() reads
// nothing of its own after the jump.
struct JpegCompression {
  jpeg_compress_struct info{};
  JpegError error{};
  MemoryDestination destination;
  JpegCompression() {
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = on_jpeg_error;
  }
  ~JpegCompression() {
    jpeg_destroy_compress(&info);  // nothing to release when never created
  }
  JpegCompression(const JpegCompression&) = delete;
  JpegCompression& operator=(const JpegCompression&) = delete;
};

// Compresses the image's red, green and blue channels; false after a libjpeg error, whose text is
// then in job.error.message. `row` holds one row of RGB pixels.
bool compress(JpegCompression& job, const RgbaImage& image, int quality,
              std::vector<std::uint8_t>& row) {
  if (setjmp(job.error.jump))
    return false;
  jpeg_create_compress(&job.info);
  job.info.dest = &job.destination.manager;
  job.info.image_width = image.width;
  job.info.image_height = image.height;
  job.info.input_components = 3;
  job.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job.info);
  // The standard tables scaled for the quality, each entry kept within 1 .. 255 (baseline).
  jpeg_set_quality(&job.info, quality, TRUE);
  for (int c = 0; c < job.info.num_components; ++c) {
    job.info.comp_info[c].h_samp_factor = 1;
    job.info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&job.info, TRUE);
  while (job.info.next_scanline < job.info.image_height) {
    const std::uint8_t* source = image.pixel(0, job.info.next_scanline);
    for (std::uint32_t x = 0; x < image.width; ++x) {
      row[x * 3] = source[x * 4];
      row[x * 3 + 1] = source[x * 4 + 1];
      row[x * 3 + 2] = source[x * 4 + 2];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&job.info, rows, 1);
  }
  jpeg_finish_compress(&job.info);
  return true;
}

}  // namespace

base::Result<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbaImage& image,
                                                                 int quality) {
  if (image.width == 0 || image.height == 0)
    return base::unexpected(std::string("the image has no pixels"));
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
    return base::unexpected(std::string("the image is too large for JPEG"));
  JpegCompression job;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
  if (!compress(job, image, quality, row))
    return base::unexpected(std::string(job.error.message));
  const unsigned char* bytes = job.destination.buffer;
  return std::vector<std::uint8_t>(bytes, bytes + job.destination.size);
}

}  // namespace kestrano::image
