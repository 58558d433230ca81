// The build's crash-report endpoint (the CMake setting KESTRANO_CRASH_DSN), compiled into this one
// file so that changing it rebuilds nothing else.
#include "crash/options.h"

namespace kestrano::crash {

std::string_view configured_dsn() {
  return KESTRANO_CRASH_DSN;
}

}  // namespace kestrano::crash
