// The failure window: the one page window of the program, "startup-failed", showing the failure
// page. Getting or creating it and focusing it is one job on the main thread, so two requests close
// together find the window the first one made and both end with it focused.
#pragma once

#include <string_view>

#include "shell/app.h"

namespace kestrano::app {

inline constexpr std::string_view kFailureWindowLabel = "startup-failed";
inline constexpr std::string_view kFailurePage = "failure.html";

// "ZVK Kestrano " + the version.
std::string failure_window_title();

// Runs at once on the main thread, else is queued to it; returns without waiting. A window that
// cannot be created gives the error line "Could not get or create window 'startup-failed': " + the
// shell's error; a failed focus is ignored.
void show_failure_window(shell::AppHandle app);

}  // namespace kestrano::app
