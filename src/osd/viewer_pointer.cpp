/*
 * Shows the viewer-pointer animation on the overlay at one screen point, decoding the embedded
 * frames one at a time as they are needed. The painter reads the overlay rectangle once and leaves
 * when the point falls outside it. Otherwise it posts the first frame under a fresh pointer id and
 * swaps each later frame into that same id after the previous frame's display time. It hides the
 * pointer when the frames run out. The overlay handle and the OSD generation are shared with the
 * rest of the OSD code, and the generation picks both the id and the log target.
 */
#include "osd/viewer_pointer.h"

#include <thread>

#include "base/fatal.h"
#include "base/log.h"
#include "image/image.h"
#include "osd/engine.h"

namespace kestrano::osd {

std::optional<ViewerPointerFrame> ViewerPointerFrames::next() {
  if (index_ >= VIEWER_POINTER_FRAMES.size())
    return std::nullopt;
  const auto data = VIEWER_POINTER_FRAMES[index_++];
  auto decoded = image::decode_png(data.data(), data.size());
  if (!decoded)
    base::fatal("Bug: viewer pointer frame cannot be decoded");
  ViewerPointerFrame frame;
  frame.image = std::move(*decoded);
  // Centring offsets: with the 186-pixel frames these are 93, so the frame's top-left corner lands
  // 93 pixels up and to the left of the point.
  frame.half_width = static_cast<std::int32_t>(frame.image.width / 2);
  frame.half_height = static_cast<std::int32_t>(frame.image.height / 2);
  return frame;
}

void log_first_frame_time(base::Generation generation, std::chrono::milliseconds elapsed) {
  const bool legacy = generation == base::Generation::Legacy;
  const char* target = legacy ? "kestrano_lib::client25::livekit_client" : "kestrano_lib::client";
  // Exactly 300 ms is not a warning; it takes the debug or info branch below.
  if (elapsed.count() > 300) {
    base::log_warn(target, "Painting the first viewer pointer frame was slow: ", elapsed.count(),
                   "ms");
    return;
  }
  base::log_at(legacy ? base::Level::Info : base::Level::Debug, target,
               "Painting the first viewer pointer frame took ", elapsed.count(), "ms");
}

void paint_viewer_pointer(std::chrono::steady_clock::time_point start,
                          std::shared_ptr<Win32Osd> osd, std::int32_t x, std::int32_t y) {
  ViewerPointerFrames frames;
  std::optional<ViewerPointerFrame> first = frames.next();
  if (!first)
    base::fatal("Bug: no viewer pointer images");

  Rect rect;
  {
    const SharedOverlay overlay = osd->overlay.lock();
    if (!overlay)
      return;  // the overlay thread has ended
    rect = lock_overlay(overlay)->rect();
  }
  // The rectangle is half-open: a point on x1 or y1 lies outside and nothing is shown.
  if (x < rect.x0 || x >= rect.x1 || y < rect.y0 || y >= rect.y1)
    return;
  const std::int32_t canvas_x = x - rect.x0;
  const std::int32_t canvas_y = y - rect.y0;

  const std::uint64_t id = next_osd_id(osd->generation);
  // The display time is read before the image is moved into the post.
  const auto first_time = first->display_time;
  post_show_pointer(*osd, id, canvas_x - first->half_width, canvas_y - first->half_height,
                    std::move(first->image));
  std::this_thread::sleep_for(first_time);

  // The delay logged is from `start` to the first update, after the first frame has already stayed
  // up for its display time.
  bool first_update = true;
  while (auto frame = frames.next()) {
    const auto display_time = frame->display_time;
    post_update_pointer(*osd, id, std::move(frame->image));
    if (first_update) {
      first_update = false;
      log_first_frame_time(osd->generation, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start));
    }
    std::this_thread::sleep_for(display_time);
  }
  // The pointer disappears only after the last frame has been shown for its full display time.
  post_hide_pointer(*osd, id);
}

}  // namespace kestrano::osd
