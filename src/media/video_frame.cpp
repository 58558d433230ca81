/*
 * Allocates I420 frames as one 64-byte-aligned block in which the Y, U and V planes each start at
 * an aligned offset, after checking the size and strides so that every plane's byte count fits an
 * int. Buffers can be made zeroed or copied plane by plane from another buffer, and ABGR pixels
 * are converted into them through libyuv.
 */
#include "media/video_frame.h"

#include <cstring>
#include <limits>
#include <new>

#include <libyuv/convert.h>

#include "base/log.h"

namespace kestrano::media {
namespace {

// Planes start on 64-byte boundaries so that the SIMD rows of the converters load aligned.
constexpr std::size_t kPlaneAlignment = 64;

// Rounds up to the next multiple of 64: 100 gives 128, and 64 stays 64.
std::size_t align_up(std::size_t n) {
  return (n + kPlaneAlignment - 1) / kPlaneAlignment * kPlaneAlignment;
}

}  // namespace

I420Layout I420Layout::for_size(int width, int height) {
  // Chroma rows hold half the width, rounded up; a width of 5 gives a chroma stride of 3.
  const int chroma_stride = (width + 1) / 2;
  return {width, height, width, chroma_stride, chroma_stride};
}

// Frees with the same alignment the constructor passed to operator new[], as aligned allocation
// requires.
void I420Buffer::AlignedDelete::operator()(std::uint8_t* p) const {
  ::operator delete[](p, std::align_val_t(kPlaneAlignment));
}

base::Result<std::shared_ptr<I420Buffer>, std::string> I420Buffer::create(int width, int height,
                                                                          int stride_y,
                                                                          int stride_u,
                                                                          int stride_v) {
  const I420Layout layout{width, height, stride_y, stride_u, stride_v};
  if (width <= 0 || height <= 0)
    return base::unexpected(base::cat("Invalid I420 buffer size ", width, "x", height));
  // Strides may be wider than the rows they hold, but never narrower.
  if (stride_y < width || stride_u < layout.chroma_width() || stride_v < layout.chroma_width())
    return base::unexpected(base::cat("Invalid I420 buffer strides ", stride_y, ", ", stride_u,
                                      ", ", stride_v, " for width ", width));
  // Every plane size must fit an int offset for libyuv and a size_t for us.
  const auto max_plane = static_cast<std::int64_t>(std::numeric_limits<int>::max());
  // The products are taken in 64 bits so that they cannot overflow before the comparison; a stride
  // of 50000 and a height of 50000 give 2500000000, which is over the int limit and is refused.
  if (static_cast<std::int64_t>(stride_y) * height > max_plane ||
      static_cast<std::int64_t>(std::max(stride_u, stride_v)) * layout.chroma_height() > max_plane)
    return base::unexpected(base::cat("I420 buffer of ", width, "x", height, " is too large"));
  // Buffers from create are always zeroed.
  return std::shared_ptr<I420Buffer>(new I420Buffer(layout, true));
}

base::Result<std::shared_ptr<I420Buffer>, std::string> I420Buffer::create(int width, int height) {
  const I420Layout layout = I420Layout::for_size(width, height);
  return create(width, height, layout.stride_y, layout.stride_u, layout.stride_v);
}

// Each plane's offset is rounded up to the alignment; with a Y plane of 5000 bytes, the U plane
// starts at 5056.
I420Buffer::I420Buffer(const I420Layout& layout, bool cleared) : layout_(layout) {
  const std::size_t offset_u = align_up(size_y());
  const std::size_t offset_v = offset_u + align_up(size_u());
  const std::size_t total = offset_v + align_up(size_v());
  auto* memory =
      static_cast<std::uint8_t*>(::operator new[](total, std::align_val_t(kPlaneAlignment)));
  if (cleared)
    std::memset(memory, 0, total);
  memory_.reset(memory);
  y_ = memory;
  u_ = memory + offset_u;
  v_ = memory + offset_v;
}

// Both buffers share one layout, so the three plane sizes match. Row padding is copied along with
// the samples, while the gaps between planes are left unset.
std::shared_ptr<I420Buffer> I420Buffer::copy(const I420Buffer& source) {
  // Every sample is written below: nothing to clear first.
  std::shared_ptr<I420Buffer> result(new I420Buffer(source.layout_, false));
  std::memcpy(result->y_, source.y_, source.size_y());
  std::memcpy(result->u_, source.u_, source.size_u());
  std::memcpy(result->v_, source.v_, source.size_v());
  return result;
}

// The size counts the padding at the end of each row, since it is the stride times the number of
// rows.
std::size_t I420Buffer::size_y() const {
  return static_cast<std::size_t>(layout_.stride_y) * static_cast<std::size_t>(layout_.height);
}
std::size_t I420Buffer::size_u() const {
  return static_cast<std::size_t>(layout_.stride_u) *
         static_cast<std::size_t>(layout_.chroma_height());
}
std::size_t I420Buffer::size_v() const {
  return static_cast<std::size_t>(layout_.stride_v) *
         static_cast<std::size_t>(layout_.chroma_height());
}

// Passes libyuv's return value through to the caller.
int abgr_to_i420(const std::uint8_t* src, int src_stride, std::uint8_t* dst_y, int stride_y,
                 std::uint8_t* dst_u, int stride_u, std::uint8_t* dst_v, int stride_v, int width,
                 int height) {
  return libyuv::ABGRToI420(src, src_stride, dst_y, stride_y, dst_u, stride_u, dst_v, stride_v,
                            width, height);
}

}  // namespace kestrano::media
