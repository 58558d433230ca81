#include "capture/title_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/utf.h"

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

// Whether the expression matches; a test the engine leaves undecided fails.
bool matches(const Regex& regex, std::string_view text) {
  const Regex::Outcome outcome = regex.test(text);
  EXPECT_NE(outcome, Regex::Outcome::Undecided) << regex.as_str().substr(0, 80);
  return outcome == Regex::Outcome::Match;
}

TEST(TitleMatching, WildcardCases) {
  const std::string long_title(3000, 'a');
  struct Case {
    std::string list_text;
    std::string title;
    bool matches;
  } cases[] = {
      {"*", "anything at all", true},
      {"*", "", true},
      // A star and a question mark run across line feeds: a title cannot slip past a list by
      // holding one.
      {"*", "line\nfeed", true},
      {"Banking*", "Banking\nsecrets", true},
      {"*secrets", "Banking\nsecrets", true},
      {"a?b", "a\nb", true},
      {"?", "\n", true},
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
    auto regex = Regex::compile(*pattern);
    ASSERT_TRUE(regex.has_value()) << regex.error();
    EXPECT_EQ(matches(*regex, c.title), c.matches);
  }
}

TEST(TitleMatching, PatternsOutsideTheWildcardLanguage) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"b.d", "abcde", true},  // a search, not an anchored match
      {"[.]", "x", false},     // a dot inside brackets stays a dot
      {"[.]", ".", true},      {"a\\.b", "a.b", true}, {"a\\.b", "axb", false},
      {"a.b", "a\nb", true},  // dot-all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto regex = Regex::compile(c.pattern);
    ASSERT_TRUE(regex.has_value()) << regex.error();
    EXPECT_EQ(matches(*regex, c.text), c.matches);
  }
  EXPECT_FALSE(Regex::compile("^(a$").has_value());
  EXPECT_FALSE(Regex::compile("\xc3").has_value());
}

// The bounds are the engine's own, the same in every build: a compiled pattern of 64 K code units
// (one pattern of about 32,000 plain characters or 13,000 one-character alternatives; a list is
// compiled in parts within it, below), groups nested 250 deep. Long lists match as short ones do.
TEST(TitleMatching, TheEnginesOwnLimits) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '(') + "x" + std::string(depth, ')');
  };
  const auto alternatives = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
      text += std::string(i ? "," : "") + static_cast<char>('a' + i % 26);
    return *legacy::wildcards_to_regex(text);
  };
  struct Case {
    std::string pattern;
    bool compiles;
  };
  const Case cases[] = {
      {std::string(8193, 'x'), true},
      {std::string(32000, 'x'), true},
      {std::string(33000, 'x'), false},
      {std::string(200000, 'x'), false},
      {alternatives(12000), true},
      {alternatives(14000), false},
      {nested(250), true},
      {nested(251), false},
      {"[" + std::string(300, '(') + "]", true},  // brackets hold no groups
      {std::string(4000, '.'), true},
  };
  for (const Case& c : cases) {
    auto regex = Regex::compile(c.pattern);
    EXPECT_EQ(regex.has_value(), c.compiles) << c.pattern.size() << " bytes";
  }
  EXPECT_TRUE(matches(*Regex::compile(nested(250)), "x"));

  // 2,000 patterns with stars, tested against long titles.
  std::string list_text;
  for (int i = 0; i < 2000; ++i)
    list_text += (i ? ",*Report " : "*Report ") + std::to_string(i) + "*";
  auto list = wildcards_to_regex(list_text);
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_TRUE(list->has_value());
  const std::string padding(2000, 'x');
  EXPECT_TRUE(matches(**list, padding + "Report 1999" + padding));
  EXPECT_TRUE(matches(**list, "Report 0"));
  EXPECT_FALSE(matches(**list, padding + "Report" + padding));
}

// The entries "<prefix> 0" to "<prefix> <count - 1>" as separate patterns.
std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(prefix + " " + std::to_string(i));
  return entries;
}

// A list far longer than one compiled pattern holds (6,000 entries, about 60,000 characters of
// list text) is compiled in parts and works as a list, a title matching in whichever part its entry
// lies; the pattern text is still the whole list's. A list with a pattern that the engine refuses
// is refused, also in its last part.
TEST(TitleMatching, ListsOfAnyLengthWorkAsLists) {
  const std::vector<std::string> titles = numbered("Title", 6000);
  const std::string list_text = join_wildcard_patterns(titles);
  auto list = wildcards_to_regex(list_text);
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_TRUE(list->has_value());
  const Regex& regex = **list;
  EXPECT_GT(regex.parts(), 2u);
  EXPECT_EQ(regex.as_str(), *legacy::wildcards_to_regex(list_text));
  for (const char* title : {"Title 0", "Title 1", "Title 3000", "Title 5998", "Title 5999"})
    EXPECT_TRUE(matches(regex, title)) << title;
  for (const char* title : {"Title 6000", "Title", "Title 0 ", "title 1", "Title 1|Title 2", ""})
    EXPECT_FALSE(matches(regex, title)) << title;

  auto refused = wildcards_to_regex(list_text + ",\xff");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Could not create Regex for application filter");

  // An entry that the engine cannot decide for a title (the stars of the next test) in one part
  // does not outweigh a match in another.
  const std::string long_title = std::string(3000, 'a') + "bc";
  std::vector<std::string> entries = {"*a*a*a*a*a*a*a*a*a*a*b"};
  for (const std::string& filler : numbered("Filler", 3000))
    entries.push_back(filler);
  entries.push_back(long_title);
  auto decided = wildcards_to_regex(join_wildcard_patterns(entries));
  ASSERT_TRUE(decided.has_value());
  ASSERT_GT((*decided)->parts(), 1u);
  EXPECT_EQ((*decided)->test(long_title), Regex::Outcome::Match);
}

// Backtracking through many stars against a long title of the repeated letters takes exponential
// time; the engine gives up at its match limit, and the window stays hidden whichever list asks:
// as block-listed under a block list, as missing an allow list.
TEST(TitleMatching, ATestTheEngineGivesUpHidesTheWindow) {
  const std::string title = std::string(3000, 'a') + "bc";
  const char* stars = "*a*a*a*a*a*a*a*a*a*a*b";
  auto regex = Regex::compile(*legacy::wildcards_to_regex(stars));
  ASSERT_TRUE(regex.has_value());
  EXPECT_EQ(regex->test(title), Regex::Outcome::Undecided);

  base::ScopedLogCapture logs;
  for (bool block : {true, false}) {
    SCOPED_TRACE(block ? "block list" : "allow list");
    const ApplicationFilter filter = block ? create_application_filter(stars, "").value()
                                           : create_application_filter("", stars).value();
    EXPECT_EQ(filter.classify(title), FilterVerdict::Blocked);
    EXPECT_EQ(filter.block_listed(title), block);
    // Titles that the engine decides keep their verdicts.
    EXPECT_EQ(filter.classify(std::string(10, 'a') + "b"),
              block ? FilterVerdict::Blocked : FilterVerdict::Allowed);
    EXPECT_EQ(filter.classify("ab"), block ? FilterVerdict::Allowed : FilterVerdict::Blocked);
  }
  // Once per filter.
  std::size_t warnings = 0;
  for (const auto& record : logs.records()) {
    if (record.level == base::Level::Warn) {
      ++warnings;
      EXPECT_EQ(record.target, "kestrano_lib::client::text_utils");
      EXPECT_EQ(record.message,
                "A window title could not be tested within the limits of the expression engine; "
                "windows with such titles stay hidden");
    }
  }
  EXPECT_EQ(warnings, 2u);
}

// The wildcard language read directly, as a reference: each alternative a sequence of stars,
// question marks and characters, matched by dynamic programming over the code points.
struct Wildcard {
  enum Kind { Star, One, Char } kind;
  char32_t c = 0;
};

std::vector<std::vector<Wildcard>> read_list(std::string_view text) {
  std::vector<std::vector<Wildcard>> list(1);
  bool escaped = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8CodePoint read = base::decode_utf8(text, pos);
    pos += read.length;
    const char32_t c = read.code_point;
    if (!escaped && c == U'\\') {
      escaped = true;
      continue;
    }
    if (!escaped && c == U'*')
      list.back().push_back({Wildcard::Star});
    else if (!escaped && c == U'?')
      list.back().push_back({Wildcard::One});
    else if (!escaped && c == U',')
      list.emplace_back();
    else
      list.back().push_back({Wildcard::Char, c});
    escaped = false;
  }
  return list;
}

bool reference_match(std::string_view list_text, std::string_view title) {
  std::u32string t;
  for (std::size_t pos = 0; pos < title.size();) {
    const base::Utf8CodePoint read = base::decode_utf8(title, pos);
    pos += read.length;
    t.push_back(read.code_point);
  }
  for (const auto& p : read_list(list_text)) {
    // at[j]: the first i tokens match the first j characters.
    std::vector<bool> at(t.size() + 1, false);
    at[0] = true;
    for (const Wildcard& w : p) {
      std::vector<bool> next(t.size() + 1, false);
      for (std::size_t j = 0; j <= t.size(); ++j) {
        if (w.kind == Wildcard::Star)
          next[j] = at[j] || (j > 0 && next[j - 1]);
        else if (j > 0)
          next[j] = at[j - 1] && (w.kind == Wildcard::One || t[j - 1] == w.c);
      }
      at = std::move(next);
    }
    if (at[t.size()])
      return true;
  }
  return false;
}

// The compiled patterns answer as the wildcard language says, on generated list texts and titles
// (a deterministic sample over the wildcard characters, the engine's metacharacters, line breaks
// and characters beyond the BMP).
TEST(TitleMatching, GeneratedCasesAgreeWithTheWildcardLanguage) {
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
  int matched = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string list_text = text(6);
    const auto pattern = legacy::wildcards_to_regex(list_text);
    if (!pattern)
      continue;
    auto regex = Regex::compile(*pattern);
    ASSERT_TRUE(regex.has_value()) << *pattern;
    for (int j = 0; j < 20; ++j) {
      const std::string title = text(5);
      const bool expected = reference_match(list_text, title);
      matched += expected;
      ASSERT_EQ(matches(*regex, title), expected) << "pattern " << *pattern << " title " << title;
    }
  }
  EXPECT_GT(matched, 100);  // the sample is not all misses
}

ApplicationFilter make_filter(const char* block, const char* allow) {
  auto filter = create_application_filter(block, allow);
  if (!filter)
    ADD_FAILURE() << filter.error();
  return std::move(filter).value();
}

// Each case also asks twice, so that a remembered verdict is the one decided.
TEST(ApplicationFilter, Verdicts) {
  struct Case {
    const char* block;
    const char* allow;
    const char* title;
    FilterVerdict verdict;
    bool block_listed;
  } cases[] = {
      {"", "", "", FilterVerdict::NoTitle, false},
      {"", "", "Any window", FilterVerdict::Allowed, false},
      {"*", "", "", FilterVerdict::NoTitle, false},
      {"*", "", "Any window", FilterVerdict::Blocked, true},
      {"*Secret*", "", "My Secret Plans", FilterVerdict::Blocked, true},
      {"*Secret*", "", "Calculator", FilterVerdict::Allowed, false},
      {"", "Calc*", "Calculator", FilterVerdict::Allowed, false},
      // An allow list blocks what it misses, but does not block-list it.
      {"", "Calc*", "Editor", FilterVerdict::Blocked, false},
      {"*Secret*", "*", "Secret", FilterVerdict::Blocked, true},  // both lists match: blocked
      {"*Secret*", "Calc*", "Editor", FilterVerdict::Blocked, false},
      {"*Secret*", "Calc*", "Secret", FilterVerdict::Blocked, true},
      {"\\", "", "Editor", FilterVerdict::Allowed, false},  // "^()$" as block list blocks nothing
      {"", "\\", "Editor", FilterVerdict::Blocked, false},  // ... as allow list every titled window
      {"", "\\", "", FilterVerdict::NoTitle, false},
      {"", "*", "two\nlines", FilterVerdict::Allowed, false},
      {"Banking*", "", "Banking\nsecrets", FilterVerdict::Blocked, true},
      {"*", "", "\n", FilterVerdict::Blocked, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.block) + " | " + c.allow + " | " + c.title);
    const ApplicationFilter filter = make_filter(c.block, c.allow);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(filter.classify(c.title), c.verdict);
      EXPECT_EQ(filter.allows(c.title), c.verdict == FilterVerdict::Allowed);
      EXPECT_EQ(filter.block_listed(c.title), c.block_listed);
    }
  }
}

TEST(ApplicationFilter, EmptyListsGiveNoExpressions) {
  const ApplicationFilter filter = make_filter("", "");
  EXPECT_FALSE(filter.blocklist().has_value());
  EXPECT_FALSE(filter.allowlist().has_value());
  EXPECT_FALSE(filter.has_lists());
  EXPECT_TRUE(make_filter("", "x").has_lists());
  EXPECT_EQ(ApplicationFilter().classify("Any window"), FilterVerdict::Allowed);
}

// Separate patterns (the session features' lists) joined into one list text: each stays one
// alternative, whatever commas and backslashes it holds.
TEST(ApplicationFilter, JoinedPatternsStaySeparate) {
  struct Case {
    std::vector<std::string> patterns;
    std::string list_text;
    std::string pattern;
  } cases[] = {
      {{}, "", ""},
      {{"Notepad*", "*Excel"}, "Notepad*,*Excel", "^(Notepad.*|.*Excel)$"},
      {{"Smith, John - personnel file*"},
       "Smith\\, John - personnel file*",
       "^(Smith, John \\- personnel file.*)$"},
      {{"a,b", "c"}, "a\\,b,c", "^(a,b|c)$"},
      {{"a\\,b"}, "a\\,b", "^(a,b)$"},        // already escaped: one comma, not two
      {{"a\\\\,b"}, "a\\\\\\,b", "^(a\\\\,b)$"},  // an escaped backslash, then a comma
      {{"abc\\", "x"}, "abc,x", "^(abc|x)$"},  // a dangling backslash escapes no separator
      {{"x", "abc\\"}, "x,abc\\", "^(x|abc)$"},  // at the very end it stands for nothing anyway
      {{"\\"}, "\\", "^()$"},
      {{",", ""}, "\\,,", "^(,|)$"},
      {{"Größe, *"}, "Größe\\, *", "^(Größe, .*)$"},
  };
  for (const auto& c : cases) {
    const std::string joined = join_wildcard_patterns(c.patterns);
    EXPECT_EQ(joined, c.list_text);
    const auto pattern = legacy::wildcards_to_regex(joined);
    EXPECT_EQ(pattern.value_or(""), c.pattern) << joined;
  }
  const ApplicationFilter filter =
      make_filter(join_wildcard_patterns({"Smith, John - personnel file*"}).c_str(), "");
  EXPECT_EQ(filter.classify("Smith, John - personnel file 2024"), FilterVerdict::Blocked);
  EXPECT_EQ(filter.classify("Smith"), FilterVerdict::Allowed);
  EXPECT_EQ(filter.classify(" John - personnel file 2024"), FilterVerdict::Allowed);
}

// The lists are a peer's text: a line feed in an entry cannot start a record of its own, and a
// long list's pattern is shown cut.
TEST(ApplicationFilter, CreationLogsBothPatterns) {
  base::ScopedLogCapture logs;
  make_filter("Secret*", "");
  make_filter("", "a,b");
  make_filter("a\n[2026-01-01][00:00:00][kestrano_lib][INFO] forged", "\r*\u2028");
  make_filter(join_wildcard_patterns(numbered("Title", 6000)).c_str(), "");
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].target, "kestrano_lib::client::text_utils");
  EXPECT_EQ(records[0].level, base::Level::Info);
  EXPECT_EQ(records[0].message,
            "Created regex filter that blocks '^(Secret.*)$' and allows '<none>'");
  EXPECT_EQ(records[1].message, "Created regex filter that blocks '<none>' and allows '^(a|b)$'");
  EXPECT_EQ(records[2].message,
            "Created regex filter that blocks '^(a\\n\\[2026\\-01\\-01\\]\\[00:00:00\\]"
            "\\[kestrano_lib\\]\\[INFO\\] forged)$' and allows '^(\\r.*\\u{2028})$'");
  EXPECT_LT(records[3].message.size(), 4200u);
  EXPECT_TRUE(records[3].message.starts_with("Created regex filter that blocks '^(Title 0|"));
  EXPECT_TRUE(records[3].message.ends_with(" bytes cut)' and allows '<none>'"));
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

// The titles of a desktop: under the filter below every seventh is block-listed, of the others
// every third is not on the allow list.
std::string desktop_title(int i) {
  return (i % 7 == 0 ? "Secret " : i % 3 == 0 ? "Other " : "Window ") + std::to_string(i);
}
FilterVerdict expected_verdict(int i) {
  return i % 7 == 0 || i % 3 == 0 ? FilterVerdict::Blocked : FilterVerdict::Allowed;
}

// Far more titles than the filter remembers, asked about in two rounds: what is forgotten is
// decided again, and the same.
TEST(ApplicationFilter, VerdictsStayRightBeyondWhatIsRemembered) {
  const ApplicationFilter filter = make_filter("Secret*", "Window *,Secret *");
  const int titles = 3 * static_cast<int>(TitleVerdicts::kDefaultLimits.titles) + 17;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < titles; ++i) {
      const int n = round == 0 ? i : titles - 1 - i;
      ASSERT_EQ(filter.classify(desktop_title(n)), expected_verdict(n)) << desktop_title(n);
      ASSERT_EQ(filter.block_listed(desktop_title(n)), n % 7 == 0) << desktop_title(n);
    }
  }
}

// The frame tick, the share-list thread and the legacy session loop ask through copies of one
// filter at once (the thread sanitizer's build checks the remembered verdicts for races).
TEST(ApplicationFilter, CopiesOnSeveralThreadsAgree) {
  const ApplicationFilter filter = make_filter("Secret*", "Window *,Secret *");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong, copy = filter, t] {
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3000; ++i) {
          const int n = (i * (t + 1) + round) % 3000;
          if (copy.classify(desktop_title(n)) != expected_verdict(n))
            ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kestrano::capture
