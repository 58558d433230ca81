// The bounds of what each peer can make a room queue, the notes that dropped packets leave, and
// the bursts in which drops are logged.
#include "media/event_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"

namespace kestrano::media {
namespace {

using namespace std::chrono_literals;
using Kind = PeerEventBudget::Kind;

TEST(PeerEventBudget, EachSenderIsRefusedPastItsOwnBoundsUntilItsQueuedEventsAreDropped) {
  std::vector<std::shared_ptr<const void>> queued;
  {
    PeerEventBudget budget({.events = 3, .bytes = 100, .notes = 2, .note_bytes = 10});
    // The byte bound: a share that would pass it is refused, one that fits exactly is taken.
    EXPECT_FALSE(budget.take("a", 101));
    queued.push_back(budget.take("a", 60));
    EXPECT_FALSE(budget.take("a", 41));
    queued.push_back(budget.take("a", 40));
    ASSERT_TRUE(queued[0] && queued[1]);
    EXPECT_EQ(budget.queued("a").bytes, 100u);
    // Another sender, and the room itself, have bounds of their own.
    auto other = budget.take("b", 100);
    auto room = budget.take("", 100);
    EXPECT_TRUE(other && room);
    EXPECT_EQ(budget.senders(), 3u);
    // So do the notes of a sender's dropped packets, beside its events.
    auto note = budget.take("a", 10, Kind::DropNote);
    EXPECT_TRUE(note);
    EXPECT_FALSE(budget.take("a", 1, Kind::DropNote));
    EXPECT_TRUE(budget.take("a", 0, Kind::DropNote));
    EXPECT_EQ(budget.queued("a"),
              (PeerEventBudget::Queued{.events = 2, .bytes = 100, .notes = 1, .note_bytes = 10}));
    // The event bound counts events of no bytes as well.
    queued.erase(queued.begin());
    queued.push_back(budget.take("a", 0));
    queued.push_back(budget.take("a", 0));
    ASSERT_TRUE(queued[1] && queued[2]);
    EXPECT_FALSE(budget.take("a", 0));
    EXPECT_EQ(budget.queued("a").events, 3u);
    // A copy of an event holds the same share: only the last one gives it back.
    auto copy = queued.back();
    queued.pop_back();
    EXPECT_FALSE(budget.take("a", 0));
    copy.reset();
    EXPECT_TRUE(budget.take("a", 0));
    EXPECT_EQ(budget.queued("a").events, 2u);
    EXPECT_EQ(budget.queued("a").bytes, 40u);
    // A sender of whom nothing waits is forgotten.
    other.reset();
    room.reset();
    EXPECT_EQ(budget.queued("b"), PeerEventBudget::Queued{});
    EXPECT_EQ(budget.senders(), 1u);
    // New limits hold for the shares taken from then on.
    budget.set_limits({.events = 1, .bytes = 100, .notes = 2, .note_bytes = 10});
    EXPECT_FALSE(budget.take("a", 0));
    EXPECT_TRUE(budget.take("b", 0));
  }
  // Shares outlive the room that made them.
  queued.clear();
}

TEST(DropBursts, TheFirstDropOfABurstIsToldWithWhatTheBurstBeforeLeftUntold) {
  DropBursts bursts(10s);
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  EXPECT_EQ(bursts.drop(t0), 0u);
  // Drops that follow each other within the gap stay in the burst, however long it lasts.
  for (int i = 1; i <= 5; ++i)
    EXPECT_FALSE(bursts.drop(t0 + i * 9s)) << i;
  EXPECT_EQ(bursts.drop(t0 + 45s + 11s), 5u);
  EXPECT_EQ(bursts.drop(t0 + 100s), 0u);
  EXPECT_EQ(bursts.note(0), " (further ones within 10 s of each other are not logged)");
  EXPECT_EQ(bursts.note(5),
            " (further ones within 10 s of each other are not logged; the burst before had 5 "
            "more)");
}

RemoteParticipant participant(const std::string& identity) {
  RemoteParticipant p;
  p.identity = identity;
  return p;
}

// A flood of one sender fills its own queue, leaves a note for each packet that does not fit
// while the notes do, and is then dropped whole; the next sender's packet is queued all the same.
// Each sender's drops are logged once.
TEST(PeerEventGate, AFloodOfOneSenderLeavesNotesAndTakesNothingOfAnother) {
  base::ScopedLogCapture log;
  int notes_taken = 0;
  PeerEventGate gate(
      "test",
      [&](std::span<const std::uint8_t> payload) -> std::optional<std::string> {
        ++notes_taken;
        if (payload.empty())
          return std::nullopt;  // nothing worth keeping
        return "id-" + std::to_string(payload[0]);
      },
      {.events = 2, .bytes = 1000, .notes = 3, .note_bytes = 100});
  std::vector<RoomEvent> events;
  const auto packet = [&](const std::string& from, std::vector<std::uint8_t> payload) {
    auto event = gate.data(from, participant(from), payload, std::string("desktop-client"),
                           DataPacketKind::Reliable);
    if (event)
      events.push_back(std::move(*event));
  };
  for (std::uint8_t i = 1; i <= 7; ++i)
    packet("visitor", {i, 0, 0});
  packet("visitor", {});
  packet("consultant", {42});

  ASSERT_EQ(events.size(), 6u);
  for (int i = 0; i < 2; ++i) {
    const auto& data = std::get<room_event::DataReceived>(events[i]);
    EXPECT_EQ(data.payload, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(i + 1), 0, 0}));
    EXPECT_EQ(data.topic, "desktop-client");
    EXPECT_EQ(data.participant->identity, "visitor");
  }
  for (int i = 2; i < 5; ++i) {
    const auto& dropped = std::get<room_event::DataDropped>(events[i]);
    EXPECT_EQ(dropped.size, 3u);
    EXPECT_EQ(dropped.sender, "visitor");
    EXPECT_EQ(dropped.note, "id-" + std::to_string(i + 1));
    EXPECT_TRUE(dropped.queue_share);
  }
  EXPECT_EQ(std::get<room_event::DataReceived>(events[5]).participant->identity, "consultant");
  // A note is asked for only of what is dropped.
  EXPECT_EQ(notes_taken, 6);
  EXPECT_EQ(gate.budget().queued("visitor"),
            (PeerEventBudget::Queued{.events = 2, .bytes = 2 * (3 + 14), .notes = 3,
                                     .note_bytes = 3 * (4 + 7)}));

  std::size_t lines = 0;
  for (const auto& record : log.records())
    if (record.target == "test" && record.message.starts_with("Dropped a data packet of 3 bytes"))
      ++lines;
  EXPECT_EQ(lines, 1u) << log.text();
  EXPECT_TRUE(log.contains("Dropped a data packet of 3 bytes from `visitor`: `visitor` has 2 events "
                           "of 34 bytes waiting, and a sender may have at most 2 events of 1000 "
                           "bytes waiting; its note is kept to answer it (further ones within 10 "
                           "s of each other are not logged)"))
      << log.text();

  // Once the queued events are handled, the sender's packets are queued again.
  events.clear();
  packet("visitor", {9});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<room_event::DataReceived>(events[0]));
}

}  // namespace
}  // namespace kestrano::media
