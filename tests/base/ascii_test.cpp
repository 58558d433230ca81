#include "base/ascii.h"

#include <gtest/gtest.h>

namespace kestrano::base {
namespace {

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  // The neighbours of the letter ranges, and bytes and units beyond ASCII, stay as they are.
  EXPECT_EQ(ascii_lowercase("AZaz@[`{09-"), "azaz@[`{09-");
  EXPECT_EQ(ascii_lowercase("\xC3\x84 \xC4\xB0 \xC0"),
            "\xC3\x84 \xC4\xB0 \xC0");  // Ä, İ, a stray byte
  EXPECT_EQ(ascii_lowercase(u"WSS \u00C4\u0130\uFF21"), u"wss \u00C4\u0130\uFF21");
  EXPECT_EQ(ascii_lowercase(std::string_view("A\0B", 3)), std::string("a\0b", 3));
}

TEST(AsciiCase, ComparesWithoutAsciiCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},         {"User-Agent", "user-agent", true}, {"%2E%2e", "%2e%2E", true},
      {"otp", "otp ", false},  // lengths differ
      {"@", "`", false},       // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: not ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " " + testing::PrintToString(c.b));
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal);
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal);
  }
  EXPECT_TRUE(ascii_iequals(u"DISPLAY", u"display"));
  EXPECT_FALSE(ascii_iequals(u"\u00C4", u"\u00E4"));
  EXPECT_TRUE(ascii_istarts_with("HTTP://proxy:3128", "http://"));
  EXPECT_TRUE(ascii_istarts_with("XN--bcher-kva", "xn--"));
  EXPECT_FALSE(ascii_istarts_with("http:/", "http://"));
  EXPECT_FALSE(ascii_istarts_with("https://", "http://"));
}

}  // namespace
}  // namespace kestrano::base
