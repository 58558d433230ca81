/*
 * These tests cover the UTF-8 and UTF-16 conversions: a round trip through characters that take
 * one or two units, refusal of input that has no NUL-terminated wide form, and unpaired surrogates
 * coming back as replacement characters.
 */
#include "win32/text.h"

#include <gtest/gtest.h>

namespace kestrano::win32 {
namespace {

TEST(Text, RoundTripsAcrossPlanes) {
  std::string text = "Notepad \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80";
  auto wide = to_wide(text);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->size(), 14u);  // the emoji takes two units
  EXPECT_EQ(from_wide(*wide), text);
}

TEST(Text, RefusesWhatCannotBeANulTerminatedString) {
  // Every case must produce no value at all, not a shortened or partly converted string.
  for (std::string_view bad :
       {std::string_view("a\0b", 3), std::string_view("\xC3"), std::string_view("\xC0\xAF"),
        std::string_view("\xED\xA0\x80"), std::string_view("\xF4\x90\x80\x80"),
        std::string_view("ok \xF0\x9F\x98")})
    EXPECT_FALSE(to_wide(bad).has_value()) << bad;
}

TEST(Text, UnpairedSurrogatesBecomeReplacementCharacters) {
  WCHAR units[] = {u'a', static_cast<WCHAR>(0xD800), u'b', static_cast<WCHAR>(0xDC00)};
  EXPECT_EQ(from_wide(units, 4),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kestrano::win32
