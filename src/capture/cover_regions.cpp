#include "capture/cover_regions.h"

#include <functional>
#include <optional>

#include "capture/window_list.h"

namespace kestrano::capture {

base::Result<void, win32::Win32Error> add_window_to_region(HWND hwnd,
                                                           const win32::WinRegion& leave_out,
                                                           win32::WinRegion& accumulating) {
  auto rect = get_window_rect(hwnd);
  if (!rect)
    return base::unexpected(rect.error());
  auto window = win32::WinRegion::from_rect(*rect);
  if (!window)
    return base::unexpected(window.error());
  auto uncovered = win32::WinRegion::combine(*window, leave_out, RGN_DIFF);
  if (!uncovered)
    return base::unexpected(uncovered.error());
  auto joined = win32::WinRegion::combine(*uncovered, accumulating, RGN_OR);
  if (!joined)
    return base::unexpected(joined.error());
  accumulating = std::move(joined).value();
  return {};
}

bool belongs_to_shared_window(HWND hwnd, const WindowCapturer& shared) {
  if (hwnd == shared.hwnd)
    return true;
  if (GetWindow(hwnd, GW_OWNER) == shared.hwnd)
    return true;
  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(hwnd, &process);
  DWORD shared_process = 0;
  const DWORD shared_thread = GetWindowThreadProcessId(shared.hwnd, &shared_process);
  if (shared.special_window && process == shared_process)
    return true;
  if (process != shared_process || thread != shared_thread)
    return false;
  if (GetWindowLongW(hwnd, GWL_STYLE) >= 0)
    return false;  // WS_POPUP is the sign bit
  const LONG ex_style = GetWindowLongW(hwnd, GWL_EXSTYLE);
  return (ex_style & WS_EX_TOOLWINDOW) != 0 || (ex_style & WS_EX_TOPMOST) != 0;
}

namespace {

// How one window of the walk counts.
struct Placement {
  bool shown = false;
  // Legacy walks end after this window.
  bool last = false;
};

// The walk shared by both regions and both generations. A window of the skip list is passed over
// unless the block list matches its title; then it is hidden, as every block-listed window is.
// Current: errors are remembered and the walk goes on (the last one is returned); the task
// switcher starts SHOWN afresh and keeps COVER. Legacy: the first error ends the walk; the task
// switcher ends it with the empty region; `place` may end it.
base::Result<win32::WinRegion, win32::Win32Error> cover_walk(
    base::Generation generation, const ApplicationFilter& filter,
    const std::function<Placement(const WindowInfo&)>& place) {
  auto pair = win32::new_region_pair();
  if (!pair)
    return base::unexpected(pair.error());
  win32::WinRegion shown = std::move(pair->first);
  win32::WinRegion cover = std::move(pair->second);
  std::optional<win32::Win32Error> error;
  const bool legacy = generation == base::Generation::Legacy;
  const auto visit = [&](const WindowInfo& window) {
    if (window.class_name == kTaskSwitcherClass) {
      auto fresh = win32::WinRegion::empty();
      if (!fresh) {
        error = fresh.error();
        return !legacy;
      }
      shown = std::move(fresh).value();
      return !legacy;
    }
    Placement placement;  // hidden
    if (!window.skip_listed) {
      placement = place(window);
    } else if (!filter.block_listed(window.whole_title) ||
               is_own_overlay_window(window.hwnd, window.class_name)) {
      return true;
    }
    auto added = placement.shown ? add_window_to_region(window.hwnd, cover, shown)
                                 : add_window_to_region(window.hwnd, shown, cover);
    if (!added) {
      error = added.error();
      if (legacy)
        return false;
    }
    return !(legacy && placement.last);
  };
  walk_windows(generation, visit, nullptr, SkipListed::Visited);
  if (error)
    return base::unexpected(*error);
  return shown;
}

}  // namespace

base::Result<win32::WinRegion, win32::Win32Error> allowed_windows_region(
    const ApplicationFilter& filter, base::Generation generation) {
  return cover_walk(generation, filter, [&](const WindowInfo& window) {
    return Placement{filter.allows(window.whole_title) && !is_shell_window_class(window.class_name),
                     false};
  });
}

base::Result<win32::WinRegion, win32::Win32Error> shared_window_region(
    const WindowCapturer& shared, const ApplicationFilter& filter, base::Generation generation) {
  return cover_walk(generation, filter, [&](const WindowInfo& window) {
    const bool belongs = belongs_to_shared_window(window.hwnd, shared);
    // The shared application's own windows (its dialogs, popups, other windows of its process)
    // show unless the block list names them: titles that the allow list misses are its dialogs'
    // ("Save As", "Print"), which the consultant must see to help with them.
    return Placement{belongs && !is_shell_window_class(window.class_name) &&
                         !filter.block_listed(window.whole_title),
                     window.hwnd == shared.hwnd && !shared.special_window};
  });
}

}  // namespace kestrano::capture
