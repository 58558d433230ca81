/*
 * Destructors of the window owners; a failed class unregistration or window destruction ends the
 * process.
 */
#include "win32/window.h"

#include "base/log.h"
#include "win32/win_error.h"

namespace kestrano::win32 {

WindowClass::~WindowClass() {
  if (!UnregisterClassW(MAKEINTATOM(atom_), instance_))
    fatal_win32("Can't unregister window class, memory corruption?", Win32Error::last());
}

Win32Window::~Win32Window() {
  if (!DestroyWindow(hwnd_))
    fatal_win32("Can't destroy window, memory corruption?", Win32Error::last());
  // Reset explicitly because members would otherwise be destroyed in reverse order, dropping the
  // user data before the class share.
  class_.reset();
  user_data_.reset();
}

Win32Timer::~Win32Timer() {
  KillTimer(hwnd_, id_);
  base::log_debug(log_target_, "Win32 timer dropped");
}

}  // namespace kestrano::win32
