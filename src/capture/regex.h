// The regular-expression engine behind the title filter: compile a pattern, test a text.
//
// Patterns and texts are UTF-8. Semantics, the same for every engine: case-sensitive, Unicode-aware
// (one "." is one code point), "." matches every character but the line feed, "^" and "$" anchor at
// the start and the very end of the text (no multi-line mode, no match before a final line feed).
// A test searches the pattern anywhere in the text.
//
// Two engines implement it: PCRE2 in UTF mode (the default wherever PCRE2 is available) and the
// standard library's wide-character regex (the Windows build, which has no PCRE2).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrano::capture {

class Regex {
 public:
  enum class Engine { Pcre2, StdWide };

  // Compiles with the default engine; the error is the engine's own message.
  static base::Result<Regex, std::string> compile(std::string_view pattern);
  // Compiles with a chosen engine (tests run the shared cases on each available one).
  static base::Result<Regex, std::string> compile(std::string_view pattern, Engine engine);

  static Engine default_engine();
  static bool engine_available(Engine engine);

  // Whether the pattern matches somewhere in the text. Ill-formed UTF-8 in the text is read as
  // U+FFFD.
  bool is_match(std::string_view text) const;

  // The pattern text as compiled.
  const std::string& as_str() const { return pattern_; }

  class Compiled {
   public:
    virtual ~Compiled() = default;
    virtual bool is_match(std::string_view valid_utf8_text) const = 0;
  };

 private:
  Regex(std::string pattern, std::shared_ptr<const Compiled> compiled)
      : pattern_(std::move(pattern)), compiled_(std::move(compiled)) {}

  std::string pattern_;
  // Immutable once compiled, so copies of a filter share it, also across threads.
  std::shared_ptr<const Compiled> compiled_;
};

namespace regex_engines {
// Each returns the compiled form or the engine's message. The pattern is well-formed UTF-8.
base::Result<std::shared_ptr<const Regex::Compiled>, std::string> compile_pcre2(
    std::string_view pattern);
base::Result<std::shared_ptr<const Regex::Compiled>, std::string> compile_std_wide(
    std::string_view pattern);
}  // namespace regex_engines

}  // namespace kestrano::capture
