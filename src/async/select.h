// Waiting on several sources at once. Each pass polls the sources starting at a randomly chosen one
// and continuing in order (wrapping round), and returns the index of the first that is ready; when
// none is, it sleeps until one of them signals and polls again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "async/cancellation.h"
#include "async/channel.h"
#include "async/notify.h"
#include "base/deadlock.h"

namespace kestrano::async {

// A source that select can poll and be woken by.
class SelectSource {
 public:
  virtual ~SelectSource() = default;
  // Ready now: its item can be taken without waiting. Does not take it.
  virtual bool ready() = 0;
  // Tell `waker` when the source may have become ready; disarm() withdraws that.
  virtual void arm(const std::shared_ptr<Notify>& waker) = 0;
  virtual void disarm() = 0;
};

// Index (in argument order) of the first ready source: select(a, b, c). The source polled first is
// drawn at random; select_from(first, a, b, c) names it instead.
boost::asio::awaitable<std::size_t> select_list(std::vector<SelectSource*> sources,
                                                std::size_t first);
std::size_t random_select_start(std::size_t count);

template <class... Sources>
boost::asio::awaitable<std::size_t> select_from(std::size_t first, Sources&... sources) {
  return select_list({static_cast<SelectSource*>(&sources)...}, first);
}
template <class... Sources>
boost::asio::awaitable<std::size_t> select(Sources&... sources) {
  return select_list({static_cast<SelectSource*>(&sources)...},
                     random_select_start(sizeof...(Sources)));
}

// Ready once the token is cancelled.
class CancelledSource : public SelectSource {
 public:
  explicit CancelledSource(CancellationToken token) : token_(std::move(token)) {}
  bool ready() override { return token_.is_cancelled(); }
  void arm(const std::shared_ptr<Notify>& waker) override {
    registration_ = token_.on_cancel([waker] { waker->notify(); });
  }
  void disarm() override { registration_.reset(); }

 private:
  CancellationToken token_;
  CancellationToken::Registration registration_;
};

// Ready while the channel holds a message or has ended; take it with try_recv().
template <class T>
class ReceiverSource : public SelectSource {
 public:
  explicit ReceiverSource(UnboundedReceiver<T>& receiver) : receiver_(receiver) {}
  bool ready() override { return receiver_.ready(); }
  void arm(const std::shared_ptr<Notify>& waker) override { receiver_.set_waker(waker); }
  void disarm() override { receiver_.set_waker(nullptr); }

 private:
  UnboundedReceiver<T>& receiver_;
};

// A periodic timer: the first tick is due at once, then one per period; ticks missed while nobody
// looked are due back to back.
class Interval : public SelectSource {
 public:
  Interval(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration period);
  bool ready() override;
  // Takes the due tick.
  void consume();
  // Waits for the next tick and takes it.
  boost::asio::awaitable<void> tick();
  void arm(const std::shared_ptr<Notify>& waker) override;
  void disarm() override;

 private:
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::time_point next_;
  boost::asio::steady_timer timer_;
};

// Ready once the process received one of the signals (SIGINT for Ctrl+C); take it with consume().
class SignalSource : public SelectSource {
 public:
  SignalSource(boost::asio::any_io_executor executor, int signal_number);
  ~SignalSource() override;
  bool ready() override { return state_->pending.load(); }
  void consume() { state_->pending.store(false); }
  void arm(const std::shared_ptr<Notify>& waker) override;
  void disarm() override;

 private:
  // Shared with the completion of the signal wait, which may already be queued when the source
  // goes: it then finds `closed` set and touches nothing of the source.
  struct State {
    std::atomic<bool> pending{false};
    base::Mutex mutex;
    std::shared_ptr<Notify> waker;
    bool closed = false;  // under `mutex`
  };
  void listen();
  std::shared_ptr<State> state_;
  boost::asio::signal_set signals_;
};

}  // namespace kestrano::async
