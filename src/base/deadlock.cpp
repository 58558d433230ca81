#include "base/deadlock.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/per_thread.h"

namespace kestrano::base {

namespace deadlock_detail {

// What the detector knows of one thread. `held` is touched only by the thread itself; the other
// fields are guarded by the table lock.
struct ThreadRecord {
  std::uint64_t id = 0;
  std::vector<const Mutex*> held;
  // The lock waited for without a time-out, if any.
  Mutex* awaited = nullptr;
  // Reported in a cycle; left out of later checks while it stays blocked.
  bool reported = false;
  // The detector asks the thread for its call stack and waits until it is there.
  bool capture_requested = false;
  bool captured = false;
  std::vector<std::uintptr_t> stack;
};

}  // namespace deadlock_detail

using deadlock_detail::ThreadRecord;

// The detector's table: every living thread that has used a Mutex, in the order of first use.
// Its own lock is a std::mutex: every Mutex takes it on its slow path.
struct DeadlockGraph {
  std::mutex mutex;
  std::vector<ThreadRecord*> threads;
  std::uint64_t next_id = 1;
  std::condition_variable captured;

  static DeadlockGraph& get() {
    static DeadlockGraph* graph = new DeadlockGraph();  // never destroyed: locks work until exit
    return *graph;
  }

  static ThreadRecord* owner_of(const Mutex& mutex) { return mutex.owner_.load(); }
  static void wake_waiters(Mutex& mutex) { mutex.wakeup_.notify_all(); }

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

// The record for the lock's fast path.
thread_local ThreadRecord* t_record = nullptr;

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

ThreadRecord* self() {
  if (!t_record) {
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
  }
  return t_record;
}

bool try_take(std::atomic<ThreadRecord*>& owner, ThreadRecord* self) {
  ThreadRecord* expected = nullptr;
  return owner.compare_exchange_strong(expected, self);
}

}  // namespace

std::uint64_t current_deadlock_thread_id() {
  return self()->id;
}

void Mutex::lock() {
  ThreadRecord* me = self();
  if (!try_take(owner_, me))
    wait_for_lock(me, nullptr);
  me->held.push_back(this);
}

bool Mutex::try_lock() {
  ThreadRecord* me = self();
  if (!try_take(owner_, me))
    return false;
  me->held.push_back(this);
  return true;
}

bool Mutex::try_lock_until(std::chrono::steady_clock::time_point deadline) {
  ThreadRecord* me = self();
  if (!try_take(owner_, me) && !wait_for_lock(me, &deadline))
    return false;
  me->held.push_back(this);
  return true;
}

void Mutex::unlock() {
  ThreadRecord* me = self();
  auto it = std::find(me->held.rbegin(), me->held.rend(), this);
  if (it == me->held.rend() || owner_.load() != me)
    fatal("Bug: a mutex was unlocked by a thread that does not hold it");
  me->held.erase(std::next(it).base());
  // Sequentially consistent with the waiter's count-then-try, so a waiter either sees the lock
  // free or is counted here and woken.
  owner_.store(nullptr);
  if (waiters_.load() > 0) {
    DeadlockGraph& graph = DeadlockGraph::get();
    std::lock_guard lock(graph.mutex);
    wakeup_.notify_all();
  }
}

bool Mutex::wait_for_lock(ThreadRecord* me, const std::chrono::steady_clock::time_point* deadline) {
  DeadlockGraph& graph = DeadlockGraph::get();
  std::unique_lock lock(graph.mutex);
  waiters_.fetch_add(1);
  // Only a wait without a time-out can be part of a deadlock.
  if (!deadline)
    me->awaited = this;
  bool taken = false;
  for (;;) {
    if (try_take(owner_, me)) {
      taken = true;
      break;
    }
    if (deadline) {
      if (wakeup_.wait_until(lock, *deadline) == std::cv_status::timeout) {
        taken = try_take(owner_, me);
        break;
      }
    } else {
      wakeup_.wait(lock);
    }
    if (me->capture_requested && !me->captured) {
      me->stack = capture_stack(kWaitFrames);
      me->captured = true;
      graph.captured.notify_all();
    }
  }
  me->awaited = nullptr;
  me->reported = false;
  me->capture_requested = false;
  me->captured = false;
  waiters_.fetch_sub(1);
  return taken;
}

std::vector<Deadlock> DeadlockGraph::check() {
  std::vector<std::vector<ThreadRecord*>> cycles;
  std::vector<std::vector<std::uintptr_t>> stacks;
  {
    std::unique_lock lock(mutex);
    // The thread that `record` waits for: the owner of its lock, when that owner itself waits
    // and has not been reported. Each thread waits for at most one, so the waits form chains
    // that end or run into a cycle.
    auto next = [](ThreadRecord* record) -> ThreadRecord* {
      if (!record->awaited || record->reported)
        return nullptr;
      ThreadRecord* owner = owner_of(*record->awaited);
      if (!owner || !owner->awaited || owner->reported)
        return nullptr;
      return owner;
    };
    enum Mark { Unseen, OnPath, Done };
    // Every thread that `next` leads to waits, so it is in the table.
    std::unordered_map<ThreadRecord*, Mark> marks;
    for (ThreadRecord* record : threads)
      marks.emplace(record, Unseen);
    auto mark_of = [&](ThreadRecord* record) -> Mark& { return marks[record]; };
    for (ThreadRecord* start : threads) {
      if (mark_of(start) != Unseen)
        continue;
      std::vector<ThreadRecord*> path;
      ThreadRecord* at = start;
      while (at && mark_of(at) == Unseen) {
        mark_of(at) = OnPath;
        path.push_back(at);
        at = next(at);
      }
      if (at && mark_of(at) == OnPath) {
        auto begin = std::find(path.begin(), path.end(), at);
        cycles.emplace_back(begin, path.end());
      }
      for (ThreadRecord* record : path)
        mark_of(record) = Done;
    }
    if (cycles.empty())
      return {};

    // Each thread of a cycle captures its own call stack: wake it and wait until it has. A thread
    // that has not answered within the bound is reported without a stack.
    for (auto& cycle : cycles) {
      for (ThreadRecord* record : cycle) {
        record->capture_requested = true;
        record->captured = false;
        wake_waiters(*record->awaited);
      }
    }
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    captured.wait_until(lock, bound, [&] {
      for (auto& cycle : cycles)
        for (ThreadRecord* record : cycle)
          if (!record->captured)
            return false;
      return true;
    });
    for (auto& cycle : cycles) {
      for (ThreadRecord* record : cycle) {
        record->reported = true;
        stacks.push_back(record->captured ? record->stack : std::vector<std::uintptr_t>{});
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
  return static_cast<std::size_t>(std::count_if(graph.threads.begin(), graph.threads.end(),
                                                [](ThreadRecord* r) { return r->awaited; }));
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
