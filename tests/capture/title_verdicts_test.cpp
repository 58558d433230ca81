/*
 * Tests a bounded cache of title verdicts: remember stores a TitleMatch under an exact title
 * string, find returns it or nothing, and titles and bytes report how much is held. The Limits
 * given at construction cap the title count and the byte total. The tests check that titles still
 * being looked up survive a long run of new ones while stale ones drop out, and that a title too
 * large for the byte limit is never stored.
 */
#include "capture/title_verdicts.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrano::capture {
namespace {

// Gives each loop iteration a distinct title, so every remember in the loops below adds a new key.
std::string title(int i) {
  return "Window " + std::to_string(i);
}

TEST(TitleVerdicts, RemembersWhatItWasTold) {
  TitleVerdicts verdicts;
  EXPECT_FALSE(verdicts.find("Editor").has_value());
  verdicts.remember("Editor", TitleMatch::NotAllowListed);
  verdicts.remember("Secret", TitleMatch::BlockListed);
  verdicts.remember("", TitleMatch::Allowed);
  EXPECT_EQ(verdicts.find("Editor"), TitleMatch::NotAllowListed);
  EXPECT_EQ(verdicts.find("Secret"), TitleMatch::BlockListed);
  EXPECT_EQ(verdicts.find(""), TitleMatch::Allowed);
  // Lookup is by exact string: a trailing space makes a different title, which has no verdict.
  EXPECT_FALSE(verdicts.find("Editor ").has_value());
  EXPECT_EQ(verdicts.titles(), 3u);
}

// Ever new titles (a clock in a title, a peer that keeps renaming) never hold more than two
// generations, while the titles still asked about stay.
TEST(TitleVerdicts, EverNewTitlesStayBoundedAndTheTitlesInUseStay) {
  // Four titles per generation and a byte cap far above what these short titles use, so only the
  // count bound is exercised; the bound of eight checked below allows two generations of four.
  TitleVerdicts verdicts(TitleVerdicts::Limits{4, 1 << 20});
  const std::string in_use[] = {"Editor", "Mail", "Secret"};
  for (const auto& t : in_use)
    verdicts.remember(t, TitleMatch::Allowed);
  // Each round first looks up the three in-use titles, which keeps them alive, and then adds one
  // fresh title.
  for (int i = 0; i < 1000; ++i) {
    for (const auto& t : in_use)
      ASSERT_TRUE(verdicts.find(t).has_value()) << t << " after " << i << " new titles";
    verdicts.remember(title(i), TitleMatch::BlockListed);
    ASSERT_LE(verdicts.titles(), 8u);
  }
  // A title that was not asked about for a generation is gone.
  EXPECT_FALSE(verdicts.find(title(0)).has_value());
  EXPECT_EQ(verdicts.find(title(999)), TitleMatch::BlockListed);
}

TEST(TitleVerdicts, BytesAreBoundedAndAHugeTitleIsNeverKept) {
  TitleVerdicts verdicts(TitleVerdicts::Limits{100, 1000});
  // At 2000 bytes the title is twice the byte limit of 1000, so it is refused outright and bytes
  // stays 0.
  const std::string huge(2000, 'x');
  verdicts.remember(huge, TitleMatch::Allowed);
  EXPECT_FALSE(verdicts.find(huge).has_value());
  EXPECT_EQ(verdicts.bytes(), 0u);
  for (int i = 0; i < 50; ++i) {
    verdicts.remember(std::string(300, static_cast<char>('a' + i % 26)) + std::to_string(i),
                      TitleMatch::Allowed);
    // Each title is 300 letters plus its index, and the check allows up to twice the 1000-byte
    // limit.
    ASSERT_LE(verdicts.bytes(), 2000u);
  }
  EXPECT_GT(verdicts.titles(), 0u);
  EXPECT_LE(verdicts.titles(), 4u);
}

TEST(TitleVerdicts, NothingIsKeptWithoutRoomForATitle) {
  // A title limit of zero leaves no room, so remember keeps nothing even for a short title.
  TitleVerdicts verdicts(TitleVerdicts::Limits{0, 1000});
  verdicts.remember("Editor", TitleMatch::Allowed);
  EXPECT_FALSE(verdicts.find("Editor").has_value());
  EXPECT_EQ(verdicts.titles(), 0u);
}

}  // namespace
}  // namespace kestrano::capture
