/*
 * Cancellation runs once: cancel() sets the shared flag under the state's mutex and moves out the
 * callbacks and child links, then, with the lock released, wakes blocked threads, runs the
 * callbacks and cancels each child still alive. Children are held through weak pointers, so a
 * parent never keeps a child's state alive. A Registration names its callback by id and reaches
 * the state weakly, so dropping it after the token is gone does nothing.
 */
#include "async/cancellation.h"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/notify.h"

namespace kestrano::async {

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  // Moved out under the lock and run after it is released, so a callback may register, unregister
  // or cancel without the lock held; a second cancel() returns early and runs nothing.
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled)
      return;
    state_->cancelled = true;
    callbacks.swap(state_->callbacks);
    children.swap(state_->children);
  }
  state_->cv.notify_all();
  for (auto& [id, callback] : callbacks)
    callback();
  for (auto& weak : children) {
    if (auto child = weak.lock())
      CancellationToken(std::move(child)).cancel();
  }
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancellationToken CancellationToken::child_token() const {
  CancellationToken child;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      // Dead children are pruned on every new child, so the list does not grow with tokens that
      // are gone.
      std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
      state_->children.push_back(child.state_);
      return child;
    }
  }
  // The parent is already cancelled, so the child is cancelled at once, outside the lock.
  child.cancel();
  return child;
}

void CancellationToken::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->cancelled; });
}

bool CancellationToken::wait_for(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->cancelled; });
}

boost::asio::awaitable<void> CancellationToken::cancelled() const {
  auto notify = std::make_shared<Notify>(co_await boost::asio::this_coro::executor);
  // Registered before the check, so a cancel between the check and the wait still notifies; Notify
  // keeps that early notification.
  auto registration = on_cancel([notify] { notify->notify(); });
  if (is_cancelled())
    co_return;
  co_await notify->wait();
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      auto id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return Registration(state_, id);
    }
  }
  // Already cancelled: the callback runs here, and the empty Registration has nothing to erase.
  callback();
  return Registration();
}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationToken::Registration& CancellationToken::Registration::operator=(
    Registration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancellationToken::Registration::~Registration() {
  reset();
}

void CancellationToken::Registration::reset() {
  // When the state is gone there is no callback left to remove.
  if (auto state = state_.lock()) {
    std::lock_guard lock(state->mutex);
    state->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

}  // namespace kestrano::async
