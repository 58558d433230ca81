// Helpers of the overlay tests; those that read the desktop model's screen only on Linux.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "osd/overlay.h"
#include "raster/sink.h"
#include "win32/api.h"
#ifndef _WIN32
#include "win32/sim/desktop.h"
#endif

namespace kestrano::osd::testing {

#ifndef _WIN32
namespace sim = win32::sim;
#endif

// The premultiplied pixel 0xAARRGGBB that a layered window shows for a colour at an opacity.
inline std::uint32_t premultiplied(const std::array<double, 3>& rgb, double opacity) {
  const raster::Rgba c = raster::color_to_rgba(rgb, opacity);
  return std::uint32_t{c.a} << 24 | std::uint32_t{raster::detail::premultiply(c.r, c.a)} << 16 |
         std::uint32_t{raster::detail::premultiply(c.g, c.a)} << 8 |
         raster::detail::premultiply(c.b, c.a);
}

inline constexpr std::uint32_t kCleared = 0x01010101;

// Waits up to a minute for the condition: the overlay thread can be slow to get its turn on a
// loaded machine, under Wine and under ThreadSanitizer most of all.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

#ifndef _WIN32
// The presented pixel of a layered window, 0 when it has presented nothing.
inline std::uint32_t presented(HWND hwnd, int x, int y) {
  return sim::layered_pixel(hwnd, x, y).value_or(0);
}

// While it lives (or until release()), every thread is held at its second PostThreadMessageW (a
// painter's first frame update, after its sprite was shown) for up to a minute, so that the sprite's
// first frame stays on the overlay until the test has looked at it: on a starved machine
// (ThreadSanitizer on a quarter of a core) the animation would otherwise move on, or end, between
// two of the overlay's redraws. Release before joining the painters.
class PaintersHeldAfterShow {
 public:
  PaintersHeldAfterShow() {
    sim::set_call_hook([this](std::string_view function) {
      if (function != "PostThreadMessageW")
        return;
      std::unique_lock lock(mutex_);
      if (++posts_[std::this_thread::get_id()] == 2)
        released_changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
    });
  }
  PaintersHeldAfterShow(const PaintersHeldAfterShow&) = delete;
  PaintersHeldAfterShow& operator=(const PaintersHeldAfterShow&) = delete;
  ~PaintersHeldAfterShow() {
    release();
    sim::set_call_hook({});
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
  std::map<std::thread::id, int> posts_;
};
#endif

// A pixel 0xAARRGGBB of the overlay's own canvas, the one it presents; 0 when the overlay is gone.
inline std::uint32_t canvas_pixel(const std::weak_ptr<OverlayCell>& cell, int x, int y) {
  const SharedOverlay overlay = cell.lock();
  if (!overlay)
    return 0;
  auto locked = lock_overlay(overlay);
  const Canvas& canvas = locked->painter().canvas();
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= canvas.width ||
      static_cast<std::uint32_t>(y) >= canvas.height)
    return 0;
  const std::size_t at = (static_cast<std::size_t>(y) * canvas.width + x) * 4;
  return std::uint32_t{canvas.pixels[at + 3]} << 24 | std::uint32_t{canvas.pixels[at + 2]} << 16 |
         std::uint32_t{canvas.pixels[at + 1]} << 8 | canvas.pixels[at];
}

inline bool click_through(HWND hwnd) {
  return !IsWindowEnabled(hwnd) && (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT) != 0;
}

}  // namespace kestrano::osd::testing
