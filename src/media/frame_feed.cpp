/*
 * Converts a captured RGBA image into the session's I420 frame. The function first checks that the
 * image's size fits the int sizes of the video-frame layer. It replaces the frame with a fresh
 * buffer when the size differs, then checks the planes and the source against that size before
 * converting. Every failure ends the process through base::fatal instead of returning.
 */
#include "media/frame_feed.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/fatal.h"
#include "base/log.h"

namespace kestrano::media {

void write_frame_to_framebuffer(VideoFrame& video_frame, const image::RgbaImage& image,
                                std::string_view log_target) {
  // The video-frame layer counts pixels in int; larger images cannot be described to it.
  constexpr auto max_int = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
  // The source stride is passed as width * 4 in an int, hence the bound on width: a width of
  // 600,000,000 would need 2,400,000,000 bytes per row, more than an int holds.
  if (image.width > max_int / 4 || image.height > max_int)
    base::fatal(log_target, base::cat("Image size ", image.width, "x", image.height,
                                      " exceeds the frame buffer's limits"));
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);

  // A frame with no buffer counts as 0x0, so the first image always creates a buffer.
  const int buffer_width = video_frame.buffer ? video_frame.buffer->width() : 0;
  const int buffer_height = video_frame.buffer ? video_frame.buffer->height() : 0;
  if (width != buffer_width || height != buffer_height) {
    base::log_info(log_target, "The image size ", width, "x", height,
                   " is different from the framebuffer ", buffer_width, "x", buffer_height,
                   ", resizing");
    auto buffer = I420Buffer::create(width, height);
    if (!buffer.has_value())
      base::fatal(log_target, base::cat("Could not create the frame buffer: ", buffer.error()));
    video_frame = VideoFrame{std::move(buffer).value(), 0, VideoRotation::Rotation0};
  }

  I420Buffer& buffer = *video_frame.buffer;
  // The conversion below is told this width and height, so a buffer of any other size ends the
  // process here.
  if (buffer.width() != width || buffer.height() != height)
    base::fatal(log_target, "Image size mismatch");

  const auto y = buffer.data_y();
  const auto u = buffer.data_u();
  const auto v = buffer.data_v();
  const auto rows = static_cast<std::size_t>(height);
  // Chroma planes hold half the rows rounded up: a 5-row image needs 3 chroma rows at each chroma
  // stride.
  const auto chroma_rows = (rows + 1) / 2;
  if (y.size() < static_cast<std::size_t>(buffer.stride_y()) * rows ||
      u.size() < static_cast<std::size_t>(buffer.stride_u()) * chroma_rows ||
      v.size() < static_cast<std::size_t>(buffer.stride_v()) * chroma_rows)
    base::fatal(log_target, "Frame buffer planes are too small for the image");
  // The source must hold every row at the image's own stride before its pixels are read.
  if (image.pixels.size() < rows * image.stride())
    base::fatal(log_target, "Image buffer is too small for its size");

  const int result =
      abgr_to_i420(image.pixels.data(), width * 4, y.data(), buffer.stride_y(), u.data(),
                   buffer.stride_u(), v.data(), buffer.stride_v(), width, height);
  // Any nonzero result of the conversion is treated as failure and ends the process with that
  // code.
  if (result != 0)
    base::fatal(log_target, base::cat("Conversion into the frame buffer failed: ", result));
}

}  // namespace kestrano::media
