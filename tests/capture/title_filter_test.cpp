#include "capture/title_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"

namespace kestrano::capture {
namespace {

TEST(WildcardsToRegex, PatternTexts) {
  struct Case {
    const char* list_text;
    const char* pattern;
  } cases[] = {
      {"*", "^(.*)$"},
      {"Notepad*,*Excel", "^(Notepad.*|.*Excel)$"},
      {"a,b", "^(a|b)$"},
      {"a\\,b", "^(a,b)$"},
      {"\\x", "^(x)$"},
      {"abc\\", "^(abc)$"},
      {"\\\\", "^(\\\\)$"},
      {"\\", "^()$"},
      {"\\*\\?", "^(\\*\\?)$"},
      {"?", "^(.)$"},
      {"Setup (x86) 1.2", "^(Setup \\(x86\\) 1\\.2)$"},
      {"#$&()+-.[]^{|}~", "^(\\#\\$\\&\\(\\)\\+\\-\\.\\[\\]\\^\\{\\|\\}\\~)$"},
      {"a \t!\"%'/:;<=>@_`", "^(a \t!\"%'/:;<=>@_`)$"},
      {"Größe *€", "^(Größe .*€)$"},
      {"\\Ü\\\\\\", "^(Ü\\\\)$"},
      {",", "^(|)$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list_text);
    const auto pattern = legacy::wildcards_to_regex(c.list_text);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(*pattern, c.pattern);
    auto compiled = wildcards_to_regex(c.list_text);
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    ASSERT_TRUE(compiled->has_value());
    EXPECT_EQ((*compiled)->as_str(), c.pattern);
  }
}

TEST(WildcardsToRegex, EmptyTextGivesNoExpression) {
  EXPECT_FALSE(legacy::wildcards_to_regex("").has_value());
  auto compiled = wildcards_to_regex("");
  ASSERT_TRUE(compiled.has_value());
  EXPECT_FALSE(compiled->has_value());
}

TEST(WildcardsToRegex, TextThatIsNotUtf8IsRefusedWithTheFilterError) {
  auto compiled = wildcards_to_regex("Editor \xff*");
  ASSERT_FALSE(compiled.has_value());
  EXPECT_EQ(compiled.error(), "Could not create Regex for application filter");
}

// The shared cases of matching, run on every engine this build has (PCRE2 and the standard
// library's wide regex on Linux, only the latter on Windows).
class TitleMatching : public testing::TestWithParam<Regex::Engine> {};

TEST_P(TitleMatching, SharedCases) {
  const std::string long_title(3000, 'a');
  struct Case {
    std::string list_text;
    std::string title;
    bool matches;
  } cases[] = {
      {"*", "anything at all", true},
      {"*", "", true},
      {"*", "line\nfeed", false},  // a star does not run across a line feed
      {"*", "carriage\rreturn", true},
      {"Title", "Title\n", false},  // "$" is the very end, not before a final line feed
      {"Title", "Title", true},
      {"Notepad*,*Excel", "Notepad - notes.txt", true},
      {"Notepad*,*Excel", "Book1 - Excel", true},
      {"Notepad*,*Excel", "Word", false},
      {"Notepad*,*Excel", "My Notepad", false},
      {"a,b", "a", true},
      {"a,b", "b", true},
      {"a,b", "a,b", false},
      {"a,b", "ab", false},
      {"a\\,b", "a,b", true},
      {"a\\,b", "a", false},
      {"\\\\", "\\", true},
      {"\\\\", "\\\\", false},
      {"\\", "", true},
      {"\\", "x", false},
      {"notepad", "Notepad", false},  // case-sensitive
      {"Setup (x86) 1.2", "Setup (x86) 1.2", true},
      {"Setup (x86) 1.2", "Setup (x86) 1x2", false},
      {"[abc]", "[abc]", true},
      {"[abc]", "a", false},
      {"^$", "^$", true},
      {"a|b", "a", false},
      {"a|b", "a|b", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\?", "?", true},
      {"\\?", "x", false},
      {"?", "x", true},
      {"?", "ü", true},  // one character, two bytes
      {"?", "😀", true},  // one character outside the Basic Multilingual Plane
      {"??", "😀", false},
      {"a?b", "a😀b", true},
      {"a??b", "a😀b", false},
      {"😀*", "😀 smile", true},
      {"*€", "Price 10€", true},
      {"Größe", "Grösse", false},
      {"?", "\xff", true},  // ill-formed UTF-8 in a title reads as U+FFFD
      {"*a*a*a*a*a*a*a*a*a*a*b", long_title, false},
      {"*a*a*a*a*a*a*a*a*a*a*", long_title, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list_text + " / " + c.title.substr(0, 40));
    const auto pattern = legacy::wildcards_to_regex(c.list_text);
    ASSERT_TRUE(pattern.has_value());
    auto regex = Regex::compile(*pattern, GetParam());
    ASSERT_TRUE(regex.has_value()) << regex.error();
    EXPECT_EQ(regex->is_match(c.title), c.matches);
  }
}

TEST_P(TitleMatching, PatternsOutsideTheWildcardLanguage) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"b.d", "abcde", true},  // a search, not an anchored match
      {"[.]", "x", false},     // a dot inside brackets stays a dot
      {"[.]", ".", true},     {"a\\.b", "a.b", true}, {"a\\.b", "axb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto regex = Regex::compile(c.pattern, GetParam());
    ASSERT_TRUE(regex.has_value()) << regex.error();
    EXPECT_EQ(regex->is_match(c.text), c.matches);
  }
  EXPECT_FALSE(Regex::compile("^(a$", GetParam()).has_value());
  EXPECT_FALSE(Regex::compile("\xc3", GetParam()).has_value());
}

// The standard library's compiler recurses on the caller's stack: patterns beyond its bounds are
// refused, not compiled into a stack overflow.
TEST(TitleMatchingEngines, StdWideRefusesPatternsBeyondItsBounds) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '(') + "x" + std::string(depth, ')');
  };
  struct Case {
    std::string pattern;
    bool compiles;
  };
  const Case cases[] = {
      {std::string(8192, 'x'), true},
      {std::string(8193, 'x'), false},
      {std::string(200000, 'x'), false},
      {nested(256), true},
      {nested(257), false},
      {nested(3000), false},
      {"[" + std::string(300, '(') + "]", true},  // brackets hold no groups
      {std::string(4000, '.'), true},
  };
  for (const Case& c : cases) {
    auto regex = Regex::compile(c.pattern, Regex::Engine::StdWide);
    EXPECT_EQ(regex.has_value(), c.compiles) << c.pattern.size() << " bytes";
  }
  EXPECT_TRUE(Regex::compile(nested(256), Regex::Engine::StdWide)->is_match("x"));
}

std::vector<Regex::Engine> available_engines() {
  std::vector<Regex::Engine> engines;
  for (auto engine : {Regex::Engine::Pcre2, Regex::Engine::StdWide}) {
    if (Regex::engine_available(engine))
      engines.push_back(engine);
  }
  return engines;
}

INSTANTIATE_TEST_SUITE_P(Engines, TitleMatching, testing::ValuesIn(available_engines()),
                         [](const auto& info) {
                           return info.param == Regex::Engine::Pcre2 ? "Pcre2" : "StdWide";
                         });

// Both engines give the same answers on generated list texts and titles (a deterministic sample
// over the wildcard characters, metacharacters, line breaks and characters beyond the BMP).
TEST(TitleMatchingEngines, AgreeOnGeneratedCases) {
  if (!Regex::engine_available(Regex::Engine::Pcre2))
    GTEST_SKIP() << "only one engine here";
  const std::vector<std::string> pieces = {"*", "?", ",", "\\", "a",  "b",  ".", "(",
                                           "[", "$", "ü", "😀",  "\n", "\r", " ", "^"};
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
  };
  const auto text = [&](std::size_t max_pieces) {
    std::string out;
    for (std::size_t n = next() % (max_pieces + 1); n > 0; --n)
      out += pieces[next() % pieces.size()];
    return out;
  };
  int matches = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string list_text = text(6);
    const auto pattern = legacy::wildcards_to_regex(list_text);
    if (!pattern)
      continue;
    auto pcre2 = Regex::compile(*pattern, Regex::Engine::Pcre2);
    auto wide = Regex::compile(*pattern, Regex::Engine::StdWide);
    ASSERT_TRUE(pcre2.has_value()) << *pattern;
    ASSERT_TRUE(wide.has_value()) << *pattern;
    for (int j = 0; j < 20; ++j) {
      const std::string title = text(5);
      const bool expected = pcre2->is_match(title);
      matches += expected;
      ASSERT_EQ(wide->is_match(title), expected) << "pattern " << *pattern << " title " << title;
    }
  }
  EXPECT_GT(matches, 100);  // the sample is not all misses
}

ApplicationFilter make_filter(const char* block, const char* allow) {
  auto filter = create_application_filter(block, allow);
  if (!filter)
    ADD_FAILURE() << filter.error();
  return std::move(filter).value();
}

TEST(ApplicationFilter, Verdicts) {
  struct Case {
    const char* block;
    const char* allow;
    const char* title;
    FilterVerdict verdict;
  } cases[] = {
      {"", "", "", FilterVerdict::NoTitle},
      {"", "", "Any window", FilterVerdict::Allowed},
      {"*", "", "", FilterVerdict::NoTitle},
      {"*", "", "Any window", FilterVerdict::Blocked},
      {"*Secret*", "", "My Secret Plans", FilterVerdict::Blocked},
      {"*Secret*", "", "Calculator", FilterVerdict::Allowed},
      {"", "Calc*", "Calculator", FilterVerdict::Allowed},
      {"", "Calc*", "Editor", FilterVerdict::Blocked},      // an allow list blocks what it misses
      {"*Secret*", "*", "Secret", FilterVerdict::Blocked},  // both lists match: blocked
      {"*Secret*", "Calc*", "Editor", FilterVerdict::Blocked},
      {"\\", "", "Editor", FilterVerdict::Allowed},  // "^()$" as block list blocks nothing
      {"", "\\", "Editor", FilterVerdict::Blocked},  // ... and as allow list every titled window
      {"", "\\", "", FilterVerdict::NoTitle},
      {"", "*", "two\nlines", FilterVerdict::Blocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.block) + " | " + c.allow + " | " + c.title);
    const ApplicationFilter filter = make_filter(c.block, c.allow);
    EXPECT_EQ(filter.classify(c.title), c.verdict);
    EXPECT_EQ(filter.allows(c.title), c.verdict == FilterVerdict::Allowed);
  }
}

TEST(ApplicationFilter, EmptyListsGiveNoExpressions) {
  const ApplicationFilter filter = make_filter("", "");
  EXPECT_FALSE(filter.blocklist.has_value());
  EXPECT_FALSE(filter.allowlist.has_value());
  EXPECT_FALSE(filter.has_lists());
  EXPECT_TRUE(make_filter("", "x").has_lists());
}

TEST(ApplicationFilter, CreationLogsBothPatterns) {
  base::ScopedLogCapture logs;
  make_filter("Secret*", "");
  make_filter("", "a,b");
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].target, "kestrano_lib::client::text_utils");
  EXPECT_EQ(records[0].level, base::Level::Info);
  EXPECT_EQ(records[0].message,
            "Created regex filter that blocks '^(Secret.*)$' and allows '<none>'");
  EXPECT_EQ(records[1].message, "Created regex filter that blocks '<none>' and allows '^(a|b)$'");
}

TEST(ApplicationFilter, ErrorOfEitherListIsPassedOnWithoutLogLine) {
  base::ScopedLogCapture logs;
  for (auto [block, allow] : {std::pair{"\xfe", "x"}, std::pair{"x", "\xfe"}}) {
    auto filter = create_application_filter(block, allow);
    ASSERT_FALSE(filter.has_value());
    EXPECT_EQ(filter.error(), "Could not create Regex for application filter");
  }
  EXPECT_TRUE(logs.records().empty());
}

TEST(ApplicationFilter, CopiesShareTheVerdicts) {
  const ApplicationFilter original = make_filter("*Secret*", "*");
  const ApplicationFilter copy = original;
  EXPECT_EQ(copy.classify("Secret"), FilterVerdict::Blocked);
  EXPECT_EQ(copy.classify("Public"), FilterVerdict::Allowed);
}

}  // namespace
}  // namespace kestrano::capture
