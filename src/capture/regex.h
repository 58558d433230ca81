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
// milliseconds): a test that needs more is undecided rather than left to run for minutes. A list
// of alternatives longer than one compiled pattern holds is compiled in parts (compile_any).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrano::capture {

class Regex {
 public:
  // The error is the engine's own message.
  static base::Result<Regex, std::string> compile(std::string_view pattern);

  // The pattern "^(" + the alternatives joined by "|" + ")$" (no alternatives: the one empty
  // one), each alternative a pattern without a "|" or an unclosed group of its own, so that a text
  // matches when the whole of it matches any alternative. However many alternatives there are, it
  // is compiled in parts of the same form, each with a run of them of at most kPartBytes of pattern
  // text (or one longer alternative alone), and a text matches when any part does. The error is
  // the engine's message for the first part that it refuses.
  static base::Result<Regex, std::string> compile_any(const std::vector<std::string>& alternatives);

  // A part's pattern text: PCRE2 compiles a byte of pattern text into at most 3 code units (an
  // empty alternative, "|", is a branch and its link), so a part stays well within the 64 K code
  // units of a compiled pattern.
  static constexpr std::size_t kPartBytes = 16 * 1024;

  enum class Outcome { NoMatch, Match, Undecided };

  // Whether the pattern matches somewhere in the text; Undecided when the engine gives up within
  // its limits (in every part that it could not rule out). Ill-formed UTF-8 in the text is read as
  // U+FFFD.
  Outcome test(std::string_view text) const;

  // The pattern text, the whole of it however many parts it was compiled in.
  const std::string& as_str() const { return pattern_; }
  // How many patterns the engine compiled for it.
  std::size_t parts() const { return compiled_->size(); }

  class Compiled;

 private:
  using Parts = std::vector<std::unique_ptr<const Compiled>>;
  Regex(std::string pattern, std::shared_ptr<const Parts> compiled)
      : pattern_(std::move(pattern)), compiled_(std::move(compiled)) {}
  static base::Result<std::unique_ptr<const Compiled>, std::string> compile_part(
      std::string_view pattern);

  std::string pattern_;
  // Immutable once compiled, so copies of a filter share them, also across threads.
  std::shared_ptr<const Parts> compiled_;
};

}  // namespace kestrano::capture
