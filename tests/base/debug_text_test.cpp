#include "base/debug_text.h"

#include <gtest/gtest.h>

namespace kestrano::base {
namespace {

TEST(DebugText, QuotesAndEscapes) {
  struct Case {
    std::string text;
    const char* quoted;
    const char* controls_only;
  } cases[] = {
      {"plain", "\"plain\"", "plain"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")", R"(say "hi" \o/)"},
      {"a\nb\r\tc", R"("a\nb\r\tc")", R"(a\nb\r\tc)"},
      {std::string("nul\0x", 5), R"("nul\0x")", R"(nul\0x)"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")", R"(\u{1}\u{1f}\u{7f})"},
      {"Größe \xF0\x9F\x98\x80", "\"Größe \xF0\x9F\x98\x80\"", "Größe \xF0\x9F\x98\x80"},
      {"bad \xC3 \xFF", R"("bad \x{c3} \x{ff}")", R"(bad \x{c3} \x{ff})"},
      // Overlong forms, encoded surrogates and values beyond U+10FFFF are not UTF-8 either: each
      // byte of the ill-formed part shows as a byte.
      {"\xE0\x80\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE6\x97",
       R"("\x{e0}\x{80}\x{af} \x{ed}\x{a0}\x{80} \x{f4}\x{90}\x{80}\x{80} \x{e6}\x{97}")",
       R"(\x{e0}\x{80}\x{af} \x{ed}\x{a0}\x{80} \x{f4}\x{90}\x{80}\x{80} \x{e6}\x{97})"},
      // C1 controls and the line and paragraph separators break lines like C0 controls; the
      // characters right beside them do not.
      {"nel\xC2\x85 \xC2\x80\xC2\x9F \xC2\xA0",
       R"("nel\u{85} \u{80}\u{9f} )"
       "\xC2\xA0\"",
       R"(nel\u{85} \u{80}\u{9f} )"
       "\xC2\xA0"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9 \xE2\x80\xA7\xE2\x80\xAA",
       R"("ls\u{2028}ps\u{2029} )"
       "\xE2\x80\xA7\xE2\x80\xAA\"",
       R"(ls\u{2028}ps\u{2029} )"
       "\xE2\x80\xA7\xE2\x80\xAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_quote(c.text), c.quoted);
    EXPECT_EQ(escape_controls(c.text), c.controls_only);
  }
}

// Outside texts are cut at the bound, at a character boundary, and say how much was cut; what is
// shown is still escaped.
TEST(DebugText, LongOutsideTextsAreCutAndSayHowMuch) {
  const std::string a(kLogTextLimit, 'a');
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {a, a},
      {a + "b", a + "... (1 bytes cut)"},
      {std::string(10 * kLogTextLimit, '\n'),
       [] {
         std::string escaped;
         for (std::size_t i = 0; i < kLogTextLimit; ++i)
           escaped += "\\n";
         return escaped + "... (" + std::to_string(9 * kLogTextLimit) + " bytes cut)";
       }()},
      // "ä" (two bytes) across the bound goes whole into the cut part.
      {a.substr(1) + "\xC3\xA4" + "tail", a.substr(1) + "... (6 bytes cut)"},
      // Bytes that are not UTF-8 are cut at the bound itself.
      {std::string(kLogTextLimit + 2, '\x80'),
       [] {
         std::string escaped;
         for (std::size_t i = 0; i < kLogTextLimit; ++i)
           escaped += "\\x{80}";
         return escaped + "... (2 bytes cut)";
       }()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escape_controls(c.text), c.shown) << c.text.size();
}

}  // namespace
}  // namespace kestrano::base
