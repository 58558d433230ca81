// The desktop model that the client benchmarks share: a 1920 x 1080 screen with a few windows and
// the mouse in the middle.
#pragma once

#include <cstdint>
#include <string>

#include "win32/api.h"
#include "win32/sim/desktop.h"

namespace kestrano::bench {

// Sets up the desktop and returns its primary monitor.
inline HMONITOR set_up_desktop() {
  namespace sim = win32::sim;
  sim::reset();
  const std::uint32_t colors[] = {0xFF2060C0, 0xFF40A040, 0xFFC08020, 0xFF808080};
  for (int i = 0; i < 4; ++i) {
    sim::WindowSpec spec;
    spec.style = WS_POPUP | WS_VISIBLE;
    spec.title = u"Window " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    spec.rect = {100 + i * 300, 80 + i * 150, 900 + i * 300, 780 + i * 60};
    spec.color = colors[i];
    sim::add_window(spec);
  }
  sim::mouse_move({960, 540});
  HMONITOR primary = nullptr;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        *reinterpret_cast<HMONITOR*>(data) = monitor;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&primary));
  return primary;
}

}  // namespace kestrano::bench
