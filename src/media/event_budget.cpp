#include "media/event_budget.h"

#include <mutex>

#include "base/deadlock.h"

namespace kestrano::media {

struct PeerEventBudget::State {
  mutable base::Mutex mutex;
  std::size_t events = 0;
  std::size_t bytes = 0;
};

PeerEventBudget::PeerEventBudget(std::size_t max_events, std::size_t max_bytes)
    : max_events_(max_events), max_bytes_(max_bytes), state_(std::make_shared<State>()) {}

std::shared_ptr<const void> PeerEventBudget::take(std::size_t bytes) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->events >= max_events_ || bytes > max_bytes_ - state_->bytes)
      return nullptr;
    ++state_->events;
    state_->bytes += bytes;
  }
  // The share gives its bytes back when the last copy of its event is gone. (It points at the
  // state only so that a share is never empty.)
  return std::shared_ptr<const void>(state_.get(), [state = state_, bytes](const void*) {
    std::lock_guard lock(state->mutex);
    --state->events;
    state->bytes -= bytes;
  });
}

std::size_t PeerEventBudget::queued_events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

std::size_t PeerEventBudget::queued_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytes;
}

std::optional<std::uint64_t> DropBursts::drop(std::chrono::steady_clock::time_point now) {
  const bool starts = !last_ || now - *last_ > gap_;
  last_ = now;
  if (!starts) {
    ++in_burst_;
    return std::nullopt;
  }
  const std::uint64_t unlogged = in_burst_ > 0 ? in_burst_ - 1 : 0;
  in_burst_ = 1;
  return unlogged;
}

std::string DropBursts::note(std::uint64_t unlogged_before) const {
  std::string text =
      " (further ones within " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(gap_).count()) +
      " s of each other are not logged";
  if (unlogged_before > 0)
    text += "; the burst before had " + std::to_string(unlogged_before) + " more";
  return text + ")";
}

}  // namespace kestrano::media
