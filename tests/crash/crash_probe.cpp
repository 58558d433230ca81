// A process that sets up crash reporting with the endpoint given on its command line and then ends
// the way it is told, for the tests that watch what reaches the receiver.
//   crash_probe <mode> <dsn>   mode: fatal, terminate, segv (Linux), access-violation and
//                              stack-overflow (Windows), tags-from-worker
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "base/fatal.h"
#include "crash/reporter.h"
#include "crash/tags.h"

namespace {

[[gnu::noinline]] void probe_fatal() {
  kestrano::base::fatal("Bug: the probe ends on purpose");
}

[[gnu::noinline]] void probe_throw() {
  throw std::runtime_error("the probe throws on purpose");
}

#ifdef _WIN32
// A write to a page without write access: a real access violation.
[[gnu::noinline]] void probe_access_violation() {
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
  if (!page)
    std::abort();
  *static_cast<volatile int*>(page) = 1;
}

volatile long g_stop_at = -1;  // never reached: the stack ends first

// Calls itself until the thread's stack overflows.
[[gnu::noinline]] long probe_recurse(long depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == g_stop_at)
    return frame[0];
  return probe_recurse(depth + 1) + frame[0];
}
#else
// A write to a page without write access: a real fault, which the sanitizers leave alone.
[[gnu::noinline]] void probe_segv() {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED)
    std::abort();
  *static_cast<volatile int*>(page) = 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_probe <mode> <dsn>\n");
    return 2;
  }
  const std::string mode = argv[1];
  kestrano::crash::init(argv[2]);
  // Like a process that has run for a while: the reporter has its symbols loaded.
  if (!kestrano::crash::wait_for_reporter(std::chrono::minutes(1)))
    return 4;
  kestrano::crash::tag_build_info("abc1234", "Thu, 01 Jan 2026 12:00:00 +0000");
  kestrano::crash::tag_session("123456789");
  if (mode == "fatal") {
    probe_fatal();
  } else if (mode == "terminate") {
    probe_throw();
#ifdef _WIN32
  } else if (mode == "access-violation") {
    probe_access_violation();
  } else if (mode == "stack-overflow") {
    // On a thread the process starts after set-up, whose stack guarantee the loader's thread
    // callback gave it.
    std::thread([] { probe_recurse(0); }).join();
#else
  } else if (mode == "segv") {
    probe_segv();
#endif
  } else if (mode == "tags-from-worker") {
    // The room tags are set on one thread and the report is taken on another.
    std::thread([] { kestrano::crash::tag_room("room-7", "customer-1"); }).join();
    std::thread(probe_fatal).join();
  }
  return 3;
}
