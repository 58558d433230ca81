#include "base/deadlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

#include "base/heap_churn.h"
#include "base/log.h"

#ifdef _WIN32
#include <malloc.h>
#endif

namespace kestrano::base {
namespace {

using namespace std::chrono_literals;

// Threads of these tests that end up deadlocked stay blocked until the process ends; they are
// detached, and their mutexes are never destroyed.
struct Pair {
  Mutex first_mutex, second_mutex;
  Mutex* first = &first_mutex;
  Mutex* second = &second_mutex;
};

struct Started {
  std::atomic<int> holding{0};
  std::atomic<std::uint64_t> ids[2]{};
};

// Takes `mine`, waits until the partner holds its own lock, then waits for `theirs` (with a
// time-out long enough to outlast the test when `timed`).
[[gnu::noinline]] void hold_then_wait(Mutex* mine, Mutex* theirs, Started* started, int side,
                                      bool timed) {
  started->ids[side] = current_deadlock_thread_id();
  std::lock_guard hold(*mine);
  started->holding.fetch_add(1);
  while (started->holding.load() < 2)
    std::this_thread::yield();
  if (!timed) {
    std::lock_guard wait(*theirs);
  } else if (theirs->try_lock_for(1h)) {
    theirs->unlock();
  }
}

// Something after the call, so that the call is not turned into a jump that leaves the caller's
// frame off the stack.
inline void keep_frame() {
  asm volatile("" ::: "memory");
}

// One named function per side, so that each side's stack tells which it is.
[[gnu::noinline]] void abba_left(Mutex* mine, Mutex* theirs, Started* started) {
  hold_then_wait(mine, theirs, started, 0, false);
  keep_frame();
}
[[gnu::noinline]] void abba_right(Mutex* mine, Mutex* theirs, Started* started) {
  hold_then_wait(mine, theirs, started, 1, false);
  keep_frame();
}
[[gnu::noinline]] void abba_right_timed(Mutex* mine, Mutex* theirs, Started* started) {
  hold_then_wait(mine, theirs, started, 1, true);
  keep_frame();
}

// Keeps what the blocked threads use reachable until the process ends.
template <class T>
T* kept() {
  static auto* all = new std::vector<std::unique_ptr<T>>();
  return all->emplace_back(std::make_unique<T>()).get();
}

Started* start_abba(bool right_timed = false) {
  auto* pair = kept<Pair>();
  auto* started = kept<Started>();
  std::thread(abba_left, pair->first, pair->second, started).detach();
  std::thread(right_timed ? abba_right_timed : abba_right, pair->second, pair->first, started)
      .detach();
  while (started->holding.load() < 2)
    std::this_thread::yield();
  return started;
}

// Checks until a report comes (bounded, so that a broken detector fails instead of hanging).
std::vector<Deadlock> wait_for_report() {
  for (int i = 0; i < 3000; ++i) {
    auto report = check_deadlock();
    if (!report.empty())
      return report;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// Waits until `count` more threads than at the start of the test wait for a lock without a
// time-out (the deadlocked threads of earlier tests of this process still wait).
void wait_for_waiters(std::size_t before, std::size_t count) {
  for (int i = 0; i < 30000 && threads_waiting_for_lock() < before + count; ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(threads_waiting_for_lock(), before + count);
}

bool same_threads(const Deadlock& deadlock, const Started* started) {
  std::set<std::uint64_t> got, want{started->ids[0].load(), started->ids[1].load()};
  for (const auto& thread : deadlock)
    got.insert(thread.thread_id);
  return got == want;
}

bool stack_names(const DeadlockedThread& thread, std::string_view function) {
  for (const auto& frame : thread.backtrace)
    if (frame.name.find(function) != std::string::npos)
      return true;
  return false;
}

TEST(Deadlock, AbbaBetweenTwoThreadsIsReportedOnceWithBothStacks) {
  Started* started = start_abba();
  auto report = wait_for_report();
  ASSERT_EQ(report.size(), 1u);
  ASSERT_EQ(report[0].size(), 2u);
  // The cycle starts at the thread with the lower number.
  EXPECT_LT(report[0][0].thread_id, report[0][1].thread_id);
  EXPECT_TRUE(same_threads(report[0], started));
  for (const auto& thread : report[0])
    EXPECT_FALSE(thread.backtrace.empty());
  // Each stack was taken by its own thread: it runs through that thread's function, not the other.
  for (const auto& thread : report[0]) {
    const bool left = thread.thread_id == started->ids[0].load();
    EXPECT_TRUE(stack_names(thread, left ? "abba_left" : "abba_right"));
    EXPECT_FALSE(stack_names(thread, left ? "abba_right" : "abba_left"));
    // The detector's own frames are not in it.
    EXPECT_FALSE(stack_names(thread, "DeadlockGraph"));
  }

  // The same deadlock is not reported again.
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(check_deadlock().empty());

  ScopedLogCapture capture;
  log_deadlock_report(report);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].message, "1 deadlocks detected");
  EXPECT_EQ(records[1].message, "Deadlock #0");
  const std::string first_head =
      "Thread Id ThreadId(\n    " + std::to_string(report[0][0].thread_id) + ",\n): \n   0: 0x";
  EXPECT_EQ(records[2].message.substr(0, first_head.size()), first_head);
  EXPECT_NE(records[2].message.find("abba_"), std::string::npos) << records[2].message;
  for (const auto& record : records) {
    EXPECT_EQ(record.level, Level::Error);
    EXPECT_EQ(record.target, "kestrano_lib");
  }
}

TEST(Deadlock, TwoCyclesInOneCheckAreNumberedInOrder) {
  const auto before = threads_waiting_for_lock();
  Started* one = start_abba();
  Started* two = start_abba();
  // Both cycles are in place before the check.
  wait_for_waiters(before, 4);
  auto report = check_deadlock();
  ASSERT_EQ(report.size(), 2u);
  // The first pair's threads have the lower numbers: its cycle comes first.
  EXPECT_TRUE(same_threads(report[0], one));
  EXPECT_TRUE(same_threads(report[1], two));

  ScopedLogCapture capture;
  log_deadlock_report(report);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[0].message, "2 deadlocks detected");
  EXPECT_EQ(records[1].message, "Deadlock #0");
  EXPECT_EQ(records[4].message, "Deadlock #1");
  EXPECT_NE(records[5].message.find("ThreadId(\n    " + std::to_string(report[1][0].thread_id)),
            std::string::npos);
}

TEST(Deadlock, AWaitWithATimeOutIsNeverReported) {
  const auto before = threads_waiting_for_lock();
  start_abba(/*right_timed=*/true);
  wait_for_waiters(before, 1);
  // The same crossing as above, but one side waits with a time-out: checked for a while, never a
  // deadlock.
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(check_deadlock().empty());
    std::this_thread::sleep_for(10ms);
  }
}

TEST(Deadlock, NoDeadlockNothingLogged) {
  Mutex mutex;
  ConditionVariable ready;
  bool produced = false;
  std::thread producer([&] {
    std::lock_guard lock(mutex);
    produced = true;
    ready.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return produced; });
    EXPECT_FALSE(ready.wait_for(lock, 1ms, [] { return false; }));
  }
  producer.join();
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock_for(1ms)) << "not recursive";
  mutex.unlock();
  ScopedLogCapture capture;
  log_deadlock_report(check_deadlock());
  EXPECT_TRUE(capture.records().empty());
}

TEST(Deadlock, ContendedLockHandsOverWithoutLoss) {
  Mutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard lock(mutex);
        ++counter;
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, 80000);
}

// Timed and untimed waiters on one lock, all woken in turn: nothing lost, none left sleeping. A
// timed waiter that an unlock woke and that then gives up at its time-out must hand the wake on;
// otherwise an untimed waiter sleeps on a free lock for ever. That race needs many rounds to show,
// and it shows as a hang: a watchdog ends the process with a message rather than leave it to the
// test's time limit.
TEST(Deadlock, TimedAndUntimedWaitersShareOneLock) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto until = std::chrono::steady_clock::now() + 2min;
    while (!done.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    if (!done.load()) {
      std::fprintf(stderr, "a waiter was left sleeping on the lock\n");
      std::abort();
    }
  });
  for (int round = 0; round < 40; ++round) {
    Mutex mutex;
    long counter = 0;
    std::atomic<long> timed_out{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 5000; ++i) {
          if (t % 2 == 0) {
            std::lock_guard lock(mutex);
            ++counter;
          } else if (mutex.try_lock_for(std::chrono::microseconds(50 + i % 7))) {
            ++counter;
            mutex.unlock();
          } else {
            timed_out.fetch_add(1);
          }
        }
      });
    for (auto& thread : threads)
      thread.join();
    EXPECT_EQ(counter + timed_out.load(), 30000) << "round " << round;
    const bool free = mutex.try_lock();
    EXPECT_TRUE(free) << "round " << round;
    if (free)
      mutex.unlock();
  }
  done = true;
  watchdog.join();
}

// A waiter with a time-out is woken by the unlock, not by its time-out.
TEST(Deadlock, AnUnlockWakesATimedWaiter) {
  Mutex mutex;
  mutex.lock();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    if (mutex.try_lock_for(1h)) {
      got = true;
      mutex.unlock();
    }
  });
  // Long enough for the waiter to sleep on the lock.
  EXPECT_FALSE(mutex.try_lock_for(20ms)) << "not recursive";
  mutex.unlock();
  waiter.join();
  EXPECT_TRUE(got.load());
}

// Threads that contend hard on locks taken in one order can never deadlock: however the checks
// fall between their waits and hand-overs, none reports a cycle (a thread that has just taken the
// lock it waited for must not be seen waiting for itself).
TEST(Deadlock, ContendingThreadsAreNeverReported) {
  Mutex mutexes[3];
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      while (!stop.load()) {
        // Always in index order: first, then maybe second and third.
        std::unique_lock first(mutexes[t % 2]);
        std::unique_lock second(mutexes[2], std::defer_lock);
        if (t % 3 == 0)
          second.lock();
        rounds.fetch_add(1);
      }
    });
  std::size_t reports = 0;
  const auto until = std::chrono::steady_clock::now() + 2s;
  int checks = 0;
  while (std::chrono::steady_clock::now() < until || rounds.load() < 100000) {
    reports += check_deadlock().size();
    ++checks;
    if (std::chrono::steady_clock::now() > until + 60s)
      break;
  }
  stop = true;
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(reports, 0u) << "in " << checks << " checks over " << rounds.load() << " rounds";
}

// A thread that locks a mutex it holds waits for itself: a cycle of one thread.
TEST(Deadlock, LockingAHeldMutexIsACycleOfOne) {
  auto* mutex = kept<Mutex>();
  auto* id = kept<std::atomic<std::uint64_t>>();
  std::thread([mutex, id] {
    *id = current_deadlock_thread_id();
    std::lock_guard hold(*mutex);
    std::lock_guard again(*mutex);
  }).detach();
  auto report = wait_for_report();
  ASSERT_EQ(report.size(), 1u);
  ASSERT_EQ(report[0].size(), 1u);
  EXPECT_EQ(report[0][0].thread_id, id->load());
  EXPECT_FALSE(report[0][0].backtrace.empty());
  EXPECT_TRUE(check_deadlock().empty());
}

// Every thread that takes a lock gets a record, which goes when the thread ends. Many threads end
// here beside a heap churn: cleaning up from freed storage (as a thread_local destructor does under
// MinGW, whose thread_local storage is freed first) faults or corrupts the heap within a few
// rounds.
TEST(Deadlock, ThreadsThatEndAfterLockingLeaveTheHeapIntact) {
  Mutex mutex;
  long taken = 0;
  {
    testing::HeapChurn churn;
    for (int round = 0; round < 40; ++round) {
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
          std::lock_guard lock(mutex);
          ++taken;
        });
      for (auto& thread : threads)
        thread.join();
    }
  }
  EXPECT_EQ(taken, 320);
#ifdef _WIN32
  EXPECT_EQ(_heapchk(), _HEAPOK);
#endif
  // The ended threads' records are gone: none of them waits or holds anything.
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(DeadlockWatchdog, LogsADeadlockOnceAtTheNextCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own: the watchdog thread runs until the process ends.
  EXPECT_EXIT(
      {
        ScopedLogCapture capture;
        start_deadlock_watchdog(20ms);
        start_abba();
        auto count_lines = [&] {
          int n = 0;
          for (const auto& record : capture.records())
            n += record.message == "1 deadlocks detected";
          return n;
        };
        for (int i = 0; i < 3000 && count_lines() == 0; ++i)
          std::this_thread::sleep_for(10ms);
        // Many more checks go by: still one report.
        std::this_thread::sleep_for(400ms);
        std::fprintf(stderr, "count lines: %d\n", count_lines());
        std::fflush(stderr);
        std::_Exit(count_lines() == 1 && capture.contains("Deadlock #0") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "count lines: 1");
}

#ifndef _WIN32
// Takes the lock from the destructor of a thread_local object that was made before the thread's
// first lock. (Not on Windows: MinGW's emulated thread_local storage is freed before the thread's
// thread_local destructors run, so there such a destructor may not touch thread_local storage at
// all, its own object's included.)
struct LocksWhenThreadEnds {
  Mutex* mutex = nullptr;
  std::atomic<int>* taken = nullptr;
  ~LocksWhenThreadEnds() {
    if (!mutex)
      return;
    std::lock_guard lock(*mutex);
    taken->fetch_add(1);
  }
};

TEST(Deadlock, ALockTakenWhileTheThreadEndsStillWorks) {
  Mutex mutex;
  std::atomic<int> taken{0};
  std::thread([&] {
    thread_local LocksWhenThreadEnds on_end;
    on_end.mutex = &mutex;
    on_end.taken = &taken;
    std::lock_guard lock(mutex);
  }).join();
  EXPECT_EQ(taken.load(), 1);
  // Left free by the ended thread.
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();
}
#endif

TEST(Deadlock, ThreadIdForm) {
  EXPECT_EQ(thread_id_text(7), "ThreadId(\n    7,\n)");
  std::vector<StackFrame> frames{{0x1234, "main", "/src/main.cpp", 12}, {0xabc, "", "", 0}};
  EXPECT_EQ(backtrace_text(frames),
            "   0: 0x1234 - main\n             at /src/main.cpp:12\n   1: 0xabc - <unknown>\n");
}

}  // namespace
}  // namespace kestrano::base
