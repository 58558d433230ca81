/*
 * Queries top-level windows through Win32 and DWM: their state, bounds, class names and full
 * titles, and the class lists that hide some of them. The current generation collects every
 * visible window through EnumWindows into WindowInfo records before visiting them. The legacy
 * generation walks windows one at a time with FindWindowExW and can keep one hidden window. Each
 * record holds a title cut to 255 units for display and the whole title for the filter.
 */
#include "capture/window_list.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/log.h"
#include "base/utf.h"

namespace kestrano::capture {

namespace {

constexpr std::string_view kOverlayClass = "Kestrano_OSD_Window";

// Classes left out of window lists; the legacy generation checks only six of these eight, since it
// passes over "IME" and "MSCTFIME UI".
constexpr std::array<std::string_view, 8> kSkipList = {
    "IME",
    "SysShadow",
    "MSCTFIME UI",
    kOverlayClass,
    "wndclass NumLock OSD",
    "MSO_BORDEREFFECT_WINDOW_CLASS",
    "Shell_InputSwitchDismissOverlay",
    "ApplicationManager_ImmersiveShellWindow",
};

constexpr std::array<std::string_view, 3> kShellClasses = {"Progman", "Xaml_WindowedPopupClass",
                                                           "Windows.UI.Core.CoreWindow"};

constexpr int kNameBufferUnits = 256;

std::basic_string_view<WCHAR> units_of(const WCHAR* units, std::size_t count) {
  return {units, count};
}

// Units before the first NUL, converted.
std::string until_nul_to_utf8(const WCHAR* units, std::size_t count) {
  return base::wide_buffer_to_utf8(units_of(units, count));
}

// The whole buffer converted, trailing NUL characters removed.
std::string buffer_to_utf8(const WCHAR* units, std::size_t count) {
  // Unlike until_nul_to_utf8, this is given every unit of the buffer, so only NULs at the very end
  // are trimmed.
  std::string text = base::utf16_to_utf8(units_of(units, count));
  while (!text.empty() && text.back() == '\0')
    text.pop_back();
  return text;
}

}  // namespace

std::string wide_to_utf8(const WCHAR* units, std::size_t count) {
  return base::utf16_to_utf8(units_of(units, count));
}

bool is_skipped_window_class(std::string_view class_name, base::Generation generation) {
  for (std::string_view skipped : kSkipList) {
    if (generation == base::Generation::Legacy && (skipped == "IME" || skipped == "MSCTFIME UI"))
      continue;
    if (class_name == skipped)
      return true;
  }
  return false;
}

bool is_shell_window_class(std::string_view class_name) {
  for (std::string_view shell : kShellClasses) {
    if (class_name == shell)
      return true;
  }
  return false;
}

bool is_special_window_class(std::string_view class_name) {
  return class_name == "PARTSWindowPart" || class_name == "PARTSDialogWindowPart";
}

// The checks run in this order, so a minimized window that is also cloaked reports Minimized, and
// a failed DWM query counts as not cloaked.
WindowState get_window_state(HWND hwnd) {
  if (!IsWindow(hwnd))
    return WindowState::Invalid;
  if (IsIconic(hwnd))
    return WindowState::Minimized;
  DWORD cloaked = 0;
  if (SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) &&
      cloaked > 0) {
    return WindowState::Cloaked;
  }
  return IsWindowVisible(hwnd) ? WindowState::Visible : WindowState::Hidden;
}

// Only Visible counts as shown; Minimized, Cloaked and Hidden all give No.
WindowShown is_window_shown(HWND hwnd) {
  switch (get_window_state(hwnd)) {
    case WindowState::Invalid:
      return WindowShown::NotAWindow;
    case WindowState::Visible:
      return WindowShown::Yes;
    default:
      return WindowShown::No;
  }
}

// The DWM frame bounds come first; GetWindowRect is the fallback, and an error is returned only
// when both fail.
base::Result<RECT, win32::Win32Error> get_window_rect(HWND hwnd) {
  RECT rect{};
  if (SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &rect, sizeof rect))) {
    return rect;
  }
  if (GetWindowRect(hwnd, &rect) != TRUE)
    return base::unexpected(win32::Win32Error::last());
  return rect;
}

base::Result<std::string, win32::Win32Error> get_window_class_name(HWND hwnd) {
  std::array<WCHAR, kNameBufferUnits> buffer{};
  if (GetClassNameW(hwnd, buffer.data(), kNameBufferUnits) == 0) {
    return base::unexpected(win32::Win32Error::last());
  }
  return until_nul_to_utf8(buffer.data(), buffer.size());
}

namespace {

// A failed GetWindowThreadProcessId (it returns 0) counts as another process.
bool of_this_process(HWND hwnd) {
  DWORD process = 0;
  return GetWindowThreadProcessId(hwnd, &process) != 0 && process == GetCurrentProcessId();
}

// The whole title in UTF-16 units, NUL-terminated. The windows of this process (the overlay, the
// page windows) are read from the system's copy with InternalGetWindowText: GetWindowTextW would
// send them WM_GETTEXT and wait for their thread, which may be busy, waiting for the reader, or
// the reader itself. Other windows are read with GetWindowTextLengthW and GetWindowTextW, as the
// system reads those itself.
base::Result<std::vector<WCHAR>, win32::Win32Error> read_title_units(HWND hwnd) {
  if (of_this_process(hwnd)) {
    std::vector<WCHAR> buffer(kNameBufferUnits, 0);
    for (;;) {
      // Cleared first so that a return of 0 with no error set reads as an empty title rather than
      // a failure.
      SetLastError(0);
      const int copied =
          InternalGetWindowText(hwnd, buffer.data(), static_cast<int>(buffer.size()));
      if (copied == 0 && GetLastError() != 0)
        return base::unexpected(win32::Win32Error::last());
      // A full buffer may mean a cut title: a 300-unit title gives 255 in 256 units, so the buffer
      // grows to 512 and the next read returns 300. A title of exactly 255 units also causes one
      // more read.
      if (static_cast<std::size_t>(copied) + 1 < buffer.size())
        return buffer;
      buffer.assign(buffer.size() * 2, 0);  // it may have been cut: read again with more room
    }
  }
  SetLastError(0);
  // A length of 0 is ambiguous, and the cleared last error tells an empty title from a failure;
  // one extra unit holds the NUL, and a negative length counts as 0.
  const int length = GetWindowTextLengthW(hwnd);
  if (length == 0 && GetLastError() != 0)
    return base::unexpected(win32::Win32Error::last());
  std::vector<WCHAR> buffer(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, 0);
  SetLastError(0);
  // A title that grew since the length was read comes back cut to the buffer.
  const int copied = GetWindowTextW(hwnd, buffer.data(), static_cast<int>(buffer.size()));
  if (copied == 0 && GetLastError() != 0)
    return base::unexpected(win32::Win32Error::last());
  return buffer;
}

}  // namespace

bool is_own_overlay_window(HWND hwnd, std::string_view class_name) {
  // Both are needed: a window of another process with the overlay's class name is not treated as
  // this one's.
  return class_name == kOverlayClass && of_this_process(hwnd);
}

base::Result<std::string, win32::Win32Error> get_window_title(HWND hwnd) {
  auto units = read_title_units(hwnd);
  if (!units)
    return base::unexpected(units.error());
  return until_nul_to_utf8(units->data(), units->size());
}

namespace {

// The windows of one EnumWindows pass, with or without those of the skip list.
struct Enumeration {
  // The caller's vector, which the callback appends to during the synchronous EnumWindows call.
  std::vector<WindowInfo>* windows;
  SkipListed skip_listed;
};

void append_visible_window(HWND hwnd, const Enumeration& enumeration) {
  // A failed class read leaves the zeroed buffer, giving an empty class name.
  std::array<WCHAR, kNameBufferUnits> class_buffer{};
  GetClassNameW(hwnd, class_buffer.data(), kNameBufferUnits);
  // An unreadable title is an empty one, as a failed read into the zeroed buffer was.
  std::vector<WCHAR> title_units = read_title_units(hwnd).value_or(std::vector<WCHAR>(1, 0));
  const WindowState state = get_window_state(hwnd);
  std::string class_name = buffer_to_utf8(class_buffer.data(), class_buffer.size());
  // Both reads happen before this check, but only Visible windows are kept.
  if (state != WindowState::Visible)
    return;
  const bool skip_listed = is_skipped_window_class(class_name, base::Generation::Current);
  // Skip-listed windows are dropped only under LeftOut; under any other setting they stay,
  // flagged.
  if (skip_listed && enumeration.skip_listed == SkipListed::LeftOut)
    return;
  // The shown title is what a 256-unit buffer holds (255 units); the filter judges the whole one.
  const std::size_t length =
      std::find(title_units.begin(), title_units.end(), WCHAR{0}) - title_units.begin();
  // For a 300-unit title, shown is 255, so the title field gets the first 255 units and the
  // whole-title field all 300.
  const std::size_t shown = std::min<std::size_t>(length, kNameBufferUnits - 1);
  // Fields in order: class, shown title, handle, state, whole title, skip-list flag.
  enumeration.windows->push_back(
      WindowInfo{std::move(class_name), buffer_to_utf8(title_units.data(), shown), hwnd,
                 WindowState::Visible, buffer_to_utf8(title_units.data(), length), skip_listed});
}

BOOL CALLBACK enumeration_callback(HWND hwnd, LPARAM enumeration) {
  append_visible_window(hwnd, *reinterpret_cast<const Enumeration*>(enumeration));
  // Returning TRUE lets EnumWindows go on through all top-level windows.
  return TRUE;
}

std::vector<WindowInfo> enumerate(SkipListed skip_listed) {
  std::vector<WindowInfo> windows;
  const Enumeration enumeration{&windows, skip_listed};
  // The Enumeration lives on this stack frame, which outlasts the call because EnumWindows returns
  // only after its last callback.
  EnumWindows(enumeration_callback, reinterpret_cast<LPARAM>(&enumeration));
  const auto interesting = std::count_if(windows.begin(), windows.end(),
                                         [](const WindowInfo& w) { return !w.skip_listed; });
  base::log_debug(windows_log_target(base::Generation::Current), "Found ", interesting,
                  " interesting windows (might exclude ones with an empty title)");
  return windows;
}

}  // namespace

BOOL CALLBACK enum_windows_callback(HWND hwnd, LPARAM list) {
  // For callers that hand in a vector directly; skip-listed windows are always left out here.
  append_visible_window(
      hwnd, Enumeration{reinterpret_cast<std::vector<WindowInfo>*>(list), SkipListed::LeftOut});
  return TRUE;
}

std::vector<WindowInfo> enumerate_windows() {
  return enumerate(SkipListed::LeftOut);
}

void walk_windows(base::Generation generation, const std::function<bool(const WindowInfo&)>& visit,
                  HWND keep_when_hidden, SkipListed skip_listed) {
  // keep_when_hidden matters only on the legacy path; here the whole list is built first and then
  // visited until the visitor returns false.
  if (generation == base::Generation::Current) {
    for (const WindowInfo& window : enumerate(skip_listed)) {
      if (!visit(window))
        return;
    }
    return;
  }
  HWND hwnd = nullptr;
  // Passing hwnd as the child-after argument steps through the top-level windows one at a time, so
  // windows may close between steps.
  while ((hwnd = FindWindowExW(nullptr, hwnd, nullptr, nullptr)) != nullptr) {
    // The kept window passes even when it is not shown, and its real state goes into its record.
    const bool kept = keep_when_hidden != nullptr && hwnd == keep_when_hidden;
    if (!kept && is_window_shown(hwnd) != WindowShown::Yes)
      continue;
    auto class_name = get_window_class_name(hwnd);
    base::Result<std::string, win32::Win32Error> title = base::unexpected(win32::Win32Error{0});
    // The title is read only once the class name has been read; either failure skips the window.
    if (class_name)
      title = get_window_title(hwnd);
    if (!class_name || !title) {
      base::log_debug(windows_log_target(base::Generation::Legacy),
                      "Cannot obtain window's class name or title, probably the window is closed");
      continue;
    }
    const bool skipped = is_skipped_window_class(*class_name, base::Generation::Legacy);
    if (skipped && skip_listed == SkipListed::LeftOut)
      continue;
    // Copied before title is moved into the record's shown-title field, because the legacy title
    // is not cut.
    std::string whole_title = *title;  // the legacy reader gives the whole title
    const WindowInfo window{std::move(class_name).value(),
                            std::move(title).value(),
                            hwnd,
                            kept ? get_window_state(hwnd) : WindowState::Visible,
                            std::move(whole_title),
                            skipped};
    // A false from the visitor ends the walk at once.
    if (!visit(window))
      return;
  }
}

}  // namespace kestrano::capture
