/*
 * select_list polls the sources from a start index, then arms every source with one shared Notify,
 * polls again and sleeps on it until a poll finds a ready source. Each source is disarmed on every
 * exit. Interval is ready once its next due time has passed, and advances that time by whole
 * periods. SignalSource re-arms its signal wait after each signal and shares its State with that
 * wait's completion.
 */
#include "async/select.h"

#include <random>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrano::async {

std::size_t random_select_start(std::size_t count) {
  thread_local std::minstd_rand engine{std::random_device{}()};
  // Uniform over 0 to count - 1: for three sources, one of 0, 1 or 2.
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(engine);
}

boost::asio::awaitable<std::size_t> select_list(std::vector<SelectSource*> sources,
                                                std::size_t first) {
  std::vector<SelectSource*> list = std::move(sources);
  const std::size_t n = list.size();
  auto poll = [&]() -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < n; ++k) {
      // Wraps round: with n = 3 and first = 2 the order is 2, 0, 1.
      std::size_t i = (first + k) % n;
      if (list[i]->ready())
        return i;
    }
    return std::nullopt;
  };
  // Fast path: a ready source returns before any Notify is made or source armed.
  if (auto i = poll())
    co_return *i;
  auto waker = std::make_shared<Notify>(co_await boost::asio::this_coro::executor);
  // Runs on every exit, including destruction of the suspended coroutine, so no source keeps the
  // waker afterwards.
  struct Disarm {
    std::vector<SelectSource*>& list;
    ~Disarm() {
      for (auto* source : list)
        source->disarm();
    }
  } disarm{list};
  for (auto* source : list)
    source->arm(waker);
  for (;;) {
    // Polled after arming, so that nothing that became ready in between is missed.
    if (auto i = poll())
      co_return *i;
    co_await waker->wait();
  }
}

Interval::Interval(boost::asio::any_io_executor executor,
                   std::chrono::steady_clock::duration period)
    : period_(period), next_(std::chrono::steady_clock::now()), timer_(std::move(executor)) {}

bool Interval::ready() {
  return std::chrono::steady_clock::now() >= next_;
}

void Interval::consume() {
  // Advanced from the last due time, not from now: 3.5 periods late, four ticks are due back to
  // back before ready() turns false.
  next_ += period_;
}

boost::asio::awaitable<void> Interval::tick() {
  if (!ready()) {
    timer_.expires_at(next_);
    // The wait's error is kept in the tuple, not thrown; the tick is taken after the wait whatever
    // it returned.
    co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  consume();
}

void Interval::arm(const std::shared_ptr<Notify>& waker) {
  timer_.expires_at(next_);
  // Any completion notifies, cancellation by disarm() included; a needless wake only costs one
  // more poll.
  timer_.async_wait([waker](const boost::system::error_code&) { waker->notify(); });
}

void Interval::disarm() {
  timer_.cancel();
}

SignalSource::SignalSource(boost::asio::any_io_executor executor, int signal_number)
    : state_(std::make_shared<State>()), signals_(std::move(executor), signal_number) {
  listen();
}

SignalSource::~SignalSource() {
  std::lock_guard lock(state_->mutex);
  // Set under the mutex, so an already queued completion sees it and leaves `this` alone.
  state_->closed = true;
  boost::system::error_code ignored;
  signals_.cancel(ignored);
}

void SignalSource::listen() {
  signals_.async_wait([state = state_, this](const boost::system::error_code& ec, int) {
    if (ec)
      return;  // cancelled: the source is going away
    // A signal whose completion was queued before the source went: `this` is gone.
    std::lock_guard lock(state->mutex);
    if (state->closed)
      return;
    state->pending.store(true);
    if (state->waker)
      state->waker->notify();
    // Listens for the next signal; `pending` stays set until consume().
    listen();
  });
}

void SignalSource::arm(const std::shared_ptr<Notify>& waker) {
  std::lock_guard lock(state_->mutex);
  state_->waker = waker;
}

void SignalSource::disarm() {
  std::lock_guard lock(state_->mutex);
  state_->waker.reset();
}

}  // namespace kestrano::async
