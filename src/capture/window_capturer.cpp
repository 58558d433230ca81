/*
 * Prints capturer debug text without handle values, and builds a window capturer whose special
 * flag comes from its class name, read differently per generation.
 */
#include "capture/window_capturer.h"

#include <array>

#include "capture/window_list.h"

namespace kestrano::capture {

std::string WindowCapturer::debug_text() const {
  return std::string("WindowCapturer(<hwnd>, special_window: ") +
         (special_window ? "true" : "false") + ")";
}

std::string DisplayCapturer::debug_text() const {
  return "DisplayCapturer(id:<HMONITOR>)";
}

base::Result<WindowCapturer, win32::Win32Error> new_window_capturer(HWND hwnd, base::Generation generation) {
  if (generation == base::Generation::Legacy) {
    auto class_name = get_window_class_name(hwnd);
    if (!class_name)
      return base::unexpected(class_name.error());
    return WindowCapturer{hwnd, is_special_window_class(*class_name)};
  }
  // A failed GetClassNameW leaves the buffer zeroed, so the name is empty and the window is not
  // special; the whole buffer is converted and the trailing NULs are trimmed.
  std::array<WCHAR, 256> buffer{};
  GetClassNameW(hwnd, buffer.data(), static_cast<int>(buffer.size()));
  std::string class_name = wide_to_utf8(buffer.data(), buffer.size());
  while (!class_name.empty() && class_name.back() == '\0')
    class_name.pop_back();
  return WindowCapturer{hwnd, is_special_window_class(class_name)};
}

}  // namespace kestrano::capture
