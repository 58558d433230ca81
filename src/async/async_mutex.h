// A mutex for a value shared between asynchronous tasks (and plain threads): one holder at a time,
// waiters served in the order they asked. Holding it across co_await is the point.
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

namespace kestrano::async {

namespace detail {

class AsyncLockCore {
 public:
  // Waits for the lock.
  boost::asio::awaitable<void> lock();
  void blocking_lock();
  bool try_lock();
  void unlock();

 private:
  struct Waiter {
    std::shared_ptr<Notify> notify;  // asynchronous waiter; null for a blocked thread
    bool granted = false;
  };
  base::Mutex mutex_;
  base::ConditionVariable cv_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace detail

template <class T>
class AsyncMutex {
 public:
  template <class... Args>
  explicit AsyncMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_)
        owner_->core_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_;
  };

  boost::asio::awaitable<Guard> lock() {
    co_await core_.lock();
    co_return Guard(this);
  }
  Guard blocking_lock() {
    core_.blocking_lock();
    return Guard(this);
  }
  std::optional<Guard> try_lock() {
    if (!core_.try_lock())
      return std::nullopt;
    return Guard(this);
  }

 private:
  detail::AsyncLockCore core_;
  T value_;
};

}  // namespace kestrano::async
