#include "async/async_mutex.h"

namespace kestrano::async::detail {

boost::asio::awaitable<void> AsyncLockCore::lock() {
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return;
    }
    waiter = std::make_shared<Waiter>();
    waiter->notify = std::make_shared<Notify>(executor);
    waiters_.push_back(waiter);
  }
  // If the waiting task is destroyed before it is granted the lock, withdraw; if it was granted in
  // the meantime, pass the lock on so that nobody waits for a holder that no longer exists.
  struct Withdraw {
    AsyncLockCore* core;
    std::shared_ptr<Waiter> waiter;
    bool done = false;
    ~Withdraw() {
      if (done)
        return;
      bool pass_on = false;
      {
        std::lock_guard lock(core->mutex_);
        if (waiter->granted) {
          pass_on = true;
        } else {
          std::erase(core->waiters_, waiter);
        }
      }
      if (pass_on)
        core->unlock();
    }
  } withdraw{this, waiter};
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (waiter->granted)
        break;
    }
    co_await waiter->notify->wait();
  }
  withdraw.done = true;
}

void AsyncLockCore::blocking_lock() {
  std::unique_lock lock(mutex_);
  if (!locked_) {
    locked_ = true;
    return;
  }
  auto waiter = std::make_shared<Waiter>();
  waiters_.push_back(waiter);
  cv_.wait(lock, [&] { return waiter->granted; });
}

bool AsyncLockCore::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_)
    return false;
  locked_ = true;
  return true;
}

void AsyncLockCore::unlock() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // Hand the lock straight to the first waiter: it stays locked.
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  next->granted = true;
  if (next->notify) {
    next->notify->notify();
  } else {
    cv_.notify_all();
  }
}

}  // namespace kestrano::async::detail
