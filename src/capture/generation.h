// The two client generations. Capture, enumeration and cover regions are written once; where the
// generations differ (log targets, skip list, walk rules, title reader) the code takes one of
// these.
#pragma once

#include <string_view>

namespace kestrano::capture {

enum class Generation { Current, Legacy };

// Log target of the window enumeration, the window reads and the cover regions.
constexpr std::string_view windows_log_target(Generation generation) {
  return generation == Generation::Current ? "kestrano_lib::client::os::win32::windows"
                                           : "kestrano_lib::client25::os::win32::windows";
}

// Log target of the capture code.
constexpr std::string_view capturer_log_target(Generation generation) {
  return generation == Generation::Current ? "kestrano_lib::client::capturer"
                                           : "kestrano_lib::client25::capturer";
}

}  // namespace kestrano::capture
