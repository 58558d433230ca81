/*
 * Turns comma-separated wildcard lists into regular expressions and judges window titles with
 * them. wildcard_alternatives translates each entry of a list into one alternative.
 * compile_wildcards compiles those alternatives as a whole-title match. create_application_filter
 * builds the block and allow lists and reports any compile failure as kFilterRegexError.
 * ApplicationFilter::match stores each title's verdict in state created only when a list exists;
 * classify, allows and block_listed add the empty-title rule on top.
 */
#include "capture/title_filter.h"

#include <atomic>
#include <utility>

#include "base/debug_text.h"
#include "base/log.h"
#include "base/utf.h"

namespace kestrano::capture {

void append_escaped(std::string& out, std::string_view character) {
  constexpr std::string_view kMeta = "#$&()*+-.?[\\]^{|}~";
  // Only a single byte can be a metacharacter; a multi-byte UTF-8 character is appended unchanged.
  if (character.size() == 1 && kMeta.find(character[0]) != std::string_view::npos) {
    out.push_back('\\');
  }
  out.append(character);
}

std::optional<std::vector<std::string>> wildcard_alternatives(std::string_view list_text) {
  // An empty list means no list at all, not a pattern that matches the empty title.
  if (list_text.empty())
    return std::nullopt;
  // Starting with one empty alternative means that "a,," gives ["a", "", ""], and an empty
  // alternative matches only an empty title. As another example, "a*,b?" gives ["a.*", "b."].
  std::vector<std::string> alternatives(1);
  bool escaped = false;
  std::size_t pos = 0;
  while (pos < list_text.size()) {
    std::string& out = alternatives.back();
    const std::size_t start = pos;
    const base::Utf8CodePoint read = base::decode_utf8(list_text, pos);
    pos += read.length;
    if (!read.valid) {
      // Not UTF-8: the bytes are kept as they are, so that compiling fails instead of the pattern
      // silently changing.
      out.append(list_text.substr(start, pos - start));
      escaped = false;
      continue;
    }
    switch (read.code_point) {
      case U'*':
        out.append(escaped ? "\\*" : ".*");
        break;
      case U'?':
        out.append(escaped ? "\\?" : ".");
        break;
      // An unescaped comma starts the next alternative; "a\,b" stays one alternative, "a,b".
      case U',':
        if (escaped)
          out.push_back(',');
        else
          alternatives.emplace_back();
        break;
      case U'\\':
        if (!escaped) {
          escaped = true;
          // `continue` skips the reset below, so the flag reaches the next character. A backslash
          // before any other character is dropped, and one at the list's end stands for nothing.
          continue;
        }
        out.append("\\\\");
        break;
      default:
        append_escaped(out, list_text.substr(start, pos - start));
        break;
    }
    escaped = false;
  }
  return alternatives;
}

namespace legacy {

// Joins the alternatives into one anchored pattern: "a*,b?" becomes "^(a.*|b.)$".
std::optional<std::string> wildcards_to_regex(std::string_view list_text) {
  const auto alternatives = wildcard_alternatives(list_text);
  if (!alternatives)
    return std::nullopt;
  std::string out = "^(";
  for (std::size_t i = 0; i < alternatives->size(); ++i) {
    if (i)
      out += '|';
    out += (*alternatives)[i];
  }
  out.append(")$");
  return out;
}

}  // namespace legacy

// Joins the patterns into one list text and escapes each comma that is not already escaped. For
// example, ["c\", "d"] gives "c,d", because the dangling backslash is removed before the
// separator.
std::string join_wildcard_patterns(const std::vector<std::string>& patterns) {
  std::string out;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i)
      out += ',';
    // Byte by byte: a backslash and a comma are ASCII, never part of a longer UTF-8 character.
    bool escaped = false;
    for (const char c : patterns[i]) {
      if (!escaped && c == ',')
        out += '\\';
      out += c;
      // A backslash escapes the next byte only when it is not itself escaped, so in "\\," the
      // comma is unescaped and gets a backslash.
      escaped = !escaped && c == '\\';
    }
    // A backslash at a pattern's end stands for nothing; before a separator it would escape it.
    if (escaped && i + 1 < patterns.size())
      out.pop_back();
  }
  return out;
}

base::Result<std::optional<Regex>, std::string> compile_wildcards(std::string_view list_text) {
  const auto alternatives = wildcard_alternatives(list_text);
  // A list with no text gives success with no regex.
  if (!alternatives)
    return std::optional<Regex>();
  auto regex = Regex::compile_any(*alternatives);
  if (!regex)
    return base::unexpected(std::move(regex).error());
  return std::optional<Regex>(std::move(regex).value());
}

base::Result<std::optional<Regex>, std::string> wildcards_to_regex(std::string list_text) {
  auto regex = compile_wildcards(list_text);
  if (!regex)
    return base::unexpected(std::string(kFilterRegexError));
  return std::move(regex).value();
}

void log_created_filter(std::string_view target, const ApplicationFilter& filter) {
  // Returning early here avoids escaping the patterns when info logging is off.
  if (!base::log_enabled(base::Level::Info, target))
    return;
  // The patterns hold the lists' characters as they came, line feeds too.
  const auto shown = [](const std::optional<Regex>& regex) {
    return regex ? base::escape_controls(regex->as_str()) : std::string("<none>");
  };
  base::log_info(target, "Created regex filter that blocks '", shown(filter.blocklist()),
                 "' and allows '", shown(filter.allowlist()), "'");
}

base::Result<ApplicationFilter, std::string> create_application_filter(std::string block_text,
                                                                       std::string allow_text) {
  auto block = wildcards_to_regex(std::move(block_text));
  if (!block)
    return base::unexpected(std::move(block).error());
  auto allow = wildcards_to_regex(std::move(allow_text));
  if (!allow)
    return base::unexpected(std::move(allow).error());
  ApplicationFilter filter(std::move(block).value(), std::move(allow).value());
  log_created_filter(kTextUtilsLogTarget, filter);
  return filter;
}

struct ApplicationFilter::Decided {
  TitleVerdicts verdicts;
  std::atomic_flag undecided_logged;
};

ApplicationFilter::ApplicationFilter(std::optional<Regex> blocklist, std::optional<Regex> allowlist)
    : blocklist_(std::move(blocklist)), allowlist_(std::move(allowlist)) {
  // Without this state, match allows every title and stores nothing.
  if (has_lists())
    decided_ = std::make_shared<Decided>();
}

TitleMatch ApplicationFilter::match(std::string_view title) const {
  if (!decided_)
    return TitleMatch::Allowed;
  // A title seen before is answered from its stored verdict, without testing again.
  if (const auto known = decided_->verdicts.find(title))
    return *known;
  // An undecided test counts against the title either way.
  bool undecided = false;
  const auto test = [&](const Regex& list) {
    const Regex::Outcome outcome = list.test(title);
    undecided = undecided || outcome == Regex::Outcome::Undecided;
    return outcome;
  };
  TitleMatch match = TitleMatch::Allowed;
  // The block list goes first: a title it matches or cannot decide is BlockListed, and the allow
  // list is not tested. Otherwise a title that the allow list does not definitely match is
  // NotAllowListed.
  if (blocklist_ && test(*blocklist_) != Regex::Outcome::NoMatch)
    match = TitleMatch::BlockListed;
  else if (allowlist_ && test(*allowlist_) != Regex::Outcome::Match)
    match = TitleMatch::NotAllowListed;
  // test_and_set makes the warning appear at most once for all copies sharing this state.
  if (undecided && !decided_->undecided_logged.test_and_set()) {
    base::log_warn(kTextUtilsLogTarget,
                   "A window title could not be tested within the limits of the expression "
                   "engine; windows with such titles stay hidden");
  }
  // Undecided verdicts are stored too, so such a title is not tested again.
  decided_->verdicts.remember(title, match);
  return match;
}

FilterVerdict ApplicationFilter::classify(std::string_view title) const {
  // An empty title is never tested; block_listed likewise answers false for it.
  if (title.empty())
    return FilterVerdict::NoTitle;
  return match(title) == TitleMatch::Allowed ? FilterVerdict::Allowed : FilterVerdict::Blocked;
}

bool ApplicationFilter::allows(std::string_view title) const {
  return classify(title) == FilterVerdict::Allowed;
}

bool ApplicationFilter::block_listed(std::string_view title) const {
  return !title.empty() && match(title) == TitleMatch::BlockListed;
}

}  // namespace kestrano::capture
