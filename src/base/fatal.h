// Ends the process on a broken invariant: the text is logged at error level, the log flushed, the
// text written to standard error, and the process exits at once with code 101.
#pragma once

#include <string_view>

namespace kestrano::base {

inline constexpr int kFatalExitCode = 101;
inline constexpr std::string_view kDefaultFatalTarget = "kestrano_lib";

[[noreturn]] void fatal(std::string_view text);
[[noreturn]] void fatal(std::string_view target, std::string_view text);

// Called with the text before the process ends (the crash reporter hooks in here). One hook.
using FatalHook = void (*)(std::string_view text);
void set_fatal_hook(FatalHook hook);

}  // namespace kestrano::base
