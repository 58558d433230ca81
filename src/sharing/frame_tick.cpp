/*
 * Turns each screen capture into the session's video frame and pushes that frame to the native
 * video source. frame_tick asks the system capturer for a picture. take_capture then works out
 * where the picture lies on the virtual screen, draws the cursor there, keeps that geometry for
 * the viewer pointer, writes the pixels into the shared VideoFrame and hands the image back to the
 * capture buffers. The saturating rounding and wrapping helpers keep the coordinate arithmetic
 * defined for any rectangle or cursor value. new_share_state must run first, because it gives the
 * frame a blank buffer, so a push before any capture still has a picture to send.
 */
#include "sharing/frame_tick.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "capture/cursor_image.h"
#include "image/image.h"
#include "media/frame_feed.h"

namespace kestrano::sharing {
namespace {

// Size of the first blank frame, and the size clear_frame_buffer falls back to when the frame has
// no buffer yet.
constexpr int kInitialFrameWidth = 1920;
constexpr int kInitialFrameHeight = 1080;

std::string_view video_target(base::Generation generation) {
  return generation == base::Generation::Current ? media::kVideoLogTarget
                                                 : media::kLegacyVideoLogTarget;
}

// b - a of two signed 32-bit values, modulo 2^32.
std::int32_t wrapping_sub_i32(std::int32_t b, std::int32_t a) {
  // Subtracting as unsigned makes overflow wrap instead of being undefined: b = INT32_MIN and a =
  // 1 give INT32_MAX.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a));
}

}  // namespace

std::int32_t round_saturating_i32(double value) {
  if (std::isnan(value))
    return 0;
  // std::round rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3.
  const double rounded = std::round(value);
  // INT32_MAX is exact as a double, so this clamp also catches +infinity; the next test catches
  // -infinity.
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

std::int32_t wrapping_add_i32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::uint32_t wrapping_mul_u32(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(a) * b);
}

FrameGeometry frame_geometry_of(std::uint32_t width, std::uint32_t height,
                                const geometry::Rect& rect) {
  FrameGeometry geometry;
  geometry.width = width;
  geometry.height = height;
  // A 1920-pixel image of the rectangle x0 = -1920, x1 = 0 gives scale 1.0 and offset_x 1920, so
  // screen x -1920 lands on image column 0. A zero extent divides by zero and yields infinity or
  // NaN rather than trapping.
  geometry.scale_x = static_cast<double>(width) / wrapping_sub_i32(rect.x1, rect.x0);
  geometry.scale_y = static_cast<double>(height) / wrapping_sub_i32(rect.y1, rect.y0);
  geometry.offset_x = round_saturating_i32(-static_cast<double>(rect.x0) * geometry.scale_x);
  geometry.offset_y = round_saturating_i32(-static_cast<double>(rect.y0) * geometry.scale_y);
  return geometry;
}

std::optional<POINT> cursor_position_in_frame(const FrameGeometry& geometry, POINT cursor) {
  // With scale 0.5 and offset 100, cursor x 400 becomes 100 + 200 = 300.
  const std::int32_t px = wrapping_add_i32(
      geometry.offset_x, round_saturating_i32(static_cast<double>(cursor.x) * geometry.scale_x));
  const std::int32_t py = wrapping_add_i32(
      geometry.offset_y, round_saturating_i32(static_cast<double>(cursor.y) * geometry.scale_y));
  // Negative positions become large unsigned values and fall outside the frame as well.
  if (static_cast<std::uint32_t>(px) >= geometry.width ||
      static_cast<std::uint32_t>(py) >= geometry.height)
    return std::nullopt;
  return POINT{px, py};
}

void draw_cursor(image::RgbaImage& image, const FrameGeometry& geometry) {
  POINT cursor{};
  // A failed read of the mouse position leaves the image without a cursor rather than drawing one
  // at (0, 0).
  if (!GetCursorPos(&cursor))
    return;
  if (const auto at = cursor_position_in_frame(geometry, cursor))
    image::overlay(image, *capture::CURSOR_IMAGE, at->x, at->y);
}

void clear_frame_buffer(media::VideoFrame& video_frame, base::Generation generation) {
  // Reusing the buffer's current size keeps the stream's resolution unchanged when the picture is
  // blanked.
  const int width = video_frame.buffer ? video_frame.buffer->width() : kInitialFrameWidth;
  const int height = video_frame.buffer ? video_frame.buffer->height() : kInitialFrameHeight;
  media::write_frame_to_framebuffer(
      video_frame,
      image::RgbaImage(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 0xFF),
      video_target(generation));
}

void take_capture(capture::CaptureResult result, std::optional<FrameGeometry>& frame_geometry,
                  media::VideoFrame& video_frame, capture::CaptureBuffers& buffers,
                  base::Generation generation) {
  // The outer result tells a capture error from success; the inner optional tells whether a frame
  // came at all.
  if (!result.has_value()) {
    base::log_warn(capture::capturer_log_target(generation), "Did not capture frame due to error ",
                   result.error().text());
    return;
  }
  // With no frame, both the geometry and the buffer stay as they are, so the previous picture is
  // pushed again.
  if (!result->has_value())
    return;
  capture::CapturedFrame frame = std::move(**result);
  const FrameGeometry geometry =
      frame_geometry_of(frame.image.width, frame.image.height, frame.rect);
  // The cursor goes in before the pixels are written so it shows in the video. The geometry is
  // stored only on success, so a failed tick keeps the last valid one for the viewer pointer.
  draw_cursor(frame.image, geometry);
  frame_geometry = geometry;
  media::write_frame_to_framebuffer(video_frame, frame.image, video_target(generation));
  // Returned only after the write, since the write still reads the image.
  buffers.give_back(std::move(frame.image));
}

void push_frame(media::NativeVideoSource& video_source, const media::VideoFrame& video_frame) {
  video_source.capture_frame(video_frame);
}

ShareState new_share_state(capture::ApplicationFilter application_filter,
                           std::shared_ptr<media::Room> room) {
  ShareState state;
  state.application_filter = std::move(application_filter);
  state.room = std::move(room);
  state.video_source = std::make_shared<media::NativeVideoSource>(
      media::VideoResolution{kInitialFrameWidth, kInitialFrameHeight});
  auto buffer = media::I420Buffer::create(kInitialFrameWidth, kInitialFrameHeight);
  // A session cannot send video without a frame buffer, so this failure ends the process.
  if (!buffer.has_value())
    base::fatal(base::targets::kClient, "Could not create the frame buffer: " + buffer.error());
  state.video_frame.buffer = std::move(buffer).value();
  clear_frame_buffer(state.video_frame);
  return state;
}

void frame_tick(ShareState& state) {
  // Without a capturer (nothing shared, or frozen), the buffers are freed but the frame is still
  // pushed, so the viewer keeps the last or blank picture.
  if (state.system_capturer)
    take_capture(state.system_capturer->capture(state.application_filter, base::Generation::Current,
                                                &state.capture_buffers),
                 state.frame_geometry, state.video_frame, state.capture_buffers);
  else
    state.capture_buffers.clear();
  if (state.video_source)
    push_frame(*state.video_source, state.video_frame);
}

}  // namespace kestrano::sharing
