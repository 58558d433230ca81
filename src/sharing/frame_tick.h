// The frame tick: every 150 ms of an active session the shared screen or window is captured, the
// mouse cursor drawn into it, the frame's geometry kept for the viewer pointer, the picture
// converted into the session's I420 frame, and that frame pushed to the native video source.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/log_targets.h"
#include "capture/capture.h"
#include "capture/title_filter.h"
#include "geometry/region.h"
#include "image/rgba_image.h"
#include "media/room.h"
#include "media/video_frame.h"
#include "media/video_source.h"
#include "win32/api.h"

namespace kestrano::sharing {

// The period of the frame tick: about 6.7 frames per second.
inline constexpr std::chrono::milliseconds kFrameTickInterval{150};

// Where the last captured image lies on the virtual screen. Written by every successful capture,
// read by the viewer pointer, cleared by every share-mode change.
struct FrameGeometry {
  // Image pixels per screen pixel.
  double scale_x = 1.0;
  double scale_y = 1.0;
  // Image position of the screen origin: the captured rectangle's left (top) edge negated, scaled
  // and rounded.
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  // Size of the captured image in pixels.
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const FrameGeometry&) const = default;
};

// Rounds half away from zero and converts to signed 32 bits: values beyond the range become the
// nearest limit, NaN becomes 0.
std::int32_t round_saturating_i32(double value);
// a + b modulo 2^32, as two's complement.
std::int32_t wrapping_add_i32(std::int32_t a, std::int32_t b);
// a * b modulo 2^32.
std::uint32_t wrapping_mul_u32(std::uint32_t a, std::uint32_t b);

// The geometry of a captured image of width x height pixels taken from the screen rectangle
// `rect`. The rectangle's extents are taken as signed 32-bit differences; an empty extent gives
// an infinite scale, whose offsets saturate.
FrameGeometry frame_geometry_of(std::uint32_t width, std::uint32_t height,
                                const geometry::Rect& rect);

// Where the cursor image's top-left pixel goes for the mouse at screen position `cursor`, or
// nothing when that point (taken as unsigned) lies outside the frame.
std::optional<POINT> cursor_position_in_frame(const FrameGeometry& geometry, POINT cursor);

// Draws the cursor image into the captured image where the mouse is (GetCursorPos); nothing when
// the position cannot be read or lies outside the frame. Alpha-blended, clipped at the edges.
void draw_cursor(image::RgbaImage& image, const FrameGeometry& geometry);

// Fills the frame's buffer (at its current size) with the blank picture: opaque white.
void clear_frame_buffer(media::VideoFrame& video_frame,
                        base::Generation generation = base::Generation::Current);

// Steps after one capture: a frame gets the cursor drawn in, its geometry stored and its pixels
// written into `video_frame` (the buffer follows the image's size), and its image goes back to
// `buffers` for the next capture; a failure is logged as a warning and leaves both as they are;
// nothing captured leaves both as they are.
void take_capture(capture::CaptureResult result, std::optional<FrameGeometry>& frame_geometry,
                  media::VideoFrame& video_frame, capture::CaptureBuffers& buffers,
                  base::Generation generation = base::Generation::Current);

// Hands the frame to the native video source. The source copies the samples before it returns, so
// the next capture may write the frame's buffer while the pushed picture is still being encoded.
void push_frame(media::NativeVideoSource& video_source, const media::VideoFrame& video_frame);

// The parts of a session that the share modes, the frame tick and the viewer pointer work on.
// The session keeps one and hands it to them with its lock held.
struct ShareState {
  capture::ApplicationFilter application_filter;
  // What the tick captures; absent while nothing is shared or the picture is frozen.
  std::optional<capture::SystemCapturer> system_capturer;
  std::optional<FrameGeometry> frame_geometry;
  // What one tick's capture leaves for the next; freed while nothing is captured.
  capture::CaptureBuffers capture_buffers;
  media::VideoFrame video_frame;
  std::shared_ptr<media::NativeVideoSource> video_source;
  std::shared_ptr<media::Room> room;
};

// The video source and the blank 1920 x 1080 frame a new session starts with.
ShareState new_share_state(capture::ApplicationFilter application_filter,
                           std::shared_ptr<media::Room> room);

// One tick of an active session: captures (when a capturer is set), then pushes the frame, which
// after a failed capture, while frozen and while sharing nothing is the one already in the buffer.
void frame_tick(ShareState& state);

}  // namespace kestrano::sharing
