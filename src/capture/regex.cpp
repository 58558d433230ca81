// PCRE2 in UTF and UCP mode, dot-all, "$" only at the very end, the line feed as the only newline.
//
// A test runs PCRE2's backtracking matcher, JIT-compiled where PCRE2 can: a 500-entry list (a
// third of it stars on both sides) tests a 255-character title in about a tenth of a millisecond,
// 2,000 such entries a title of 4,000 characters in some tens of milliseconds. PCRE2's DFA
// matcher, which never backtracks, is no help here: it keeps every alternative's states at once,
// and took about 90 milliseconds for the 500 entries and 20 seconds for the 2,000. What
// backtracking cannot finish within the match limit (many stars in one pattern against a long
// title of the repeated letters, or thousands of entries against a title of tens of thousands of
// characters) is left undecided.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "capture/regex.h"

#include <pcre2.h>

#include <memory>

#include "base/fatal.h"
#include "base/log.h"
#include "base/utf.h"

namespace kestrano::capture {

namespace {

std::string error_text(int code) {
  PCRE2_UCHAR message[256] = {};
  pcre2_get_error_message(code, message, sizeof message);
  return reinterpret_cast<const char*>(message);
}

// The errors of a test that the matcher gave up within its limits.
bool gave_up(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
         rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
         rc == PCRE2_ERROR_NOMEMORY;
}

struct MatchData {
  pcre2_match_data* data;
  MatchData() : data(pcre2_match_data_create(1, nullptr)) {
    if (data == nullptr)
      base::fatal("Bug: cannot allocate PCRE2 match data");
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

}  // namespace

class Regex::Compiled {
 public:
  explicit Compiled(pcre2_code* code) : code_(code) {
    // Without JIT (no executable memory, say) pcre2_match interprets the same code.
    (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~Compiled() { pcre2_code_free(code_); }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;

  // Match data is per call, so one compiled pattern serves several threads.
  Regex::Outcome test(std::string_view valid_utf8_text) const {
    MatchData match;
    const int rc =
        pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(valid_utf8_text.data()),
                    valid_utf8_text.size(), 0, PCRE2_NO_UTF_CHECK, match.data, nullptr);
    if (rc >= 0)
      return Regex::Outcome::Match;
    if (rc == PCRE2_ERROR_NOMATCH)
      return Regex::Outcome::NoMatch;
    if (gave_up(rc))
      return Regex::Outcome::Undecided;
    base::fatal(base::cat("Bug: regular-expression test failed: ", error_text(rc)));
  }

 private:
  pcre2_code* code_;
};

base::Result<std::unique_ptr<const Regex::Compiled>, std::string> Regex::compile_part(
    std::string_view pattern) {
  if (base::find_invalid_utf8(pattern))
    return base::unexpected(std::string("pattern is not UTF-8"));
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr)
    base::fatal("Bug: cannot allocate a PCRE2 compile context");
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
      PCRE2_UTF | PCRE2_UCP | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C,
      &error_code, &error_offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr)
    return base::unexpected(base::cat(error_text(error_code), " at offset ", error_offset));
  return std::make_unique<const Compiled>(code);
}

base::Result<Regex, std::string> Regex::compile(std::string_view pattern) {
  auto part = compile_part(pattern);
  if (!part)
    return base::unexpected(std::move(part).error());
  auto parts = std::make_shared<Parts>();
  parts->push_back(std::move(part).value());
  return Regex(std::string(pattern), std::move(parts));
}

base::Result<Regex, std::string> Regex::compile_any(const std::vector<std::string>& alternatives) {
  constexpr std::string_view kOpen = "^(";
  constexpr std::string_view kClose = ")$";
  auto parts = std::make_shared<Parts>();
  // The pattern text as one pattern, for the log and the tests.
  std::string whole(kOpen);
  std::string part(kOpen);
  const auto finish_part = [&]() -> base::Result<void, std::string> {
    part += kClose;
    auto compiled = compile_part(part);
    if (!compiled)
      return base::unexpected(std::move(compiled).error());
    parts->push_back(std::move(compiled).value());
    part.assign(kOpen);
    return {};
  };
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    const std::string& alternative = alternatives[i];
    if (i > 0) {
      whole += '|';
      // A part holds at least one alternative; the next one goes into a part of its own when it
      // would take this one beyond the bound.
      if (part.size() + 1 + alternative.size() + kClose.size() > kPartBytes) {
        if (auto done = finish_part(); !done)
          return base::unexpected(std::move(done).error());
      } else {
        part += '|';
      }
    }
    whole += alternative;
    part += alternative;
  }
  whole += kClose;
  if (auto done = finish_part(); !done)
    return base::unexpected(std::move(done).error());
  return Regex(std::move(whole), std::move(parts));
}

Regex::Outcome Regex::test(std::string_view text) const {
  std::string lossy;
  if (base::find_invalid_utf8(text)) {
    lossy = base::utf8_lossy(text);
    text = lossy;
  }
  // A part that the engine gives up on may still be outweighed by one that matches.
  Outcome outcome = Outcome::NoMatch;
  for (const auto& part : *compiled_) {
    switch (part->test(text)) {
      case Outcome::Match:
        return Outcome::Match;
      case Outcome::Undecided:
        outcome = Outcome::Undecided;
        break;
      case Outcome::NoMatch:
        break;
    }
  }
  return outcome;
}

}  // namespace kestrano::capture
