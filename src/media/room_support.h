// Pieces shared by the implementations of the media-room layer.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/channel.h"
#include "base/deadlock.h"
#include "base/result.h"
#include "media/room.h"

namespace kestrano::media::detail {

// The room's sid, which may be known at the join or arrive later. Waiters are woken when it
// arrives, and fail with AlreadyClosed when the room is closed first.
class LateSid {
 public:
  void set(std::string sid) {
    std::vector<async::OneshotSender<std::string>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (sid.empty() || sid_ == sid)
        return;
      sid_ = sid;
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters)
      (void)std::move(waiter).send(sid);
  }

  void close() {
    std::vector<async::OneshotSender<std::string>> waiters;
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

  boost::asio::awaitable<base::Result<std::string, RoomError>> wait() {
    std::optional<async::OneshotReceiver<std::string>> receiver;
    {
      std::lock_guard lock(mutex_);
      if (sid_)
        co_return *sid_;
      if (closed_)
        co_return base::unexpected(RoomError::already_closed());
      auto [tx, rx] = async::oneshot_channel<std::string>();
      waiters_.push_back(std::move(tx));
      receiver.emplace(std::move(rx));
    }
    auto sid = co_await receiver->recv();
    if (!sid)
      co_return base::unexpected(RoomError::already_closed());
    co_return std::move(*sid);
  }

 private:
  mutable base::Mutex mutex_;
  std::optional<std::string> sid_;
  bool closed_ = false;
  std::vector<async::OneshotSender<std::string>> waiters_;
};

}  // namespace kestrano::media::detail
