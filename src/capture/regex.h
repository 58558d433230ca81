// The regular-expression engine behind the title filter, PCRE2 in UTF mode on every platform:
// compile a pattern, test a text.
//
// Patterns and texts are UTF-8. Semantics: case-sensitive, Unicode-aware (one "." is one code
// point), "." matches every character, the line feed too (a title must not slip past a list's star
// because it holds one), "^" and "$" anchor at the start and the very end of the text (no
// multi-line mode, no match before a final line feed). A test searches the pattern anywhere in the
// text.
//
// The limits are PCRE2's own and the same in every build: a compiled pattern of at most 64 K code
// units (both builds use PCRE2's default link size of 2), groups nested at most 250 deep, and a
// test of at most PCRE2's default match limit (10 million backtracking steps, some tens of
// milliseconds): a test that needs more is undecided rather than left to run for minutes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrano::capture {

class Regex {
 public:
  // The error is the engine's own message.
  static base::Result<Regex, std::string> compile(std::string_view pattern);

  enum class Outcome { NoMatch, Match, Undecided };

  // Whether the pattern matches somewhere in the text; Undecided when the engine gives up within
  // its limits. Ill-formed UTF-8 in the text is read as U+FFFD.
  Outcome test(std::string_view text) const;

  // The pattern text as compiled.
  const std::string& as_str() const { return pattern_; }

  class Compiled;

 private:
  Regex(std::string pattern, std::shared_ptr<const Compiled> compiled)
      : pattern_(std::move(pattern)), compiled_(std::move(compiled)) {}

  std::string pattern_;
  // Immutable once compiled, so copies of a filter share it, also across threads.
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace kestrano::capture
