// The capture sources of a session.
#pragma once

#include <string>
#include <variant>

#include "base/result.h"
#include "base/log_targets.h"
#include "win32/win_error.h"
#include "win32/api.h"

namespace kestrano::capture {

// A shared application window. `special_window` is set for the classes "PARTSWindowPart" and
// "PARTSDialogWindowPart", whose process's other windows are shown with it.
struct WindowCapturer {
  HWND hwnd = nullptr;
  bool special_window = false;

  // "WindowCapturer(<hwnd>, special_window: true)"; the handle value is not printed.
  std::string debug_text() const;
};

// A shared monitor.
struct DisplayCapturer {
  HMONITOR id = nullptr;

  // "DisplayCapturer(id:<HMONITOR>)"; the handle value is not printed.
  std::string debug_text() const;
};

// The capturer for a window, `special_window` from its class name: legacy reads it with
// get_window_class_name (a failure is the error); the current client reads GetClassNameW into a
// 256-unit buffer and never fails.
base::Result<WindowCapturer, win32::Win32Error> new_window_capturer(HWND hwnd, base::Generation generation);

}  // namespace kestrano::capture
