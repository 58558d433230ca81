#include "base/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/result.h"

namespace kestrano::base {

namespace {
std::atomic<FatalHook> g_hook{nullptr};
}

void set_fatal_hook(FatalHook hook) {
  g_hook.store(hook);
}

void fatal(std::string_view text) {
  fatal(kDefaultFatalTarget, text);
}

void fatal(std::string_view target, std::string_view text) {
  log(Level::Error, target, text);
  flush_log();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  if (FatalHook hook = g_hook.load())
    hook(text);
  std::_Exit(kFatalExitCode);
}

namespace detail {
void bad_result_access(bool wanted_value) {
  fatal(wanted_value ? "Bug: value of a result that holds an error"
                     : "Bug: error of a result that holds a value");
}
}  // namespace detail

}  // namespace kestrano::base
