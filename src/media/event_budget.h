// What other participants can make a room hold: the data packets and updates that wait for the
// session client, and the streams it does not read. Both are bounded here; what is dropped is
// logged once per burst.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrano::media {

// The room events that peers can send without limit (data packets, updates of others) wait in a
// queue of at most this many events of at most this many bytes together (payloads and texts),
// from the moment the room receives them until the session client has handled them. A consultant
// sends one small request at a time (well under a kilobyte) and waits for its answer, and the
// updates of a room come a few per second: a real session stays far below both bounds even while
// the client is busy for seconds (a slow publish). Events of the room's own connection (connected,
// reconnecting, disconnected, participants arriving and leaving) are never dropped.
inline constexpr std::size_t kMaxQueuedPeerEvents = 256;
inline constexpr std::size_t kMaxQueuedPeerBytes = 4u << 20;

// The room's account of its queued peer events. Every queued event holds a share (its bytes) until
// the event is dropped, wherever it waits then; a share that would pass a bound is refused. Shares
// may outlive the budget's owner.
class PeerEventBudget {
 public:
  explicit PeerEventBudget(std::size_t max_events = kMaxQueuedPeerEvents,
                           std::size_t max_bytes = kMaxQueuedPeerBytes);

  // A share of `bytes` for one event, or nothing when the queue holds `max_events` events already
  // or the bytes would take it past `max_bytes`.
  std::shared_ptr<const void> take(std::size_t bytes);

  std::size_t queued_events() const;
  std::size_t queued_bytes() const;
  std::size_t max_events() const { return max_events_; }
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  struct State;
  const std::size_t max_events_;
  const std::size_t max_bytes_;
  std::shared_ptr<State> state_;
};

// Drops of one kind, logged once per burst: a burst is a run of drops that follow each other
// within `gap`. Not thread-safe: its owner serialises the calls.
class DropBursts {
 public:
  explicit DropBursts(std::chrono::steady_clock::duration gap = std::chrono::seconds(10))
      : gap_(gap) {}

  // Counts one drop at `now`. When it starts a burst (the caller logs it), the number of drops of
  // the burst before that were not logged (0 for the first burst); otherwise nothing.
  std::optional<std::uint64_t> drop(
      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  // The end of the line that logs the first drop of a burst, given drop()'s number:
  // " (further ones within 10 s of each other are not logged)", and "; the burst before had N more"
  // when it had.
  std::string note(std::uint64_t unlogged_before) const;

 private:
  const std::chrono::steady_clock::duration gap_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::uint64_t in_burst_ = 0;
};

}  // namespace kestrano::media
