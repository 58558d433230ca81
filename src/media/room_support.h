// Pieces shared by the implementations of the media-room layer.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/channel.h"
#include "async/select.h"
#include "async/spawn.h"
#include "base/deadlock.h"
#include "base/result.h"
#include "media/room.h"

namespace kestrano::media::detail {

// The room's sid, which may be known at the join or arrive later. Waiters are woken when it
// arrives, fail with AlreadyClosed when the room is closed first, and get nothing when their time
// is up before either.
class LateSid {
 public:
  void set(std::string sid) {
    std::vector<async::UnboundedSender<std::string>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (sid.empty() || sid_ == sid)
        return;
      sid_ = sid;
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters)
      (void)waiter.send(sid);
  }

  void close() {
    std::vector<async::UnboundedSender<std::string>> waiters;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      waiters.swap(waiters_);
    }
  }

  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return sid_;
  }

  boost::asio::awaitable<base::Result<std::optional<std::string>, RoomError>> wait(
      std::chrono::steady_clock::duration limit) {
    std::optional<async::UnboundedReceiver<std::string>> receiver;
    {
      std::lock_guard lock(mutex_);
      if (sid_)
        co_return sid_;
      if (closed_)
        co_return base::unexpected(RoomError::already_closed());
      auto [tx, rx] = async::unbounded_channel<std::string>();
      waiters_.push_back(std::move(tx));
      receiver.emplace(std::move(rx));
    }
    async::CancellationToken expired;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    timer.async_wait([expired](const boost::system::error_code& ec) {
      if (!ec)
        expired.cancel();
    });
    async::ReceiverSource<std::string> arrived(*receiver);
    async::CancelledSource late(expired);
    co_await async::select_from(0, arrived, late);
    timer.cancel();
    if (auto sid = receiver->try_recv())
      co_return std::move(*sid);
    if (receiver->ready())  // ended without a sid: the room was closed
      co_return base::unexpected(RoomError::already_closed());
    co_return std::optional<std::string>();
  }

 private:
  mutable base::Mutex mutex_;
  std::optional<std::string> sid_;
  bool closed_ = false;
  std::vector<async::UnboundedSender<std::string>> waiters_;
};

// Runs `work` as a task of its own on the awaiting coroutine's executor and waits at most `limit`
// for its result: nothing when it has not come by then. A task that has not ended runs on by
// itself, so it must own everything it uses.
template <class T>
boost::asio::awaitable<std::optional<T>> wait_at_most(std::chrono::steady_clock::duration limit,
                                                      boost::asio::awaitable<T> work) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto [result_tx, result_rx] = async::unbounded_channel<T>();
  async::spawn_detached(
      executor, [](boost::asio::awaitable<T> task,
                   async::UnboundedSender<T> result) -> boost::asio::awaitable<void> {
        (void)result.send(co_await std::move(task));
      }(std::move(work), std::move(result_tx)));
  async::CancellationToken expired;
  boost::asio::steady_timer timer(executor, limit);
  timer.async_wait([expired](const boost::system::error_code& ec) {
    if (!ec)
      expired.cancel();
  });
  async::ReceiverSource<T> finished(result_rx);
  async::CancelledSource late(expired);
  co_await async::select_from(0, finished, late);
  timer.cancel();
  co_return result_rx.try_recv();
}

}  // namespace kestrano::media::detail
