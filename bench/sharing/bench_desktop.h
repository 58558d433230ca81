// The desktop that the client benchmarks share: a 1920 x 1080 screen with a few windows and the
// mouse in the middle. It is the tests' desktop: the desktop model on Linux, real windows of the
// system on Windows (under Wine, on its X server), so that the same benchmark measures the
// model's screen or the system's.
#pragma once

#include <cstdint>
#include <string>

#include "win32/api.h"
#include "win32/test_desktop.h"

namespace kestrano::bench {

inline constexpr int kScreenWidth = 1920;
inline constexpr int kScreenHeight = 1080;

// Sets up the desktop on the first call (it stays to the end of the process) and returns its
// primary monitor.
inline HMONITOR set_up_desktop() {
  static const HMONITOR primary = [] {
    namespace testing = win32::testing;
    // Kept to the end of the process, with the threads that own its windows.
    testing::TestDesktop* desktop = testing::make_test_desktop().release();
    const std::uint32_t colors[] = {0xFF2060C0, 0xFF40A040, 0xFFC08020, 0xFF808080};
    for (int i = 0; i < 4; ++i) {
      testing::TestWindowSpec spec;
      spec.title = "Window " + std::string(1, static_cast<char>('A' + i));
      spec.rect = {100 + i * 300, 80 + i * 150, 900 + i * 300, 780 + i * 60};
      spec.color = colors[i];
      desktop->add_window(spec);
    }
    SetCursorPos(kScreenWidth / 2, kScreenHeight / 2);
    desktop->settle();
    HMONITOR found = nullptr;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
          *reinterpret_cast<HMONITOR*>(data) = monitor;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }();
  return primary;
}

}  // namespace kestrano::bench
