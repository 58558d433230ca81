/*
 * Bounds, per sender, what peers can make a room queue, and logs drops once per burst.
 * PeerEventBudget::take checks a sender's counts against the limits under the state's mutex and
 * hands out a shared_ptr whose deleter gives the bytes back. That deleter holds its own reference
 * to the state, so shares keep working after the budget is gone. PeerEventGate::data first tries a
 * share for the whole packet, then a smaller share for the user's note, and otherwise drops the
 * packet. note_drop keeps one DropBursts per sender under the gate's mutex, which also serialises
 * calls to DropBursts.
 */
#include "media/event_budget.h"

#include <cstring>
#include <mutex>

#include "base/debug_text.h"
#include "base/log.h"

namespace kestrano::media {

// The state is shared by the budget and every outstanding share's deleter, so the mutex and the
// map live until the last share is released.
struct PeerEventBudget::State {
  mutable base::Mutex mutex;
  PeerEventLimits limits;
  std::map<std::string, Queued, std::less<>> senders;
};

PeerEventBudget::PeerEventBudget(PeerEventLimits limits) : state_(std::make_shared<State>()) {
  state_->limits = limits;
}

std::shared_ptr<const void> PeerEventBudget::take(std::string_view sender, std::size_t bytes,
                                                  Kind kind) {
  // Events and drop notes have separate counts and bounds, so a note can still be taken while the
  // sender's events are at their bound.
  const bool note = kind == Kind::DropNote;
  std::string key;
  {
    std::lock_guard lock(state_->mutex);
    const PeerEventLimits& limits = state_->limits;
    const std::size_t max_count = note ? limits.notes : limits.events;
    const std::size_t max_bytes = note ? limits.note_bytes : limits.bytes;
    auto found = state_->senders.find(sender);
    // A sender with no entry is checked against an all-zero account without being inserted, so a
    // refused share leaves the map unchanged.
    const Queued empty;
    const Queued& now = found != state_->senders.end() ? found->second : empty;
    const std::size_t count = note ? now.notes : now.events;
    const std::size_t held = note ? now.note_bytes : now.bytes;
    // The byte test is written as a subtraction so that nothing overflows, and held > max_bytes
    // comes first so that the subtraction cannot wrap after set_limits lowered a bound. For
    // example, with 4 MiB allowed and 4 MiB minus 100 held, a request for 200 bytes is refused
    // because 200 > 100.
    if (count >= max_count || held > max_bytes || bytes > max_bytes - held)
      return nullptr;
    if (found == state_->senders.end())
      found = state_->senders.emplace(std::string(sender), Queued{}).first;
    Queued& queued = found->second;
    ++(note ? queued.notes : queued.events);
    (note ? queued.note_bytes : queued.bytes) += bytes;
    // The deleter keeps the sender's name rather than an iterator and looks the entry up again
    // under the lock when the share is released.
    key = found->first;
  }
  // The share gives its bytes back when the last copy of its event is gone, and the sender is
  // forgotten once nothing of it waits. (It points at the state only so that a share is never
  // empty.)
  return std::shared_ptr<const void>(
      state_.get(), [state = state_, key = std::move(key), bytes, note](const void*) {
        std::lock_guard lock(state->mutex);
        const auto found = state->senders.find(key);
        if (found == state->senders.end())
          return;
        Queued& queued = found->second;
        --(note ? queued.notes : queued.events);
        (note ? queued.note_bytes : queued.bytes) -= bytes;
        // Erasing the entry once all four counts are back to zero keeps senders() at the senders
        // that have something queued.
        if (queued == Queued{})
          state->senders.erase(found);
      });
}

PeerEventBudget::Queued PeerEventBudget::queued(std::string_view sender) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->senders.find(sender);
  return found != state_->senders.end() ? found->second : Queued{};
}

std::size_t PeerEventBudget::senders() const {
  std::lock_guard lock(state_->mutex);
  return state_->senders.size();
}

PeerEventLimits PeerEventBudget::limits() const {
  std::lock_guard lock(state_->mutex);
  return state_->limits;
}

void PeerEventBudget::set_limits(PeerEventLimits limits) {
  std::lock_guard lock(state_->mutex);
  state_->limits = limits;
}

std::optional<std::uint64_t> DropBursts::drop(std::chrono::steady_clock::time_point now) {
  // Whether a burst starts is decided before last_ moves to now, so each drop is compared with the
  // one before it.
  const bool starts = over(now);
  last_ = now;
  if (!starts) {
    ++in_burst_;
    return std::nullopt;
  }
  // in_burst_ counts the drops of the current burst, including its logged first one. For example,
  // a burst of 5 drops followed by a drop 11 s later returns 4 and restarts the count at 1; before
  // any drop the count is 0, which gives 0.
  const std::uint64_t unlogged = in_burst_ > 0 ? in_burst_ - 1 : 0;
  in_burst_ = 1;
  return unlogged;
}

std::string DropBursts::note(std::uint64_t unlogged_before) const {
  std::string text =
      " (further ones within " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(gap_).count()) +
      " s of each other are not logged";
  // Nothing is appended when every drop of the burst before was the logged one.
  if (unlogged_before > 0)
    text += "; the burst before had " + std::to_string(unlogged_before) + " more";
  return text + ")";
}

namespace {

// Senders whose bursts are remembered before those whose last burst has ended are forgotten.
constexpr std::size_t kRememberedBursts = 64;

}  // namespace

PeerEventGate::PeerEventGate(std::string_view log_target, DroppedDataNote note,
                             PeerEventLimits limits)
    : log_target_(log_target), note_(std::move(note)), budget_(limits) {}

std::optional<RoomEvent> PeerEventGate::data(std::string_view sender,
                                             std::optional<RemoteParticipant> participant,
                                             std::span<const std::uint8_t> payload,
                                             std::optional<std::string> topic,
                                             DataPacketKind kind) {
  // The topic's bytes count toward the share together with the payload.
  const std::size_t topic_size = topic ? topic->size() : 0;
  if (auto share = budget_.take(sender, payload.size() + topic_size)) {
    room_event::DataReceived data;
    data.payload.assign(payload.begin(), payload.end());
    data.topic = std::move(topic);
    data.kind = kind;
    data.participant = std::move(participant);
    data.queue_share = std::move(share);
    return data;
  }
  const std::string what = base::cat("a data packet of ", payload.size(), " bytes from `",
                                     base::escape_controls(sender), "`");
  std::optional<std::string> note;
  if (note_)
    note = note_(payload);
  std::optional<std::string> identity;
  if (participant)
    identity = participant->identity;
  if (note) {
    // The note's share costs the note text plus the sender's identity kept beside it, charged
    // against the notes' bounds instead of the events'.
    const std::size_t cost = note->size() + (identity ? identity->size() : 0);
    if (auto share = budget_.take(sender, cost, PeerEventBudget::Kind::DropNote)) {
      note_drop(sender, what, true);
      return room_event::DataDropped{payload.size(), std::move(identity), std::move(*note),
                                     std::move(share)};
    }
  }
  note_drop(sender, what, false);
  return std::nullopt;
}

std::optional<RoomEvent> PeerEventGate::other(std::string debug) {
  // Room events go to the account of the empty sender, the same account as a data packet whose
  // sender name is empty.
  auto share = budget_.take("", debug.size());
  if (!share) {
    note_drop("", "a room event", false);
    return std::nullopt;
  }
  return room_event::Other{std::move(debug), std::move(share)};
}

void PeerEventGate::note_drop(std::string_view sender, const std::string& what, bool noted) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  auto found = bursts_.find(sender);
  if (found == bursts_.end()) {
    // Before a new sender is added while 64 or more are kept, every sender whose last drop lies
    // beyond the gap is erased. Senders still inside a burst stay, so the map can exceed 64.
    if (bursts_.size() >= kRememberedBursts)
      std::erase_if(bursts_, [&](const auto& entry) { return entry.second.over(now); });
    found = bursts_.emplace(std::string(sender), DropBursts{}).first;
  }
  const auto unlogged = found->second.drop(now);
  if (!unlogged)
    return;
  // The budget's own lock is taken here inside the gate's mutex; the budget never takes the gate's
  // mutex, so the two locks are taken in one order only.
  const PeerEventLimits limits = budget_.limits();
  const PeerEventBudget::Queued queued = budget_.queued(sender);
  const std::string who =
      sender.empty() ? std::string("the room itself") : "`" + base::escape_controls(sender) + "`";
  // The logged account shows the sender's events only, not its notes.
  base::log_warn(log_target_, "Dropped ", what, ": ", who, " has ", queued.events, " events of ",
                 queued.bytes, " bytes waiting, and a sender may have at most ", limits.events,
                 " events of ", limits.bytes, " bytes waiting",
                 noted ? "; its note is kept to answer it" : "",
                 found->second.note(*unlogged));
}

}  // namespace kestrano::media
