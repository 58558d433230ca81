// The share list: every screen with its preview, every allowed window with its icon, both as AVIF
// images, and the number of windows the application filter hides. A preview shows what sharing its
// screen shows: under the filter's lists, the blocked windows and everything outside the allowed
// ones white.
#pragma once

#include "capture/capture.h"
#include "capture/title_filter.h"
#include "protocol/native_client.h"

namespace kestrano::share {

// Gathers the list with `filter` and the session's capture source, if any. Never fails: whatever
// cannot be read or encoded is left out (or sent without image) and logged.
protocol::DesktopClientShareInfo gather_share_info(const capture::ApplicationFilter& filter,
                                                   const capture::SystemCapturer* current);

}  // namespace kestrano::share
