/*
 * Bounds one network operation by a deadline and an optional cancellation token. start arms a
 * timer and registers with the token, and either one calls abort at most once on the strand. abort
 * records the reason and runs each action registered through on_abort, and finish disarms both
 * when the operation ends.
 */
#include "net/guard.h"

#include <boost/asio/post.hpp>

namespace kestrano::net::detail {

std::shared_ptr<OperationGuard> OperationGuard::start(
    Strand strand, std::chrono::steady_clock::time_point deadline,
    const std::optional<async::CancellationToken>& token) {
  auto guard = std::make_shared<OperationGuard>(strand);
  // The handlers hold only a weak reference, so they do nothing once the guard itself is released.
  std::weak_ptr<OperationGuard> weak = guard;
  guard->timer_.expires_at(deadline);
  guard->timer_.async_wait([weak](boost::system::error_code ec) {
    // finish cancels the timer, which then completes with an error code and so aborts nothing.
    if (auto self = weak.lock(); self && !ec)
      self->abort(ErrorKind::Timeout);
  });
  if (token) {
    // The token may fire on any thread: the abort itself runs on the strand.
    guard->registration_ = token->on_cancel([weak, strand] {
      boost::asio::post(strand, [weak] {
        if (auto self = weak.lock())
          self->abort(ErrorKind::Cancelled);
      });
    });
  }
  return guard;
}

OperationGuard::Action OperationGuard::on_abort(std::function<void()> action) {
  // After finish the action is dropped unrun and an empty registration is returned.
  if (finished_)
    return {};
  if (reason_) {
    action();
    return {};
  }
  const auto id = next_action_++;
  actions_.emplace(id, std::move(action));
  return Action(weak_from_this(), id);
}

OperationGuard::Action::~Action() {
  if (auto guard = guard_.lock())
    guard->actions_.erase(id_);
}

void OperationGuard::finish() {
  finished_ = true;
  actions_.clear();
  timer_.cancel();
  registration_.reset();
}

void OperationGuard::abort(ErrorKind why) {
  if (finished_ || reason_)
    return;
  reason_ = why;
  // The map is moved out so that registrations dropped while the actions run erase from an empty
  // map.
  auto actions = std::move(actions_);
  actions_.clear();
  for (auto& [id, action] : actions)
    action();
}

Error step_error(const OperationGuard& guard, ErrorKind kind, std::string message) {
  if (auto reason = guard.reason())
    return Error{*reason, std::string("The request ") + std::string(error_kind_name(*reason))};
  return Error{kind, std::move(message)};
}

}  // namespace kestrano::net::detail
