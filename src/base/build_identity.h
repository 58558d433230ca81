// What the build fixed about the program: its version, the commit of its sources, the time of the
// build and the platform the binary is for. The start banner, the crash-report tags, the tray
// tooltip and the client information show them. The build writes the definition
// (cmake/build_identity.cmake), so that it follows every new commit.
#pragma once

#include <string_view>

namespace kestrano::base {

struct BuildIdentity {
  std::string_view version;     // "26.1.0"
  std::string_view commit;      // seven lower-case hexadecimal digits
  std::string_view built_time;  // RFC 2822 with the zone +0000: "Thu, 01 Jan 2026 12:00:00 +0000"
  std::string_view target;      // the target triple of the binary, as "x86_64-pc-windows-gnu"
};

const BuildIdentity& build_identity();

}  // namespace kestrano::base
