#include "base/utf.h"

#include <gtest/gtest.h>

namespace kestrano::base {
namespace {

TEST(Utf16ToUtf8, ConvertsPairsAndReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string units;
    std::string expected;
  } cases[] = {
      {u"", ""},
      {u"Notepad", "Notepad"},
      {u"Größe – 東京", "Größe – 東京"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},       // a pair
      {std::u16string{0xD83D}, "\xEF\xBF\xBD"},  // lone high surrogate at the end
      {std::u16string{0xDE00, u'a'},
       "\xEF\xBF\xBD"
       "a"},  // lone low surrogate
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // high, then pair
      {std::u16string{u'a', 0, u'b'}, std::string("a\0b", 3)},  // NUL is a character here
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf16_to_utf8(std::u16string_view(c.units)), c.expected);
}

TEST(Utf8ToUtf16, RoundTripsValidTextAndReplacesInvalidBytes) {
  for (std::string text : {"", "plain", "Größe – 東京 \xF0\x9F\x98\x80"}) {
    EXPECT_EQ(utf16_to_utf8(std::u16string_view(utf8_to_utf16(text))), text);
  }
  EXPECT_EQ(utf8_to_utf16("a\xFF"
                          "b"),
            (std::u16string{u'a', 0xFFFD, u'b'}));
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"),
            (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));             // encoded surrogate
  EXPECT_EQ(utf8_to_utf16("\xE6\x97"), (std::u16string{0xFFFD}));  // truncated: one replacement
  EXPECT_EQ(utf8_lossy("ok\xC0\xAF!"), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");  // overlong form
}

TEST(WideUntilNul, CutsAfterTheFirstNulKeepingIt) {
  std::u16string buffer{u'a', u'b', 0, u'c', 0};
  EXPECT_EQ(wide_until_nul(std::u16string_view(buffer)), std::u16string_view(buffer.data(), 3));
  EXPECT_EQ(wide_until_nul(std::u16string_view(u"abc")), u"abc");
  EXPECT_EQ(wide_buffer_to_utf8(std::u16string_view(buffer)), "ab");
  std::u16string device(32, 0);
  device.replace(0, 12, u"\\\\.\\DISPLAY1");
  EXPECT_EQ(wide_buffer_to_utf8(std::u16string_view(device)), "\\\\.\\DISPLAY1");
  EXPECT_EQ(wide_buffer_to_utf8(std::u16string_view(u"no terminator")), "no terminator");
}

}  // namespace
}  // namespace kestrano::base
