// The standard library's wide-character regex (ECMAScript grammar) as the title filter's engine.
//
// Texts and patterns are converted from UTF-8 to UTF-16 units held in wide characters (also where
// wchar_t has 32 bits, so that every build matches the same units). ECMAScript's "." differs from
// the common semantics in two ways, so every "." outside a bracket expression is rewritten before
// compiling:
// - it does not match a carriage return (only the line feed must be excluded);
// - it matches one UTF-16 unit, so a character outside the Basic Multilingual
//   Plane (a surrogate pair) would count as two. The rewrite matches a whole pair or one unit that
//   is no surrogate; texts are well-formed after conversion, so "." is one code point again.
// What stays different: a literal character outside the BMP in a pattern is two units,
// so a quantifier or a bracket expression applied to it acts on its units. The title-filter
// patterns never put one there (their only quantifier follows a ".", and brackets are always
// escaped). Matching runs in the library's polynomial (breadth-first) mode.
// The library's compiler recurses once per term of a sequence and more deeply per group, on the
// caller's stack: a pattern from outside (the session features' lists) could overflow it, which on
// Windows ends the process. Patterns beyond a length and a group depth are refused instead, as the
// other engine refuses patterns too large for it. The bounds are well below what the Windows
// build's main thread survives (measured under Wine: 12000 literals, groups nested 2000 deep).
// g++ 12 reports false "may be used uninitialized" warnings inside libstdc++'s regex compiler when
// optimising with sanitizers; they concern the library's own state objects.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <algorithm>
#include <regex>
#include <string>

#include "base/fatal.h"
#include "base/log.h"
#include "base/utf.h"
#include "capture/regex.h"

namespace kestrano::capture::regex_engines {
namespace {

constexpr std::size_t kMaxPatternUnits = 8192;
constexpr int kMaxGroupDepth = 256;

constexpr std::wstring_view kAnyButLineFeed =
    L"(?:[\\uD800-\\uDBFF][\\uDC00-\\uDFFF]|[^\\n\\uD800-\\uDFFF])";

// UTF-16 units in wide characters on every platform, so that the Linux build sees the same units
// as Windows does.
std::wstring to_wide(std::string_view text) {
  return base::utf8_to_utf16<wchar_t>(text);
}

// Rewrites every "." that is neither escaped nor inside a bracket expression; counts in `depth`
// the deepest nesting of groups.
std::wstring rewrite_dots(const std::wstring& pattern, int& depth) {
  std::wstring out;
  out.reserve(pattern.size());
  bool in_class = false;
  int open = 0;
  depth = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t c = pattern[i];
    if (!in_class && c == L'(') {
      depth = std::max(depth, ++open);
    } else if (!in_class && c == L')') {
      --open;
    }
    if (c == L'\\' && i + 1 < pattern.size()) {
      out.push_back(c);
      out.push_back(pattern[++i]);
    } else if (in_class) {
      out.push_back(c);
      if (c == L']')
        in_class = false;
    } else if (c == L'[') {
      out.push_back(c);
      in_class = true;
      // A "]" or "^]" right after the opening bracket belongs to the class.
      if (i + 1 < pattern.size() && pattern[i + 1] == L'^')
        out.push_back(pattern[++i]);
      if (i + 1 < pattern.size() && pattern[i + 1] == L']')
        out.push_back(pattern[++i]);
    } else if (c == L'.') {
      out.append(kAnyButLineFeed);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

class StdWideRegex final : public Regex::Compiled {
 public:
  explicit StdWideRegex(std::wregex regex) : regex_(std::move(regex)) {}

  bool is_match(std::string_view text) const override {
    const std::wstring wide = to_wide(text);
    try {
      return std::regex_search(wide, regex_);
    } catch (const std::regex_error& error) {
      base::fatal(base::cat("Bug: regular-expression test failed: ", error.what()));
    }
  }

 private:
  std::wregex regex_;
};

}  // namespace

base::Result<std::shared_ptr<const Regex::Compiled>, std::string> compile_std_wide(
    std::string_view pattern) {
  const std::wstring wide = to_wide(pattern);
  if (wide.size() > kMaxPatternUnits)
    return base::unexpected(std::string("pattern too long for the expression engine"));
  int depth = 0;
  std::wstring rewritten = rewrite_dots(wide, depth);
  if (depth > kMaxGroupDepth)
    return base::unexpected(std::string("groups nested too deeply for the expression engine"));
  try {
    std::wregex regex(rewritten,
                      std::regex_constants::ECMAScript | std::regex_constants::__polynomial);
    return std::shared_ptr<const Regex::Compiled>(std::make_shared<StdWideRegex>(std::move(regex)));
  } catch (const std::regex_error& error) {
    return base::unexpected(std::string(error.what()));
  }
}

}  // namespace kestrano::capture::regex_engines
