// Helpers of the overlay tests; those that read the desktop model's screen only on Linux.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

// Waits up to five seconds for the condition.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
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
