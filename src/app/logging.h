// The program's log configuration: standard output and "kestrano-client.log" in the application's
// log directory; warn for everything, except "libwebrtc" (warn), "livekit" and "kestrano_lib"
// (info); a file over 50,000,000 bytes at start-up is replaced by a new one.
#pragma once

#include <string_view>

#include "shell/plugins.h"

namespace kestrano::app {

inline constexpr std::string_view kLogFileName = "kestrano-client.log";
inline constexpr std::uint64_t kMaxLogFileSize = 50'000'000;

shell::LogPluginOptions log_plugin_options();

}  // namespace kestrano::app
