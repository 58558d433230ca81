#include "base/utf.h"

#include <gtest/gtest.h>

namespace kestrano::base {
namespace {

// The decoder and both UTF-8 to UTF-16 conversions over the edge cases of UTF-8: the ends of each
// sequence length, overlong forms, encoded surrogates, values beyond U+10FFFF, cut-off sequences,
// stray bytes and NUL.
TEST(Utf8Decoder, ReadsWellFormedSequencesAndReplacesOrRefusesTheRest) {
  using namespace std::string_literals;
  constexpr char16_t R = 0xFFFD;
  struct Case {
    std::string bytes;
    Utf8CodePoint first;      // the decoder's reading at offset 0
    std::u16string replaced;  // InvalidUtf8::Replace; InvalidUtf8::Reject gives the same or nothing
  } cases[] = {
      {"\0"s, {0, 1, true}, std::u16string(1, 0)},
      {"A", {U'A', 1, true}, u"A"},
      {"\x7F", {0x7F, 1, true}, u"\x7F"},
      {"\xC2\x80", {0x80, 2, true}, u"\u0080"},
      {"\xDF\xBF", {0x7FF, 2, true}, u"\u07FF"},
      {"\xE0\xA0\x80", {0x800, 3, true}, u"\u0800"},
      {"\xED\x9F\xBF", {0xD7FF, 3, true}, u"\uD7FF"},  // just below the surrogates
      {"\xEE\x80\x80", {0xE000, 3, true}, u"\uE000"},  // just above them
      {"\xEF\xBF\xBF", {0xFFFF, 3, true}, u"\uFFFF"},
      {"\xF0\x90\x80\x80", {0x10000, 4, true}, {0xD800, 0xDC00}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF, 4, true}, {0xDBFF, 0xDFFF}},
      {"\xEF\xBF\xBD", {0xFFFD, 3, true}, {R}},           // a real U+FFFD is valid
      {"\xF4\x90\x80\x80", {R, 1, false}, {R, R, R, R}},  // U+110000
      {"\xF5\x80\x80\x80", {R, 1, false}, {R, R, R, R}},
      {"\xC0\x80", {R, 1, false}, {R, R}},  // overlong NUL
      {"\xC1\xBF", {R, 1, false}, {R, R}},
      {"\xE0\x9F\xBF", {R, 1, false}, {R, R, R}},
      {"\xF0\x8F\xBF\xBF", {R, 1, false}, {R, R, R, R}},
      {"\xED\xA0\x80", {R, 1, false}, {R, R, R}},                       // high surrogate half
      {"\xED\xBF\xBF", {R, 1, false}, {R, R, R}},                       // low surrogate half
      {"\xED\xA0\xBD\xED\xB8\x80", {R, 1, false}, {R, R, R, R, R, R}},  // an encoded pair
      {"\xC3", {R, 1, false}, {R}},  // cut off: one replacement each
      {"\xE6\x97", {R, 2, false}, {R}},
      {"\xF0\x9F\x98", {R, 3, false}, {R}},
      {"\xF0\x9F\x98z", {R, 3, false}, {R, u'z'}},
      {"\xE2\x82\xE2\x82\xAC", {R, 2, false}, {R, 0x20AC}},
      {"\x80", {R, 1, false}, {R}},  // stray continuation byte
      {"\xBF\xBF", {R, 1, false}, {R, R}},
      {"\xFF", {R, 1, false}, {R}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_utf8(c.bytes, 0), c.first);
    EXPECT_EQ(utf8_to_utf16(c.bytes), c.replaced);
    EXPECT_EQ(utf8_lossy(c.bytes), utf16_to_utf8(std::u16string_view(c.replaced)));
    const bool well_formed = !find_invalid_utf8(c.bytes);
    EXPECT_EQ(utf8_to_utf16(c.bytes, InvalidUtf8::Reject),
              well_formed ? std::optional(c.replaced) : std::nullopt);
    // Win32's wide character (32 bits on Linux) carries the same UTF-16 units.
    const std::wstring wide = utf8_to_wide(c.bytes);
    EXPECT_EQ(std::u16string(wide.begin(), wide.end()), c.replaced);
    if (well_formed) {
      EXPECT_EQ(utf16_to_utf8(std::wstring_view(wide)), c.bytes);
    }
  }
}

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
      {std::u16string{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},                      // U+10FFFF
      {std::u16string{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // pair in the wrong order
      {std::u16string{u'a', 0, u'b'}, std::string("a\0b", 3)},       // NUL is a character here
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
