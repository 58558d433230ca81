// The share list: every screen with its preview, every allowed window with its icon, both as AVIF
// images, and the number of windows the application filter hides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/title_filter.h"

namespace kestrano::capture {

// One screen or window of the list; the session client writes it as a DesktopClientShareEntity.
struct ShareEntity {
  // The monitor handle or the window handle as a signed 64-bit number.
  std::int64_t identity = 0;
  std::optional<std::string> title;
  // AVIF bytes; absent when none could be made.
  std::optional<std::vector<std::uint8_t>> image;
  friend bool operator==(const ShareEntity&, const ShareEntity&) = default;
};

// The list as a DesktopClientShareInfo carries it.
struct ShareInfo {
  std::vector<ShareEntity> screens;
  std::vector<ShareEntity> windows;
  std::uint32_t filtered_windows = 0;
  friend bool operator==(const ShareInfo&, const ShareInfo&) = default;
};

// Gathers the list with `filter` and the session's capture source, if any. Never fails: whatever
// cannot be read or encoded is left out (or sent without image) and logged.
ShareInfo gather_share_info(const ApplicationFilter& filter, const SystemCapturer* current);

}  // namespace kestrano::capture
