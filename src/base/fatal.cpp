/*
 * Ends the process for a fatal error, an uncaught exception or a call to std::terminate. Each path
 * builds a FatalCause and passes it to end_process, which logs the text at error level, flushes
 * the log, writes it to stderr, runs the optional hook and exits with kFatalExitCode.
 * install_terminate_handler sends std::terminate into this path. The hook is kept in an atomic, so
 * any thread may set it.
 */
#include "base/fatal.h"

#include <cxxabi.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>

#include "base/log.h"
#include "base/result.h"

namespace kestrano::base {

namespace {

std::atomic<FatalHook> g_hook{nullptr};

// The hook runs only after the text is in the log and on stderr; std::_Exit then ends the process
// without destructors or atexit handlers.
[[noreturn]] void end_process(std::string_view target, const FatalCause& cause) {
  log(Level::Error, target, cause.text);
  flush_log();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(cause.text.size()), cause.text.data());
  std::fflush(stderr);
  if (FatalHook hook = g_hook.load())
    hook(cause);
  std::_Exit(kFatalExitCode);
}

std::string demangle(const char* name) {
  int status = 0;
  // The result is allocated with malloc, hence free(); when demangling fails the mangled name is
  // kept.
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && text ? text : name;
  std::free(text);
  return out;
}

struct ExceptionParts {
  std::string type;
  std::string what;
};

// Rethrowing is the only way to reach the object, and the ABI names its dynamic type; an exception
// not derived from std::exception gets a type but an empty what.
ExceptionParts exception_parts(std::exception_ptr exception) {
  ExceptionParts parts;
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    const std::type_info* info = abi::__cxa_current_exception_type();
    parts.type = info ? demangle(info->name()) : "unknown exception";
    parts.what = e.what();
  } catch (...) {
    const std::type_info* info = abi::__cxa_current_exception_type();
    parts.type = info ? demangle(info->name()) : "unknown exception";
  }
  return parts;
}

std::string describe(const ExceptionParts& parts) {
  // For example "std::runtime_error" and "boom" give "std::runtime_error: boom"; an empty what
  // gives the type alone.
  return parts.type + (parts.what.empty() ? "" : ": " + parts.what);
}

[[noreturn]] void end_for_exception(std::exception_ptr exception) {
  FatalCause cause;
  cause.kind = FatalKind::Terminate;
  // This text stays when std::terminate runs with no exception in flight, where
  // current_exception() is null.
  std::string text = "std::terminate called without an active exception";
  ExceptionParts parts;
  if (exception) {
    parts = exception_parts(exception);
    text = "Uncaught exception " + describe(parts);
  }
  cause.text = text;
  cause.exception_type = parts.type;
  cause.exception_what = parts.what;
  end_process(kDefaultFatalTarget, cause);
}

// Set by the first thread that enters the terminate handler. A second one (another thread's
// uncaught exception, or a throw from the hook) must not run the fatal path again over it.
std::atomic<bool> g_terminating{false};

[[noreturn]] void on_terminate() {
  // exchange() returns the earlier value, so only the first caller goes on; every later one aborts
  // at once.
  if (g_terminating.exchange(true))
    std::abort();
  end_for_exception(std::current_exception());
}

}  // namespace

void set_fatal_hook(FatalHook hook) {
  g_hook.store(hook);
}

void fatal(std::string_view text) {
  fatal(kDefaultFatalTarget, text);
}

void fatal(std::string_view target, std::string_view text) {
  FatalCause cause;
  cause.text = text;
  end_process(target, cause);
}

std::string describe_exception(std::exception_ptr exception) {
  return exception ? describe(exception_parts(exception)) : std::string("no exception");
}

void fatal_uncaught(std::exception_ptr exception) {
  end_for_exception(exception);
}

void install_terminate_handler() {
  std::set_terminate(&on_terminate);
}

namespace detail {
void bad_result_access(bool wanted_value) {
  fatal(wanted_value ? "Bug: value of a result that holds an error"
                     : "Bug: error of a result that holds a value");
}
}  // namespace detail

}  // namespace kestrano::base
