/*
 * Turns a room's reconnection into a deadline. `note` sets the deadline on a Reconnecting and
 * clears it on Reconnected or Disconnected. Through the select-source interface, `ready` compares
 * the clock with the deadline, `arm` schedules a one-shot timer that notifies the waker at the
 * deadline, and `disarm` cancels that timer.
 */
#include "media/reconnect_bound.h"

#include <cstdio>

namespace kestrano::media {

ReconnectBound::ReconnectBound(boost::asio::any_io_executor executor,
                               std::chrono::steady_clock::duration bound)
    : bound_(bound), timer_(std::move(executor)) {}

void ReconnectBound::note(const RoomEvent& event) {
  if (std::holds_alternative<room_event::Reconnecting>(event)) {
    // Only the first Reconnecting sets the deadline, so repeated ones do not push it later.
    if (!due_)
      due_ = std::chrono::steady_clock::now() + bound_;
  } else if (std::holds_alternative<room_event::Reconnected>(event) ||
             std::holds_alternative<room_event::Disconnected>(event)) {
    stop();
  }
}

std::string ReconnectBound::bound_text() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound_).count();
  char text[32];
  // A bound of 60000 ms gives "60 s"; a bound of 250 ms is not whole seconds and goes through %g,
  // giving "0.25 s".
  if (ms % 1000 == 0)
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms / 1000));
  else
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms) / 1000.0);
  return text;
}

bool ReconnectBound::ready() {
  return due_ && std::chrono::steady_clock::now() >= *due_;
}

void ReconnectBound::arm(const std::shared_ptr<async::Notify>& waker) {
  if (!due_)
    return;
  timer_.expires_at(*due_);
  // The error code is ignored, so the waker is also notified when the wait is cancelled; ready
  // then decides whether the bound has really passed.
  timer_.async_wait([waker](const boost::system::error_code&) { waker->notify(); });
}

void ReconnectBound::disarm() {
  timer_.cancel();
}

}  // namespace kestrano::media
