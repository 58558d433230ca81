// The video-frame layer: I420 frame buffers (8-bit Y plane at full size, U and V planes at half
// size in both directions, rounded up), the frame that carries one with a timestamp and a rotation,
// and the conversion of packed 4-byte pixels into I420.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace kestrano::media {

// The strides and chroma rows that every I420 buffer made by the capture side uses: Y stride =
// width, U stride = V stride = (width + 1) / 2, chroma rows = (height + 1) / 2.
struct I420Layout {
  int width = 0;
  int height = 0;
  int stride_y = 0;
  int stride_u = 0;
  int stride_v = 0;

  static I420Layout for_size(int width, int height);
  int chroma_width() const { return (width + 1) / 2; }
  int chroma_height() const { return (height + 1) / 2; }
};

class I420Buffer {
 public:
  // A buffer of the given size and strides with every sample 0. Fails when the size is not positive
  // or a stride is shorter than its plane's row (Y: width, U and V: (width + 1) / 2).
  static base::Result<std::shared_ptr<I420Buffer>, std::string> create(int width, int height,
                                                                       int stride_y, int stride_u,
                                                                       int stride_v);
  // A buffer of the given size with the strides of `I420Layout::for_size`.
  static base::Result<std::shared_ptr<I420Buffer>, std::string> create(int width, int height);
  // A buffer of the same size and strides holding the same samples.
  static std::shared_ptr<I420Buffer> copy(const I420Buffer& source);

  I420Buffer(const I420Buffer&) = delete;
  I420Buffer& operator=(const I420Buffer&) = delete;

  int width() const { return layout_.width; }
  int height() const { return layout_.height; }
  int chroma_width() const { return layout_.chroma_width(); }
  int chroma_height() const { return layout_.chroma_height(); }
  int stride_y() const { return layout_.stride_y; }
  int stride_u() const { return layout_.stride_u; }
  int stride_v() const { return layout_.stride_v; }

  // The planes: Y of stride_y x height bytes, U and V of stride x chroma_height bytes each.
  std::span<std::uint8_t> data_y() { return {y_, size_y()}; }
  std::span<std::uint8_t> data_u() { return {u_, size_u()}; }
  std::span<std::uint8_t> data_v() { return {v_, size_v()}; }
  std::span<const std::uint8_t> data_y() const { return {y_, size_y()}; }
  std::span<const std::uint8_t> data_u() const { return {u_, size_u()}; }
  std::span<const std::uint8_t> data_v() const { return {v_, size_v()}; }

 private:
  struct AlignedDelete {
    void operator()(std::uint8_t* p) const;
  };

  // With `cleared` every sample is 0; without, the planes hold whatever the memory held.
  I420Buffer(const I420Layout& layout, bool cleared);
  std::size_t size_y() const;
  std::size_t size_u() const;
  std::size_t size_v() const;

  I420Layout layout_;
  std::unique_ptr<std::uint8_t, AlignedDelete> memory_;
  std::uint8_t* y_ = nullptr;
  std::uint8_t* u_ = nullptr;
  std::uint8_t* v_ = nullptr;
};

enum class VideoRotation : int {
  Rotation0 = 0,
  Rotation90 = 90,
  Rotation180 = 180,
  Rotation270 = 270
};

// A buffer with its timestamp (microseconds; 0 means "stamp it when it is pushed") and rotation.
struct VideoFrame {
  std::shared_ptr<I420Buffer> buffer;
  std::int64_t timestamp_us = 0;
  VideoRotation rotation = VideoRotation::Rotation0;
};

// Converts packed pixels with the bytes R, G, B, A in memory (libyuv's ABGR) into I420 with the
// BT.601 limited-range matrix, chroma from each 2 x 2 block; alpha is ignored. Returns libyuv's
// result: 0 on success, a negative value for invalid arguments.
int abgr_to_i420(const std::uint8_t* src, int src_stride, std::uint8_t* dst_y, int stride_y,
                 std::uint8_t* dst_u, int stride_u, std::uint8_t* dst_v, int stride_v, int width,
                 int height);

}  // namespace kestrano::media
