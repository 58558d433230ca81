// What other participants can make a room hold: the data packets and updates that wait for the
// room's user, and the streams it does not read. Both are bounded here, the events for each sender
// on its own, so that no participant can take another's room; what is dropped is logged once per
// burst, and a dropped data packet can leave a short note for its user (the request's id, to
// answer it).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/deadlock.h"
#include "media/room.h"

namespace kestrano::media {

// The room events that one sender can send without limit (its data packets; for the room itself,
// "", the updates of others and the server's own packets) wait in a queue of at most this many
// events of at most this many bytes together (payloads and texts), from the moment the room
// receives them until its user has handled them. A consultant sends one small request at a time
// (well under a kilobyte) and waits for its answer, and the updates of a room come a few per
// second: a real session stays far below both bounds even while the client is busy for seconds
// (a slow publish). Events of the room's own connection (connected, reconnecting, disconnected,
// participants arriving and leaving) are never dropped.
inline constexpr std::size_t kMaxQueuedPeerEvents = 256;
inline constexpr std::size_t kMaxQueuedPeerBytes = 4u << 20;
// What is kept of the data packets that a sender sent past those bounds: a note each (a request's
// id, some tens of bytes), at most this many of at most this many bytes per sender, so that
// a flood of thousands of requests can still be answered one by one while it costs a fraction of
// the bound above.
inline constexpr std::size_t kMaxQueuedDropNotes = 8192;
inline constexpr std::size_t kMaxQueuedDropNoteBytes = 512u << 10;

struct PeerEventLimits {
  std::size_t events = kMaxQueuedPeerEvents;
  std::size_t bytes = kMaxQueuedPeerBytes;
  std::size_t notes = kMaxQueuedDropNotes;
  std::size_t note_bytes = kMaxQueuedDropNoteBytes;
};

// The room's account of its queued peer events, by sender. Every queued event holds a share (its
// bytes) of its sender's account until the event is dropped, wherever it waits then; a share that
// would take the account past a bound is refused. Shares may outlive the budget's owner. Senders
// are accounted only while something of theirs is queued. Thread-safe.
class PeerEventBudget {
 public:
  enum class Kind { Event, DropNote };

  explicit PeerEventBudget(PeerEventLimits limits = {});

  // A share of `bytes` for one event (or drop note) of `sender`, or nothing when the sender's
  // queued events (notes) are at the count bound already or the bytes would take them past the
  // byte bound.
  std::shared_ptr<const void> take(std::string_view sender, std::size_t bytes,
                                   Kind kind = Kind::Event);

  struct Queued {
    std::size_t events = 0;
    std::size_t bytes = 0;
    std::size_t notes = 0;
    std::size_t note_bytes = 0;
    bool operator==(const Queued&) const = default;
  };
  Queued queued(std::string_view sender) const;
  // The senders that have something queued.
  std::size_t senders() const;

  PeerEventLimits limits() const;
  // Applies to the shares taken from now on.
  void set_limits(PeerEventLimits limits);

 private:
  struct State;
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

  // Whether the last drop lies more than the gap before `now` (a new one would start a burst).
  bool over(std::chrono::steady_clock::time_point now) const {
    return !last_ || now - *last_ > gap_;
  }

 private:
  const std::chrono::steady_clock::duration gap_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::uint64_t in_burst_ = 0;
};

// Turns what peers send into the events that a room queues for its user, within the budget of
// each sender: a data packet becomes DataReceived with its share while its sender's account
// allows, else DataDropped with the room user's note while the notes allow (RoomOptions), else
// nothing; an update of the room becomes Other within the room's own account (""). Drops are
// logged once per burst and sender, under the room's log target. Thread-safe.
class PeerEventGate {
 public:
  PeerEventGate(std::string_view log_target, DroppedDataNote note, PeerEventLimits limits = {});

  // `sender` is the sending participant's identity as the packet names it ("" when none does);
  // `participant` is what the room knows of it.
  std::optional<RoomEvent> data(std::string_view sender,
                                std::optional<RemoteParticipant> participant,
                                std::span<const std::uint8_t> payload,
                                std::optional<std::string> topic, DataPacketKind kind);
  std::optional<RoomEvent> other(std::string debug);

  PeerEventBudget& budget() { return budget_; }

 private:
  // Logs the drop when it starts its sender's burst.
  void note_drop(std::string_view sender, const std::string& what, bool noted);

  const std::string log_target_;
  const DroppedDataNote note_;
  PeerEventBudget budget_;
  base::Mutex mutex_;
  // By sender; senders whose last burst has ended are forgotten once many are kept.
  std::map<std::string, DropBursts, std::less<>> bursts_;
};

}  // namespace kestrano::media
