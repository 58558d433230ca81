// Top-level windows: enumeration in z-order with the skip list, window state, the rectangle as the
// user sees it, and the class-name and title readers of both client generations.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_targets.h"
#include "base/result.h"
#include "win32/api.h"
#include "win32/win_error.h"

namespace kestrano::capture {

// Log target of the window enumeration, the window reads and the cover regions.
inline std::string windows_log_target(base::Generation generation) {
  return std::string(base::module_target(generation, base::Module::Windows));
}

// The state of a window handle.
enum class WindowState { Invalid = 0, Minimized = 1, Cloaked = 2, Hidden = 3, Visible = 4 };

// One enumerated top-level window; `state` is always Visible in an enumeration result.
struct WindowInfo {
  std::string class_name;
  // The title as shown: in the current client's enumeration its first 255 UTF-16 units.
  std::string title;
  HWND hwnd = nullptr;
  WindowState state = WindowState::Invalid;
  // The whole title, which the title filter judges wherever it decides about this window.
  std::string whole_title;
  // Its class is on the skip list: only walks that ask for such windows see it.
  bool skip_listed = false;
};

// Legacy answer of whether a window is shown.
enum class WindowShown { NotAWindow, No, Yes };

// Class names never enumerated (exact, case-sensitive). The legacy list lacks "IME" and
// "MSCTFIME UI".
bool is_skipped_window_class(std::string_view class_name, base::Generation generation);

// One of this client's own overlay windows (class "Kestrano_OSD_Window" and of this process).
bool is_own_overlay_window(HWND hwnd, std::string_view class_name);

// Desktop and shell surfaces: enumerated, never offered, always hidden in cover regions.
bool is_shell_window_class(std::string_view class_name);

// "PARTSWindowPart" and "PARTSDialogWindowPart": shared together with the other windows of their
// process.
bool is_special_window_class(std::string_view class_name);

// IsWindow, IsIconic, the DWM cloaked state (skipped when the query fails), IsWindowVisible.
WindowState get_window_state(HWND hwnd);
WindowShown is_window_shown(HWND hwnd);

// The extended frame bounds, else GetWindowRect.
base::Result<RECT, win32::Win32Error> get_window_rect(HWND hwnd);

// Legacy readers: the class name (256 units), and the whole title (GetWindowTextLengthW + 1 units;
// an untitled window gives an empty text; this process's own windows are read without a message).
base::Result<std::string, win32::Win32Error> get_window_class_name(HWND hwnd);
base::Result<std::string, win32::Win32Error> get_window_title(HWND hwnd);

// The EnumWindows callback: reads the class name into a 256-unit buffer and the whole title, and
// appends the visible windows that are not on the skip list to the std::vector<WindowInfo> behind
// `list`. The titles of this process's own windows are read without a message to them.
BOOL CALLBACK enum_windows_callback(HWND hwnd, LPARAM list);

// All visible top-level windows not on the skip list, topmost first (current client).
std::vector<WindowInfo> enumerate_windows();

// Whether a walk visits the windows of the skip list too (marked `skip_listed`).
enum class SkipListed { LeftOut, Visited };

// Visits the top-level windows topmost first until `visit` returns false.
// Current: the list of enumerate_windows. Legacy: the FindWindowExW walk over windows that
// is_window_shown answers with yes, with the legacy readers and skip list; a window whose class or
// title cannot be read is skipped with a debug line. The legacy walk also visits `keep_when_hidden`
// (the shared window) while it is not shown, with its state. With SkipListed::Visited the windows
// of the generation's skip list come too, in their place in the z-order.
void walk_windows(base::Generation generation, const std::function<bool(const WindowInfo&)>& visit,
                  HWND keep_when_hidden = nullptr, SkipListed skip_listed = SkipListed::LeftOut);

// Converts UTF-16 units, replacing unpaired surrogates by U+FFFD.
std::string wide_to_utf8(const WCHAR* units, std::size_t count);

}  // namespace kestrano::capture
