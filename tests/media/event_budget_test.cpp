// The bound of what peers can make a room queue, and the bursts in which drops are logged.
#include "media/event_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrano::media {
namespace {

using namespace std::chrono_literals;

TEST(PeerEventBudget, SharesAreRefusedPastEitherBoundUntilQueuedEventsAreDropped) {
  std::vector<std::shared_ptr<const void>> queued;
  {
    PeerEventBudget budget(3, 100);
    // The byte bound: a share that would pass it is refused, one that fits exactly is taken.
    EXPECT_FALSE(budget.take(101));
    queued.push_back(budget.take(60));
    EXPECT_FALSE(budget.take(41));
    queued.push_back(budget.take(40));
    ASSERT_TRUE(queued[0] && queued[1]);
    EXPECT_EQ(budget.queued_bytes(), 100u);
    // The event bound counts events of no bytes as well.
    queued.erase(queued.begin());
    queued.push_back(budget.take(0));
    queued.push_back(budget.take(0));
    ASSERT_TRUE(queued[1] && queued[2]);
    EXPECT_FALSE(budget.take(0));
    EXPECT_EQ(budget.queued_events(), 3u);
    // A copy of an event holds the same share: only the last one gives it back.
    auto copy = queued.back();
    queued.pop_back();
    EXPECT_FALSE(budget.take(0));
    copy.reset();
    EXPECT_TRUE(budget.take(0));
    EXPECT_EQ(budget.queued_events(), 2u);
    EXPECT_EQ(budget.queued_bytes(), 40u);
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

}  // namespace
}  // namespace kestrano::media
