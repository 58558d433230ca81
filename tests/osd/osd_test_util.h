// Helpers of the overlay tests on the desktop model.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "raster/sink.h"
#include "win32/sim/desktop.h"

namespace kestrano::osd::testing {

namespace sim = win32::sim;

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

// The presented pixel of a layered window, 0 when it has presented nothing.
inline std::uint32_t presented(HWND hwnd, int x, int y) {
  auto image = sim::layered_content(hwnd);
  if (!image || x < 0 || y < 0 || x >= image->width || y >= image->height)
    return 0;
  return image->at(x, y);
}

inline bool click_through(HWND hwnd) {
  return !IsWindowEnabled(hwnd) && (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT) != 0;
}

}  // namespace kestrano::osd::testing
