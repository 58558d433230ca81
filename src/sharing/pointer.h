// Viewer-pointer requests: the consultant points at a spot of the shared picture, given in percent
// of its width and height, and an animated pointer is shown at the matching spot of the desktop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/log_targets.h"
#include "osd/engine.h"
#include "osd/viewer_pointer.h"
#include "protocol/native_client.h"
#include "sharing/frame_tick.h"
#include "sharing/share_mode.h"

namespace kestrano::sharing {

// At most this many pointer animations run at once (each on its own thread for about 4 s).
inline constexpr std::size_t kMaxViewerPointerPainters = 8;
// The answer to a request while that many run.
inline constexpr std::string_view kTooManyViewerPointers =
    "Too many viewer pointers are shown at once";

// A point of the virtual screen (as GetCursorPos reports it).
struct GlobalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const GlobalPoint&) const = default;
};
// "(x, y)"
std::string debug_form(const GlobalPoint& point);

// The percentages (x, y) of the last captured frame as a point of the virtual screen: first pixels
// of the frame ((x * width) / 100 in unsigned 32-bit arithmetic), then screen coordinates through
// the reciprocal scales, each term rounded with saturation and the terms added with wrap-around.
// Percentages above 100 are not refused: they give points beyond the picture.
GlobalPoint map_percentages_to_global(std::uint32_t x, std::uint32_t y,
                                      const FrameGeometry& geometry,
                                      base::Generation generation = base::Generation::Current);

// The painter threads of the process: each shows one pointer animation and ends by itself; at most
// `limit` run at once, so that a flood of requests cannot exhaust the process's threads.
class PainterPool {
 public:
  using Painter = std::function<void(std::chrono::steady_clock::time_point,
                                     std::shared_ptr<osd::Win32Osd>, std::int32_t, std::int32_t)>;

  // `painter` is the body of each thread, osd::paint_viewer_pointer unless given.
  explicit PainterPool(std::size_t limit = kMaxViewerPointerPainters, Painter painter = {});
  PainterPool(const PainterPool&) = delete;
  PainterPool& operator=(const PainterPool&) = delete;

  // Starts a detached painter thread for (x, y), or returns false when `limit` painters run. A
  // thread that cannot be created ends the process ("failed to spawn thread").
  bool start(std::chrono::steady_clock::time_point start, std::shared_ptr<osd::Win32Osd> osd,
             std::int32_t x, std::int32_t y);
  // Painter threads that have not finished yet.
  std::size_t running() const;

 private:
  std::size_t limit_;
  Painter painter_;
  std::shared_ptr<std::atomic<std::size_t>> running_;
};

// The pool that both client generations' pointer requests share.
PainterPool& viewer_pointer_painters();

// Serves one viewer-pointer request: without frame geometry nothing is drawn; otherwise the point
// is mapped and a painter started. Returns the answer: OkMsg, or an error when too many painters
// run already.
Answer show_viewer_pointer(const std::optional<FrameGeometry>& frame_geometry,
                           const std::shared_ptr<osd::Win32Osd>& osd,
                           const protocol::NativeClientViewerPointer& request,
                           PainterPool& painters = viewer_pointer_painters());

}  // namespace kestrano::sharing
