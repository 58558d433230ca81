// The native parts of the Windows event loop and tray icons. Private to the shell.
#pragma once

#include <memory>

#include "win32/api.h"
#include "win32/window.h"

namespace kestrano::shell::detail {

// The event loop's message-only window, and the class of the tray icons' windows (registered with
// the first tray icon).
struct MainLoop {
  std::unique_ptr<win32::Win32Window> window;
  std::shared_ptr<win32::WindowClass> tray_class;
};

// Registers a window class of this program's module; a failure ends the process.
std::shared_ptr<win32::WindowClass> register_window_class(const wchar_t* name, WNDPROC procedure);

}  // namespace kestrano::shell::detail
