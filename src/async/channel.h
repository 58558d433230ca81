// Unbounded multi-producer, single-consumer channels for tasks and plain threads, and one-shot
// channels. A send never waits; it fails, giving the message back, once the receiver is gone. The
// receiver sees the end of the channel once every sender is gone and the queue is empty.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/notify.h"
#include "base/deadlock.h"
#include "base/result.h"

namespace kestrano::async {

template <class T>
class UnboundedReceiver;

namespace detail {
template <class T>
struct ChannelState {
  base::Mutex mutex;
  base::ConditionVariable cv;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  // Told of every send and of the last sender leaving: the receiver's own waiter, or a select.
  std::shared_ptr<Notify> waker;

  void wake_locked() {
    if (waker)
      waker->notify();
    cv.notify_one();
  }
};
}  // namespace detail

template <class T>
class UnboundedSender {
 public:
  UnboundedSender(const UnboundedSender& other) : state_(other.state_) { add_sender(); }
  UnboundedSender(UnboundedSender&& other) noexcept = default;
  UnboundedSender& operator=(UnboundedSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~UnboundedSender() { release(); }

  // Queues the message; fails with the message when the receiver is gone.
  base::Result<void, T> send(T message) const {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive)
      return base::unexpected(std::move(message));
    state_->queue.push_back(std::move(message));
    state_->wake_locked();
    return {};
  }

  // True once the receiver is gone.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> unbounded_channel();
  explicit UnboundedSender(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}
  void add_sender() {
    if (!state_)
      return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_)
      return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0)
      state_->wake_locked();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class UnboundedReceiver {
 public:
  UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~UnboundedReceiver() { close(); }

  // The next message, or nothing once every sender is gone and the queue is empty.
  boost::asio::awaitable<std::optional<T>> recv() {
    auto executor = co_await boost::asio::this_coro::executor;
    std::shared_ptr<Notify> notify;
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->queue.empty()) {
          T message = std::move(state_->queue.front());
          state_->queue.pop_front();
          if (notify)
            state_->waker.reset();
          co_return std::optional<T>(std::move(message));
        }
        if (state_->senders == 0) {
          if (notify)
            state_->waker.reset();
          co_return std::nullopt;
        }
        if (!notify) {
          notify = std::make_shared<Notify>(executor);
          state_->waker = notify;
          continue;  // look again now that sends will wake us
        }
      }
      co_await notify->wait();
    }
  }

  // The same, blocking the calling thread.
  std::optional<T> blocking_recv() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty())
      return std::nullopt;
    T message = std::move(state_->queue.front());
    state_->queue.pop_front();
    return message;
  }

  // A queued message, without waiting.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty())
      return std::nullopt;
    T message = std::move(state_->queue.front());
    state_->queue.pop_front();
    return message;
  }

  // Whether a message is queued or the channel has ended (a receive would not wait).
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return !state_->queue.empty() || state_->senders == 0;
  }

  // How many messages are queued.
  std::size_t queued() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  // Every sender is gone.
  bool senders_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

  // Sends fail from now on; queued messages stay readable.
  void close() {
    if (!state_)
      return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }

  // For select: `waker` is told of every send and of the end of the channel.
  void set_waker(std::shared_ptr<Notify> waker) {
    std::lock_guard lock(state_->mutex);
    state_->waker = std::move(waker);
  }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> unbounded_channel();
  explicit UnboundedReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

// One-shot channel: one message at most. The sender is used up by its send.
template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(UnboundedSender<T> sender) : sender_(std::move(sender)) {}
  // Fails with the message when the receiver is gone.
  base::Result<void, T> send(T message) && {
    auto result = sender_->send(std::move(message));
    sender_.reset();
    return result;
  }
  bool is_closed() const { return !sender_ || sender_->is_closed(); }

 private:
  std::optional<UnboundedSender<T>> sender_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(UnboundedReceiver<T> receiver) : receiver_(std::move(receiver)) {}
  // The message, or nothing when the sender went away without sending.
  boost::asio::awaitable<std::optional<T>> recv() { return receiver_.recv(); }
  std::optional<T> blocking_recv() { return receiver_.blocking_recv(); }
  std::optional<T> try_recv() { return receiver_.try_recv(); }

 private:
  UnboundedReceiver<T> receiver_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel() {
  auto [tx, rx] = unbounded_channel<T>();
  return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

}  // namespace kestrano::async
