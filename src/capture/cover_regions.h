// Cover regions: which parts of the screen show what the consultant may see. A walk over the
// top-level windows from the top of the z-order keeps two regions, SHOWN (visible and may be seen)
// and COVER (visible and must stay hidden); each window adds only the part of its rectangle that
// the windows above it have not claimed.
//
// A window whose title the block list matches is always hidden: in a window share also when it
// belongs to the shared window, and also when its class is on the skip list (whose other windows
// the walk passes over as if they were not there; the client's own overlay never hides anything).
// A title that only misses the allow list hides a window of neither kind.
#pragma once

#include "base/log_targets.h"
#include "base/result.h"
#include "capture/title_filter.h"
#include "capture/window_capturer.h"
#include "win32/api.h"
#include "win32/win_error.h"
#include "win32/win_region.h"

namespace kestrano::capture {

// The task switcher. What the windows above it show is not shown further down (the current walk
// starts SHOWN afresh there), but what they cover stays hidden; the legacy walk ends there with
// nothing shown.
inline constexpr std::string_view kTaskSwitcherClass = "TaskListOverlayWnd";

// Adds the window's rectangle minus `leave_out` to `accumulating`. On an error `accumulating` is
// unchanged.
base::Result<void, win32::Win32Error> add_window_to_region(HWND hwnd,
                                                           const win32::WinRegion& leave_out,
                                                           win32::WinRegion& accumulating);

// Whether a window belongs to the shared window: it is the window, is owned by it, is of the same
// process when `special_window` is set, or is a popup tool or topmost window of its thread.
bool belongs_to_shared_window(HWND hwnd, const WindowCapturer& shared);

// The visible parts of the windows the filter allows (shell surfaces never count).
base::Result<win32::WinRegion, win32::Win32Error> allowed_windows_region(
    const ApplicationFilter& filter, base::Generation generation);

// The visible parts of the shared window and the windows that belong to it, except those whose
// title the block list matches.
base::Result<win32::WinRegion, win32::Win32Error> shared_window_region(
    const WindowCapturer& shared, const ApplicationFilter& filter, base::Generation generation);

}  // namespace kestrano::capture
