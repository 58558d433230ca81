// The native parts of the Windows event loop and tray icons. Private to the shell.
#pragma once

#include <memory>

#include "image/rgba_image.h"
#include "win32/api.h"
#include "win32/win_error.h"
#include "win32/window.h"

namespace kestrano::shell::detail {

// The event loop's message-only window, the class of the tray icons' windows (registered with the
// first tray icon) and the class of the page windows (with the first page window).
struct MainLoop {
  std::unique_ptr<win32::Win32Window> window;
  std::shared_ptr<win32::WindowClass> tray_class;
  std::shared_ptr<win32::WindowClass> page_class;
};

// Registers a window class of this program's module; a failure ends the process.
std::shared_ptr<win32::WindowClass> register_window_class(const wchar_t* name, WNDPROC procedure);

// An icon of the RGBA image (tray_windows.cpp), for the caller to destroy.
win32::Win32Result<HICON> icon_of(const image::RgbaImage& image);

// For the tests: while on, posting the event loop's drain message fails as it does when the main
// thread's message queue is full (ERROR_NOT_ENOUGH_QUOTA). Windows bounds that queue (10,000
// messages); Wine, where the tests run, bounds none, so nothing real can fill it there.
void fail_drain_posts_for_testing(bool fail);

}  // namespace kestrano::shell::detail
