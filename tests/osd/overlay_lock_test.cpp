// The overlay records' locks are watched by the deadlock detector: two threads that lock two
// overlays in opposite orders are reported as one deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "base/deadlock.h"
#include "osd/overlay.h"
#include "osd_test_util.h"

namespace kestrano::osd {
namespace {

using namespace std::chrono_literals;

struct Crossing {
  std::atomic<int> holding{0};
  std::atomic<std::uint64_t> ids[2]{};
};

// Locks `mine`, waits until the other thread holds its overlay, then locks `theirs`.
void lock_across(SharedOverlay mine, SharedOverlay theirs, Crossing* crossing, int side) {
  crossing->ids[side] = base::current_deadlock_thread_id();
  OverlayLock held = lock_overlay(mine);
  crossing->holding.fetch_add(1);
  while (crossing->holding.load() < 2)
    std::this_thread::yield();
  OverlayLock wanted = lock_overlay(theirs);
}

// Whether the checks, within a bound, find one deadlock made of exactly the two crossing threads.
bool reports_the_crossing(const Crossing& crossing) {
  std::vector<base::Deadlock> report;
  for (int i = 0; i < 3000 && report.empty(); ++i) {
    report = base::check_deadlock();
    if (report.empty())
      std::this_thread::sleep_for(10ms);
  }
  if (report.size() != 1)
    return false;
  std::set<std::uint64_t> reported;
  for (const auto& thread : report[0])
    reported.insert(thread.thread_id);
  return reported == std::set<std::uint64_t>{crossing.ids[0].load(), crossing.ids[1].load()};
}

// Two overlays, and a thread per overlay that locks it and then the other one; never returns
// normally: it ends the process with 0 when the detector reports the two threads.
[[noreturn]] void cross_and_check() {
#ifndef _WIN32
  win32::sim::reset();
#endif
  auto* first = new CreatedOverlay(create_overlay_window({}));
  auto* second = new CreatedOverlay(create_overlay_window({}));
  auto* crossing = new Crossing();
  std::thread(lock_across, first->overlay, second->overlay, crossing, 0).detach();
  std::thread(lock_across, second->overlay, first->overlay, crossing, 1).detach();
  std::_Exit(reports_the_crossing(*crossing) ? 0 : 1);
}

TEST(OverlayLock, OppositeOrdersOnTwoOverlaysAreReportedAsADeadlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child process: the two threads stay blocked, holding the overlays and their window class,
  // until it ends.
  EXPECT_EXIT(cross_and_check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrano::osd
