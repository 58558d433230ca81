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

TEST(FindInvalidUtf8, ReportsOffsetAndMaximalSubpartLength) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::size_t from;
    std::optional<Utf8Fault> expected;
  } cases[] = {
      {"", 0, std::nullopt},
      {"plain ascii text longer than eight", 0, std::nullopt},
      {"Gr\xC3\xB6\xC3\x9F"
       "e \xE6\x9D\xB1 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       0, std::nullopt},
      {"a\0b"s, 0, std::nullopt},
      {"\xE6\x97", 0, Utf8Fault{0, 2, true}},              // truncated
      {"abcdefgh\xF0\x9F\x98", 0, Utf8Fault{8, 3, true}},  // truncated after an ASCII run
      {"\xC3x", 0, Utf8Fault{0, 1, false}},                // missing continuation byte
      {"\xE2\x82x", 0, Utf8Fault{0, 2, false}},
      {"\xF0\x9F\x98x", 0, Utf8Fault{0, 3, false}},
      {"\xC0\xAF", 0, Utf8Fault{0, 1, false}},          // overlong
      {"\xE0\x80\x80", 0, Utf8Fault{0, 1, false}},      // overlong
      {"\xF0\x8F\xBF\xBF", 0, Utf8Fault{0, 1, false}},  // overlong
      {"\xED\xA0\x80", 0, Utf8Fault{0, 1, false}},      // surrogate
      {"\xF4\x90\x80\x80", 0, Utf8Fault{0, 1, false}},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, Utf8Fault{0, 1, false}},  // above U+10FFFF
      {"ok\x80", 0, Utf8Fault{2, 1, false}},            // stray continuation byte
      {"\xC3\xA4\xA4", 0, Utf8Fault{2, 1, false}},
      {"\xFF ok", 1, std::nullopt},  // starts at `from`
      {"ok \xFF", 1, Utf8Fault{3, 1, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(find_invalid_utf8(c.bytes, c.from), c.expected);
  }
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
