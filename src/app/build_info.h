// What the build fixed about the program: its version, commit, build time and target. The start
// banner, the crash-report tags and the tray tooltip show them.
#pragma once

#include <string>
#include <string_view>

namespace kestrano::app {

struct BuildInfo {
  std::string_view version;     // "26.1.0"
  std::string_view commit;      // seven hexadecimal digits
  std::string_view built_time;  // RFC 2822 with the zone +0000: "Thu, 01 Jan 2026 12:00:00 +0000"
  std::string_view target;      // the target triple of the build
};

const BuildInfo& build_info();

// "v" + version + " (commit " + commit + ") built on " + build time + " for " + target.
std::string banner_text(const BuildInfo& info);

// "Kestrano v" + version.
std::string tray_tooltip(const BuildInfo& info);

}  // namespace kestrano::app
