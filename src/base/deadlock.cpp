#include "base/deadlock.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <system_error>
#include <thread>
#include <unordered_map>

#ifdef _WIN32
#include <windows.h>
#else
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#endif

#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/per_thread.h"

namespace kestrano::base {

namespace deadlock_detail {

// What the detector knows of one thread. `held` is touched only by the thread itself.
//
// A wait without a time-out is recorded by the thread alone: `awaited` names the lock, then
// `wait_seq` becomes odd; when the wait ends `wait_seq` becomes even again. The detector reads both
// without stopping the thread: a wait whose number is the same before and after the detector has
// looked at it lasted all that time.
struct ThreadRecord {
  std::uint64_t id = 0;
  std::vector<const Mutex*> held;
  std::atomic<std::uint64_t> wait_seq{0};
  std::atomic<Mutex*> awaited{nullptr};
  // The wait in which the thread was reported; it is left out of later checks while it lasts.
  // Guarded by the table lock.
  std::uint64_t reported_seq = 0;
  // The detector asks the thread for its call stack (naming the wait) and waits until it is there.
  std::atomic<std::uint64_t> capture_seq{0};
  std::atomic<bool> captured{false};
  std::vector<std::uintptr_t> stack;
};

}  // namespace deadlock_detail

using deadlock_detail::ThreadRecord;

namespace {

constexpr std::uintptr_t kSleepers = 1;
// Rounds of the brief spin before a contended lock sleeps: a lock is mostly held for a short while,
// and a thread that sleeps and is woken costs two system calls and a trip through the scheduler.
constexpr int kSpinRounds = 100;

std::uintptr_t word_of(ThreadRecord* record) {
  return reinterpret_cast<std::uintptr_t>(record);
}
ThreadRecord* owner_in(std::uintptr_t word) {
  return reinterpret_cast<ThreadRecord*>(word & ~kSleepers);
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Sleeping on a lock word and waking its sleepers. A sleep returns when the word no longer holds
// `expected`, when it is woken, at the deadline, or spuriously; the caller looks at the word again.
#ifdef _WIN32
void sleep_on(std::atomic<std::uintptr_t>& word, std::uintptr_t expected,
              const std::chrono::steady_clock::time_point* deadline) {
  DWORD ms = INFINITE;
  if (deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return;
    ms = static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(left.count(), INFINITE - 1));
  }
  WaitOnAddress(&word, &expected, sizeof expected, ms);
}
void wake_one(std::atomic<std::uintptr_t>& word) {
  WakeByAddressSingle(&word);
}
void wake_all(std::atomic<std::uintptr_t>& word) {
  WakeByAddressAll(&word);
}
#else
// A futex is 32 bits: the sleeper compares the word's lower half. When that half alone misses a
// change, the sleeper still wakes, since every unlock that finds the sleeper bit wakes one.
static_assert(std::endian::native == std::endian::little && sizeof(std::uintptr_t) == 8);
std::uint32_t* futex_of(std::atomic<std::uintptr_t>& word) {
  return reinterpret_cast<std::uint32_t*>(&word);
}
void sleep_on(std::atomic<std::uintptr_t>& word, std::uintptr_t expected,
              const std::chrono::steady_clock::time_point* deadline) {
  timespec until{};
  if (deadline) {
    // steady_clock is CLOCK_MONOTONIC, the clock of FUTEX_WAIT_BITSET's absolute time-out.
    const auto since = deadline->time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    if (until.tv_sec < 0)
      return;
  }
  syscall(SYS_futex, futex_of(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
          static_cast<std::uint32_t>(expected), deadline ? &until : nullptr, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}
void wake_one(std::atomic<std::uintptr_t>& word) {
  syscall(SYS_futex, futex_of(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1);
}
void wake_all(std::atomic<std::uintptr_t>& word) {
  syscall(SYS_futex, futex_of(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX);
}
#endif

}  // namespace

// The detector's table: every living thread that has used a Mutex, in the order of first use.
// Its own lock is a std::mutex, taken when a thread first locks, when it ends, by the detector, and
// by a waiting thread only to hand over its call stack.
struct DeadlockGraph {
  std::mutex mutex;
  std::vector<ThreadRecord*> threads;
  std::uint64_t next_id = 1;
  std::condition_variable captured;
  // Set while the detector reads lock words: a thread whose recorded wait ends meanwhile waits for
  // the table lock before it returns, so that no lock the detector may still read goes away.
  std::atomic<bool> checking{false};

  static DeadlockGraph& get() {
    static DeadlockGraph* graph = new DeadlockGraph();  // never destroyed: locks work until exit
    return *graph;
  }

  static ThreadRecord* owner_of(const Mutex& mutex) { return owner_in(mutex.word_.load()); }
  static void wake_waiters(Mutex& mutex) { wake_all(mutex.word_); }

  std::vector<Deadlock> check();
};

namespace {

// Frames of the lock's own slow path that a captured stack leaves out.
constexpr std::size_t kWaitFrames = 1;

// The calling thread's record, removed when the thread ends. (Not by the destructor of a
// thread_local object: see PerThread.) A thread that ends while it still holds locks leaves its
// record behind, since those locks keep naming it as their owner.
struct ThreadSlot {
  ThreadRecord* record = nullptr;
  ~ThreadSlot();
};

// The record for the lock's fast path, read by every lock and unlock: a plain thread_local
// without a destructor, so that reading it needs no guard.
constinit thread_local ThreadRecord* t_record = nullptr;

ThreadSlot::~ThreadSlot() {
  // A lock taken after this (by a later destructor of the thread's) makes a new record.
  t_record = nullptr;
  if (!record)
    return;
  DeadlockGraph& graph = DeadlockGraph::get();
  std::lock_guard lock(graph.mutex);
  auto& threads = graph.threads;
  threads.erase(std::remove(threads.begin(), threads.end(), record), threads.end());
  if (record->held.empty())
    delete record;
}

PerThread<ThreadSlot>& slots() {
  static PerThread<ThreadSlot> slots;  // made on the first lock, whenever that is
  return slots;
}

[[gnu::noinline]] ThreadRecord* new_record() {
  ThreadSlot& slot = slots().get();
  if (!slot.record) {
    auto* record = new ThreadRecord();
    DeadlockGraph& graph = DeadlockGraph::get();
    std::lock_guard lock(graph.mutex);
    record->id = graph.next_id++;
    graph.threads.push_back(record);
    slot.record = record;
  }
  t_record = slot.record;
  return t_record;
}

ThreadRecord* self() {
  if (ThreadRecord* record = t_record; record != nullptr) [[likely]]
    return record;
  return new_record();
}

bool try_take(std::atomic<std::uintptr_t>& word, std::uintptr_t mine) {
  std::uintptr_t expected = 0;
  return word.compare_exchange_strong(expected, mine);
}

// Starts and ends the record of a wait without a time-out (see ThreadRecord).
std::uint64_t begin_wait(ThreadRecord* me, Mutex* mutex) {
  me->awaited.store(mutex);
  return me->wait_seq.fetch_add(1) + 1;
}
void end_wait(ThreadRecord* me) {
  me->wait_seq.fetch_add(1);
}

}  // namespace

std::uint64_t current_deadlock_thread_id() {
  return self()->id;
}

void Mutex::lock() {
  ThreadRecord* me = self();
  if (!try_take(word_, word_of(me)))
    lock_slow(me);
  me->held.push_back(this);
}

bool Mutex::try_lock() {
  ThreadRecord* me = self();
  if (!try_take(word_, word_of(me)))
    return false;
  me->held.push_back(this);
  return true;
}

bool Mutex::try_lock_until(std::chrono::steady_clock::time_point deadline) {
  ThreadRecord* me = self();
  if (!try_take(word_, word_of(me)) && !lock_slow_until(me, deadline))
    return false;
  me->held.push_back(this);
  return true;
}

void Mutex::unlock() {
  ThreadRecord* me = self();
  auto it = std::find(me->held.rbegin(), me->held.rend(), this);
  if (it == me->held.rend() || owner_in(word_.load(std::memory_order_relaxed)) != me)
    fatal("Bug: a mutex was unlocked by a thread that does not hold it");
  me->held.erase(std::next(it).base());
  if (word_.exchange(0) & kSleepers)
    wake_one(word_);
}

[[gnu::noinline]] void Mutex::lock_slow(ThreadRecord* me) {
  const std::uintptr_t mine = word_of(me);
  for (int i = 0; i < kSpinRounds; ++i) {
    cpu_relax();
    if (word_.load(std::memory_order_relaxed) == 0 && try_take(word_, mine))
      return;
  }
  DeadlockGraph& graph = DeadlockGraph::get();
  std::uint64_t seq = begin_wait(me, this);
  for (;;) {
    std::uintptr_t seen = word_.load();
    if (seen == 0) {
      // The wait ends before the lock is taken: the detector must never see this thread waiting
      // for a lock that it holds. Others may sleep on the word, so it keeps the sleeper bit.
      end_wait(me);
      if (word_.compare_exchange_strong(seen, mine | kSleepers))
        break;
      seq = begin_wait(me, this);
      continue;
    }
    if (!(seen & kSleepers) && !word_.compare_exchange_strong(seen, seen | kSleepers))
      continue;
    sleep_on(word_, seen | kSleepers, nullptr);
    if (me->capture_seq.load() == seq && !me->captured.load()) {
      me->stack = capture_stack(kWaitFrames);
      std::lock_guard lock(graph.mutex);
      me->captured.store(true);
      graph.captured.notify_all();
    }
  }
  if (graph.checking.load())
    std::lock_guard lock(graph.mutex);
}

[[gnu::noinline]] bool Mutex::lock_slow_until(ThreadRecord* me,
                                              std::chrono::steady_clock::time_point deadline) {
  const std::uintptr_t mine = word_of(me);
  for (int i = 0; i < kSpinRounds; ++i) {
    cpu_relax();
    if (word_.load(std::memory_order_relaxed) == 0 && try_take(word_, mine))
      return true;
  }
  bool slept = false;
  for (;;) {
    std::uintptr_t seen = word_.load();
    if (seen == 0) {
      if (word_.compare_exchange_strong(seen, mine | kSleepers))
        return true;
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // An unlock clears the sleeper bit and wakes one sleeper; when that was this thread and it
      // now gives up, the wake would be lost and the others would sleep on with nobody left to
      // wake them. So the wake is handed on while the bit is clear (the woken thread sets it again
      // or takes the lock); with the bit set, the owner's unlock wakes the next.
      if (slept && !(seen & kSleepers))
        wake_one(word_);
      return false;
    }
    if (!(seen & kSleepers) && !word_.compare_exchange_strong(seen, seen | kSleepers))
      continue;
    sleep_on(word_, seen | kSleepers, &deadline);
    slept = true;
  }
}

std::vector<Deadlock> DeadlockGraph::check() {
  std::vector<std::vector<ThreadRecord*>> cycles;
  std::vector<std::vector<std::uintptr_t>> stacks;
  {
    std::unique_lock lock(mutex);
    // What each waiting thread was seen waiting in: the wait's number, the lock and its owner.
    struct Wait {
      std::uint64_t seq = 0;
      Mutex* awaited = nullptr;
      ThreadRecord* owner = nullptr;
    };
    std::unordered_map<ThreadRecord*, Wait> waits;
    checking.store(true);
    for (ThreadRecord* record : threads) {
      const std::uint64_t seq = record->wait_seq.load();
      if (seq % 2 == 0 || seq == record->reported_seq)
        continue;
      waits[record] = Wait{seq, record->awaited.load(), nullptr};
    }
    for (auto& [record, wait] : waits)
      wait.owner = owner_of(*wait.awaited);
    // The thread that `record` waits for: the owner of its lock, when that owner was seen waiting
    // itself. Each thread waits for at most one, so the waits form chains that end or run into a
    // cycle.
    auto next = [&](ThreadRecord* record) -> ThreadRecord* {
      const auto found = waits.find(record);
      if (found == waits.end() || !waits.contains(found->second.owner))
        return nullptr;
      return found->second.owner;
    };
    enum Mark { Unseen, OnPath, Done };
    std::unordered_map<ThreadRecord*, Mark> marks;
    for (ThreadRecord* start : threads) {
      if (marks[start] != Unseen)
        continue;
      std::vector<ThreadRecord*> path;
      ThreadRecord* at = start;
      while (at && marks[at] == Unseen) {
        marks[at] = OnPath;
        path.push_back(at);
        at = next(at);
      }
      if (at && marks[at] == OnPath) {
        auto begin = std::find(path.begin(), path.end(), at);
        cycles.emplace_back(begin, path.end());
      }
      for (ThreadRecord* record : path)
        marks[record] = Done;
    }
    // The waits were read one after another while the threads ran on. A cycle whose threads are
    // all still in the waits they were seen in, with the same owners, was complete while they were
    // looked at: each waited all that time for a lock that the next one held, and none of them can
    // go on. Any other is left to a later check.
    std::erase_if(cycles, [&](const std::vector<ThreadRecord*>& cycle) {
      return !std::all_of(cycle.begin(), cycle.end(), [&](ThreadRecord* record) {
        const Wait& wait = waits[record];
        return record->wait_seq.load() == wait.seq && owner_of(*wait.awaited) == wait.owner;
      });
    });
    checking.store(false);
    if (cycles.empty())
      return {};

    // Each thread of a cycle captures its own call stack: wake it and wait until it has. It may
    // have been about to sleep when woken, so it is woken again until it answers. A thread that
    // has not answered within the bound is reported without a stack.
    for (auto& cycle : cycles) {
      for (ThreadRecord* record : cycle) {
        record->captured.store(false);
        record->capture_seq.store(waits[record].seq);
      }
    }
    auto all_captured = [&] {
      for (auto& cycle : cycles)
        for (ThreadRecord* record : cycle)
          if (!record->captured.load())
            return false;
      return true;
    };
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!all_captured() && std::chrono::steady_clock::now() < bound) {
      for (auto& cycle : cycles)
        for (ThreadRecord* record : cycle)
          if (!record->captured.load())
            wake_waiters(*waits[record].awaited);
      captured.wait_for(lock, std::chrono::milliseconds(10), all_captured);
    }
    for (auto& cycle : cycles) {
      for (ThreadRecord* record : cycle) {
        record->reported_seq = waits[record].seq;
        stacks.push_back(record->captured.load() ? record->stack : std::vector<std::uintptr_t>{});
      }
    }
  }

  // Symbols are looked up outside the table lock.
  std::vector<Deadlock> report;
  std::size_t stack_index = 0;
  for (auto& cycle : cycles) {
    Deadlock deadlock;
    for (ThreadRecord* record : cycle)
      deadlock.push_back({record->id, resolve_stack(stacks[stack_index++])});
    report.push_back(std::move(deadlock));
  }
  return report;
}

std::vector<Deadlock> check_deadlock() {
  return DeadlockGraph::get().check();
}

std::size_t threads_waiting_for_lock() {
  DeadlockGraph& graph = DeadlockGraph::get();
  std::lock_guard lock(graph.mutex);
  return static_cast<std::size_t>(
      std::count_if(graph.threads.begin(), graph.threads.end(),
                    [](ThreadRecord* r) { return r->wait_seq.load() % 2 == 1; }));
}

std::string thread_id_text(std::uint64_t thread_id) {
  return "ThreadId(\n    " + std::to_string(thread_id) + ",\n)";
}

void log_deadlock_report(const std::vector<Deadlock>& report) {
  if (report.empty())
    return;
  log_error(targets::kLib, report.size(), " deadlocks detected");
  for (std::size_t i = 0; i < report.size(); ++i) {
    log_error(targets::kLib, "Deadlock #", i);
    for (const DeadlockedThread& thread : report[i])
      log_error(targets::kLib, "Thread Id ", thread_id_text(thread.thread_id), ": \n",
                backtrace_text(thread.backtrace));
  }
}

void deadlock_detector(std::chrono::steady_clock::duration interval) {
  for (;;) {
    std::this_thread::sleep_for(interval);
    log_deadlock_report(check_deadlock());
  }
}

void start_deadlock_watchdog(std::chrono::steady_clock::duration interval) {
  try {
    std::thread(deadlock_detector, interval).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace kestrano::base
