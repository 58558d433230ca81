// A cancellation token: clones share one state; cancelling any clone cancels them all, once, and
// wakes every waiter. A child token is cancelled with its parent but can also be cancelled alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/deadlock.h"

namespace kestrano::async {

class CancellationToken {
 public:
  struct State;

  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;

  // A token that is cancelled when this one is, and may be cancelled on its own.
  CancellationToken child_token() const;

  // Blocks the calling thread until the token is cancelled.
  void wait() const;
  // Blocks up to `timeout`; true when the token was cancelled.
  bool wait_for(std::chrono::steady_clock::duration timeout) const;
  // Completes once the token is cancelled (at once when it already is).
  boost::asio::awaitable<void> cancelled() const;

  // Runs `callback` once on cancellation: at once, on this thread, when already cancelled, else on
  // the thread that cancels. Dropping the registration before that unregisters it.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();
    void reset();

   private:
    friend class CancellationToken;
    Registration(std::weak_ptr<CancellationToken::State> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    std::weak_ptr<CancellationToken::State> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

 private:
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

struct CancellationToken::State {
  mutable base::Mutex mutex;
  base::ConditionVariable cv;
  bool cancelled = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<State>> children;
};

}  // namespace kestrano::async
