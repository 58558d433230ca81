// A mutex and a condition variable that take part in deadlock detection, the detector, and the
// watchdog that logs what it finds.
//
// Every thread that uses a `Mutex` has a record: the locks it holds and the lock it waits for
// without a time-out. `check_deadlock` follows "waits for a lock owned by" from thread to thread
// and returns each cycle it has not reported before; each thread of a cycle captures its own call
// stack when asked to, and is left out of later checks while it stays blocked. A thread that waits
// with a time-out (`try_lock_for`, `try_lock_until`) is never part of a cycle.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/stacktrace.h"

namespace kestrano::base {

namespace deadlock_detail {
struct ThreadRecord;
}

// A mutual-exclusion lock (Lockable and TimedLockable), not recursive: a thread that locks a mutex
// it holds waits for itself, which the detector reports as a cycle of one thread.
//
// The lock is one word that names the owning thread's record. A contended lock spins briefly, then
// sleeps on that word (a futex on Linux, WaitOnAddress on Windows), and unlock() wakes one sleeper:
// waiting scales like a plain mutex. The detector's table is not locked on the way: a wait without
// a time-out is recorded in the waiting thread's own record, which the detector reads.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  bool try_lock();
  // Waits at most until the time-out; such a wait never counts towards a deadlock.
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    return try_lock_until(std::chrono::steady_clock::now() +
                          std::chrono::ceil<std::chrono::steady_clock::duration>(timeout));
  }
  bool try_lock_until(std::chrono::steady_clock::time_point deadline);
  void unlock();

 private:
  friend struct DeadlockGraph;
  void lock_slow(deadlock_detail::ThreadRecord* self);
  bool lock_slow_until(deadlock_detail::ThreadRecord* self,
                       std::chrono::steady_clock::time_point deadline);

  // The owner's record, or 0 when free; the lowest bit is set while threads may sleep on the word.
  std::atomic<std::uintptr_t> word_{0};
};

// A condition variable for `std::unique_lock<Mutex>`. Waiting releases the mutex; taking it again
// afterwards is an ordinary lock() and is watched like any other.
class ConditionVariable {
 public:
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

  void wait(std::unique_lock<Mutex>& lock) { cv_.wait(lock); }
  template <class Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
    cv_.wait(lock, std::move(ready));
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(std::unique_lock<Mutex>& lock,
                            const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv_.wait_until(lock, deadline);
  }
  template <class Clock, class Duration, class Predicate>
  bool wait_until(std::unique_lock<Mutex>& lock,
                  const std::chrono::time_point<Clock, Duration>& deadline, Predicate ready) {
    return cv_.wait_until(lock, deadline, std::move(ready));
  }
  template <class Rep, class Period>
  std::cv_status wait_for(std::unique_lock<Mutex>& lock,
                          const std::chrono::duration<Rep, Period>& timeout) {
    return cv_.wait_for(lock, timeout);
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& timeout,
                Predicate ready) {
    return cv_.wait_for(lock, timeout, std::move(ready));
  }

 private:
  std::condition_variable_any cv_;
};

struct DeadlockedThread {
  // The number the detector gave the thread when it first used a Mutex (1, 2, ...).
  std::uint64_t thread_id = 0;
  // Captured by the thread itself, innermost frame first, the detector's own frames left out.
  std::vector<StackFrame> backtrace;
};

// The threads of one cycle, each waiting for a lock that the next one holds (the last waits for the
// first's).
using Deadlock = std::vector<DeadlockedThread>;

// The cycles formed since the last check, in the order of their threads' numbers; empty when none.
std::vector<Deadlock> check_deadlock();

// The number of threads now waiting for a Mutex without a time-out (for tests and diagnostics).
std::size_t threads_waiting_for_lock();

// The detector's number of the calling thread (given on first use).
std::uint64_t current_deadlock_thread_id();

// "ThreadId(", a line break, four spaces, the number, ",", a line break and ")".
std::string thread_id_text(std::uint64_t thread_id);

// The watchdog's pause before each check.
inline constexpr std::chrono::seconds DEADLOCK_CHECK_INTERVAL{10};

// Logs a report at error level under "kestrano_lib": the count line, then per deadlock its number
// and one message per thread with its identifier and call stack. Nothing for an empty report.
void log_deadlock_report(const std::vector<Deadlock>& report);

// The watchdog's body: forever sleep for `interval`, check, log the report.
[[noreturn]] void deadlock_detector(
    std::chrono::steady_clock::duration interval = DEADLOCK_CHECK_INTERVAL);

// Starts `deadlock_detector` on a detached thread of its own; ends the process with "failed to
// spawn thread" when the thread cannot be created.
void start_deadlock_watchdog(
    std::chrono::steady_clock::duration interval = DEADLOCK_CHECK_INTERVAL);

}  // namespace kestrano::base
