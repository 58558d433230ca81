// Ends the process on a broken invariant: the text is logged at error level, the log flushed, the
// text written to standard error, the hook called, and the process exits at once with code 101.
// An uncaught exception (std::terminate) takes the same way once the terminate handler is
// installed.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kestrano::base {

inline constexpr int kFatalExitCode = 101;
inline constexpr std::string_view kDefaultFatalTarget = "kestrano_lib";

[[noreturn]] void fatal(std::string_view text);
[[noreturn]] void fatal(std::string_view target, std::string_view text);

// How the process came to its fatal end, as the hook sees it.
enum class FatalKind {
  Fatal,      // the fatal-error helper
  Terminate,  // std::terminate: an uncaught exception, or a call without one
};

struct FatalCause {
  FatalKind kind = FatalKind::Fatal;
  // The text that was logged and written to standard error.
  std::string_view text;
  // For an uncaught exception: its type (demangled) and, for a std::exception, its what(); empty
  // otherwise.
  std::string_view exception_type;
  std::string_view exception_what;
};

// Called with the cause before the process ends (the crash reporter hooks in here). One hook.
using FatalHook = void (*)(const FatalCause& cause);
void set_fatal_hook(FatalHook hook);

// An exception as the fatal path names it: its type (demangled) and, for a std::exception, its
// what(): "std::runtime_error: the worker gave up", or "int" for an exception without a text.
std::string describe_exception(std::exception_ptr exception);

// Ends the process through the fatal path for an exception that nothing handled (one that escaped
// a task of the asynchronous runtime): the text "Uncaught exception " + describe_exception, the
// hook seeing FatalKind::Terminate with the type and what(), as for an uncaught exception.
[[noreturn]] void fatal_uncaught(std::exception_ptr exception);

// Makes std::terminate end the process through the fatal path with the text "Uncaught exception "
// + type + ": " + what() (or "std::terminate called without an active exception"), the hook
// seeing FatalKind::Terminate. The process's only terminate handler; installing it again changes
// nothing.
void install_terminate_handler();

}  // namespace kestrano::base
