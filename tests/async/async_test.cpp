/*
 * Tests the async primitives: cancellation tokens with clones, children and callbacks; unbounded
 * and oneshot channels between threads and coroutines; select over channel, cancellation, interval
 * and signal sources; and the async mutex. Coroutines run either on an asio thread pool or on a
 * single io_context, and plain threads block beside them to check that both kinds of waiter see
 * the same state. A held-completions executor lets one test act between a signal completion being
 * queued and that completion running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include "async/async_mutex.h"
#include "async/cancellation.h"
#include "async/channel.h"
#include "async/select.h"

namespace kestrano::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs the coroutine on a pool of worker threads and returns its result.
template <class T>
T run(asio::thread_pool& pool, asio::awaitable<T> task) {
  // use_future turns the coroutine into a future, and get() blocks the calling thread until the
  // coroutine ends on the pool, rethrowing any exception it threw.
  return asio::co_spawn(pool, std::move(task), asio::use_future).get();
}

TEST(CancellationToken, ClonesShareOneStateAndCancelWakesEveryWaiter) {
  CancellationToken token;
  CancellationToken clone = token;
  asio::thread_pool pool(4);
  std::atomic<int> woken{0};
  std::vector<std::future<void>> waits;
  for (int i = 0; i < 3; ++i) {
    // Each of the three coroutines captures its own copy of clone, so the test shows that copies
    // share one state. They add 3 to woken and the blocking thread adds 1, which gives the 4
    // checked below.
    waits.push_back(asio::co_spawn(
        pool,
        [&, clone]() -> asio::awaitable<void> {
          co_await clone.cancelled();
          ++woken;
        },
        asio::use_future));
  }
  std::thread blocking([&] {
    token.wait();
    ++woken;
  });
  // The sleep gives the waiters time to start; woken must still be 0, so no waiter wakes before
  // the cancel.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woken.load(), 0);
  EXPECT_FALSE(token.wait_for(1ms));
  clone.cancel();
  // A second cancel must neither wake anyone again nor fail.
  clone.cancel();  // idempotent
  for (auto& w : waits)
    w.get();
  blocking.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_TRUE(token.is_cancelled());
  // Waiting on an already cancelled token completes at once.
  run(pool, token.cancelled());
}

TEST(CancellationToken, CallbacksRunOnceAndChildrenFollowTheirParent) {
  CancellationToken parent;
  CancellationToken child = parent.child_token();
  CancellationToken grandchild = child.child_token();
  int calls = 0;
  auto registration = grandchild.on_cancel([&] { ++calls; });
  int dropped_calls = 0;
  {
    // The registration is destroyed at the end of this scope, and dropped_calls stays 0 after the
    // parent is cancelled, so dropping a registration removes its callback.
    auto dropped = parent.on_cancel([&] { ++dropped_calls; });
  }
  // Cancelling the middle token reaches the grandchild but not the parent. The later parent cancel
  // leaves calls at 1, because the grandchild was already cancelled.
  child.cancel();
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  parent.cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dropped_calls, 0);
  // A child made from a cancelled token starts cancelled.
  EXPECT_TRUE(parent.child_token().is_cancelled());
  int late = 0;
  // A callback registered on an already cancelled token runs at once, during on_cancel.
  auto late_registration = parent.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(UnboundedChannel, DeliversInOrderFromManyThreadsToATask) {
  auto [tx, rx] = unbounded_channel<int>();
  asio::thread_pool pool(4);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    // Each producer holds its own copy of tx. A value p*1000+i carries the producer in its
    // thousands and the sequence in its remainder.
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(tx.send(p * 1000 + i));
    });
  }
  { auto drop = std::move(tx); }
  for (auto& t : producers)
    t.join();
  auto received = run(pool, [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> all;
    while (auto v = co_await rx.recv())
      all.push_back(*v);
    co_return all;
  }());
  ASSERT_EQ(received.size(), 4000u);
  std::vector<int> last(4, -1);
  for (int v : received) {
    // For example, 2005 is producer 2, step 5, and it must be above the last step seen from
    // producer 2. The order across producers is not checked.
    EXPECT_GT(v % 1000, last[v / 1000]) << "per-producer order";
    last[v / 1000] = v % 1000;
  }
}

TEST(UnboundedChannel, ReceiverWaitsForLateSendsAndPlainThreadsCanBlock) {
  asio::thread_pool pool(2);
  auto [tx, rx] = unbounded_channel<std::string>();
  // recv starts before any send, so the receiver must suspend and then wake on the later send.
  auto got = asio::co_spawn(pool, rx.recv(), asio::use_future);
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(tx.send("late"));
  EXPECT_EQ(got.get(), std::optional<std::string>("late"));

  auto [tx2, rx2] = unbounded_channel<int>();
  std::thread consumer([&rx2 = rx2] {
    EXPECT_EQ(rx2.blocking_recv(), std::optional<int>(7));
    // The only sender is dropped once 7 is read, so the empty channel answers nullopt.
    EXPECT_EQ(rx2.blocking_recv(), std::nullopt);  // every sender gone
  });
  std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(tx2.send(7));
  { auto drop = std::move(tx2); }
  consumer.join();
}

TEST(UnboundedChannel, FailedSendGivesTheMessageBackOnceTheReceiverIsGone) {
  auto [tx, rx] = unbounded_channel<std::unique_ptr<int>>();
  EXPECT_FALSE(tx.is_closed());
  { auto drop = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto result = tx.send(std::make_unique<int>(42));
  ASSERT_FALSE(result);
  // The failed send hands the move-only message back in its error, so the value is not lost.
  EXPECT_EQ(*result.error(), 42);
}

TEST(OneshotChannel, CarriesOneMessageOrTheSendersAbsence) {
  auto [tx, rx] = oneshot_channel<int>();
  ASSERT_TRUE(std::move(tx).send(5));
  EXPECT_EQ(rx.blocking_recv(), std::optional<int>(5));
  auto [tx2, rx2] = oneshot_channel<int>();
  { auto drop = std::move(tx2); }
  EXPECT_EQ(rx2.blocking_recv(), std::nullopt);
}

TEST(Select, ReturnsTheReadySourceAndStartsEachPassAtTheGivenIndex) {
  asio::io_context io;
  auto [tx_a, rx_a] = unbounded_channel<int>();
  auto [tx_b, rx_b] = unbounded_channel<int>();
  // Both channels already hold a message, so both sources are ready. The first argument of
  // select_from is where the scan starts, so index 0 picks a and index 1 picks b.
  ReceiverSource a(rx_a), b(rx_b);
  ASSERT_TRUE(tx_a.send(1));
  ASSERT_TRUE(tx_b.send(2));
  std::vector<std::size_t> picked;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        picked.push_back(co_await select_from(0, a, b));
        picked.push_back(co_await select_from(1, a, b));
      },
      asio::detached);
  io.run();
  EXPECT_EQ(picked, (std::vector<std::size_t>{0, 1}));
}

TEST(Select, RandomStartReachesEveryReadySource) {
  asio::io_context io;
  auto [tx_a, rx_a] = unbounded_channel<int>();
  auto [tx_b, rx_b] = unbounded_channel<int>();
  ReceiverSource a(rx_a), b(rx_b);
  ASSERT_TRUE(tx_a.send(1));
  ASSERT_TRUE(tx_b.send(2));
  std::set<std::size_t> seen;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // With both sources ready, a random start can pick either one. Over 200 passes it is very
        // unlikely that one is never picked.
        for (int i = 0; i < 200; ++i)
          seen.insert(co_await select(a, b));  // both stay ready
      },
      asio::detached);
  io.run();
  EXPECT_EQ(seen, (std::set<std::size_t>{0, 1}));
}

TEST(Select, WakesOnASendFromAnotherThreadAndOnCancellation) {
  asio::thread_pool pool(2);
  auto [tx, rx] = unbounded_channel<int>();
  CancellationToken token;
  ReceiverSource channel(rx);
  CancelledSource cancelled(token);
  // cancelled is index 0 and channel is index 1. The send wakes the select with 1, and the value
  // is still in the channel for try_recv.
  auto first = asio::co_spawn(pool, select(cancelled, channel), asio::use_future);
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(tx.send(3));
  EXPECT_EQ(first.get(), 1u);
  EXPECT_EQ(rx.try_recv(), std::optional<int>(3));
  auto second = asio::co_spawn(pool, select(cancelled, channel), asio::use_future);
  std::this_thread::sleep_for(20ms);
  // The channel is now empty, so only the cancellation can wake the second select, and it answers
  // 0.
  token.cancel();
  EXPECT_EQ(second.get(), 0u);
}

TEST(Interval, FirstTickAtOnceAndMissedTicksBackToBack) {
  asio::io_context io;
  Interval interval(io.get_executor(), 50ms);
  // The first tick is due as soon as the interval is made.
  EXPECT_TRUE(interval.ready());
  interval.consume();
  EXPECT_FALSE(interval.ready());
  auto start = std::chrono::steady_clock::now();
  // With a 50ms period, 160ms misses at least 3 ticks. The upper bound follows the real sleep:
  // 170ms allows at most 170/50 + 1 = 4.
  std::this_thread::sleep_for(160ms);  // at least three periods missed
  int due = 0;
  while (interval.ready()) {
    interval.consume();
    ++due;
  }
  // Every missed tick is due at once; how many depends on how long the sleep really took.
  auto slept = std::chrono::steady_clock::now() - start;
  EXPECT_GE(due, 3);
  EXPECT_LE(due, slept / 50ms + 1);
  // A select wakes for the next tick.
  Interval fast(io.get_executor(), 10ms);
  // Consuming the immediate tick makes the select wait about 10ms for the next one.
  fast.consume();
  std::size_t index = 99;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { index = co_await select(fast); }, asio::detached);
  io.run();
  EXPECT_EQ(index, 0u);
}

TEST(Select, SignalSourceSeesSigint) {
  asio::io_context io;
  SignalSource sigint(io.get_executor(), SIGINT);
  CancellationToken never;
  CancelledSource cancelled(never);
  std::size_t index = 99;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { index = co_await select(cancelled, sigint); },
      asio::detached);
  // poll runs the coroutine up to its wait, so the select is already pending when the signal
  // arrives.
  io.poll();
  std::raise(SIGINT);
  io.run_for(2s);
  EXPECT_EQ(index, 1u);
  // The select leaves the signal ready until consume() takes it.
  EXPECT_TRUE(sigint.ready());
  sigint.consume();
  EXPECT_FALSE(sigint.ready());
}

// An executor that keeps the completions handed to it until the test runs them, so that a test can
// act between a completion being queued and it running. Its I/O objects belong to `context`.
class HeldCompletions {
 public:
  struct Executor {
    HeldCompletions* held;
    asio::execution_context& query(asio::execution::context_t) const noexcept {
      return held->context;
    }
    Executor require(asio::execution::blocking_t::never_t) const { return *this; }
    template <class F>
    void execute(F&& f) const {
      // execute stores the completion instead of running it. The shared_ptr wrapper lets a
      // move-only completion fit in a copyable std::function.
      auto completion = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
      held->queue.emplace_back([completion] { (*completion)(); });
    }
    bool operator==(const Executor& other) const noexcept { return held == other.held; }
    bool operator!=(const Executor& other) const noexcept { return held != other.held; }
  };
  asio::any_io_executor executor() { return Executor{this}; }
  // Runs the context until a completion is held, at most for the time.
  bool wait_for_one(std::chrono::steady_clock::duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (queue.empty() && std::chrono::steady_clock::now() < end) {
      // poll runs ready handlers of the context, such as the signal wait, and they hand their
      // completions to the held queue. restart is needed because poll leaves the context stopped
      // once it runs out of work.
      context.poll();
      context.restart();
      std::this_thread::sleep_for(1ms);
    }
    return !queue.empty();
  }
  void run_held() {
    // The queue is moved out first, so completions that queue new ones while running add to a
    // fresh queue and not to the vector being iterated.
    auto taken = std::move(queue);
    queue.clear();
    for (auto& completion : taken)
      completion();
  }

  asio::io_context context;
  std::vector<std::function<void()>> queue;
};

TEST(Select, ASignalCompletionQueuedBeforeTheSourceWentFindsItGone) {
  HeldCompletions held;
  auto sigint = std::make_unique<SignalSource>(held.executor(), SIGINT);
  std::raise(SIGINT);
  ASSERT_TRUE(held.wait_for_one(10s));
  // The source goes while its completion waits to run; the completion must not touch it (nor wait
  // for the next signal on its behalf).
  sigint.reset();
  held.run_held();
  // The late completion armed no new wait, so nothing new was queued.
  EXPECT_TRUE(held.queue.empty());
  // A new source still sees the next signal.
  SignalSource again(held.executor(), SIGINT);
  std::raise(SIGINT);
  ASSERT_TRUE(held.wait_for_one(10s));
  held.run_held();
  EXPECT_TRUE(again.ready());
}

TEST(AsyncMutex, OneHolderAtATimeAcrossSuspensions) {
  asio::thread_pool pool(4);
  AsyncMutex<std::vector<int>> shared;
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 20; ++i) {
    tasks.push_back(asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await shared.lock();
          // inside counts the current holders. max_inside stays 1 only if the lock excludes others
          // even across the timer suspension.
          int now = ++inside;
          max_inside = std::max(max_inside.load(), now);
          asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
          co_await timer.async_wait(asio::use_awaitable);  // hold it across a suspension
          guard->push_back(i);
          --inside;
        },
        asio::use_future));
  }
  // A plain thread competes through blocking_lock, giving 20 + 1 = 21 entries in the end.
  std::thread plain([&] {
    auto guard = shared.blocking_lock();
    guard->push_back(100);
  });
  for (auto& t : tasks)
    t.get();
  plain.join();
  EXPECT_EQ(max_inside.load(), 1);
  EXPECT_EQ(shared.blocking_lock()->size(), 21u);
}

TEST(AsyncMutex, AbandonedWaiterDoesNotBlockTheNextOne) {
  asio::io_context io;
  AsyncMutex<int> mutex(0);
  // The lock is held by a blocking guard, so the coroutine below has to queue as a waiter.
  auto held = mutex.blocking_lock();
  {
    // A task that waits for the lock and is destroyed before it gets it.
    asio::io_context other;
    asio::co_spawn(
        other, [&]() -> asio::awaitable<void> { auto g = co_await mutex.lock(); }, asio::detached);
    // poll runs the coroutine until it suspends on lock().
    other.poll();
  }  // the waiting coroutine is destroyed with its context
  { auto release = std::move(held); }
  // After the release, try_lock succeeds, which shows the lock was not handed to the destroyed
  // waiter.
  auto again = mutex.try_lock();
  EXPECT_TRUE(again.has_value());
}

}  // namespace
}  // namespace kestrano::async
