// The window-title filter: allow and block lists written with wildcards, turned into anchored
// regular expressions, and the verdict for a title.
//
// Wildcard language of a list text: "*" any run of characters (also none, line feeds included),
// "?" exactly one character, "," separates alternatives, a backslash before "*", "?", "," or a
// backslash stands for that character itself, a backslash before anything else is dropped (as is
// one at the very end), every other character stands for itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "capture/regex.h"
#include "capture/title_verdicts.h"

namespace kestrano::capture {

inline constexpr std::string_view kTextUtilsLogTarget = "kestrano_lib::client::text_utils";
inline constexpr std::string_view kFilterRegexError =
    "Could not create Regex for application filter";

// The verdict of the current client's test.
enum class FilterVerdict { NoTitle = 0, Blocked = 1, Allowed = 2 };

// Immutable once built; copies share the compiled expressions and the verdicts decided so far
// (title_verdicts.h), so each title is matched once per filter, whichever copy asks.
class ApplicationFilter {
 public:
  // No lists: every titled window is allowed.
  ApplicationFilter() = default;
  ApplicationFilter(std::optional<Regex> blocklist, std::optional<Regex> allowlist);

  // Absent: no title is blocked by pattern.
  const std::optional<Regex>& blocklist() const { return blocklist_; }
  // Absent: every titled window that is not blocked is allowed.
  const std::optional<Regex>& allowlist() const { return allowlist_; }

  // Current client: empty title NoTitle; block match Blocked; no allow list Allowed; allow match
  // Allowed, else Blocked.
  FilterVerdict classify(std::string_view title) const;
  // Legacy client: yes exactly where classify gives Allowed.
  bool allows(std::string_view title) const;
  // Whether the block list matches the title: a window that must stay hidden wherever it is, even
  // where a mere miss of the allow list does not hide it. An empty title is never block-listed.
  // A title that the engine cannot test within its limits counts as matching the block list and
  // as missing the allow list: its window stays hidden (logged once per filter).
  bool block_listed(std::string_view title) const;
  // Whether the filter has any list at all (a filter without lists shows the whole screen).
  bool has_lists() const { return blocklist_.has_value() || allowlist_.has_value(); }

 private:
  // The verdict for a non-empty title, remembered.
  TitleMatch match(std::string_view title) const;

  std::optional<Regex> blocklist_;
  std::optional<Regex> allowlist_;
  // What the copies share: the verdicts so far. Present when a list is.
  struct Decided;
  std::shared_ptr<Decided> decided_;
};

// The engine's escape of one character (its UTF-8 bytes): a backslash before each of
// # $ & ( ) * + - . ? [ \ ] ^ { | } ~, every other character (also every one beyond ASCII) copied
// whole.
void append_escaped(std::string& out, std::string_view character);

// The alternatives of a list text, each as pattern text (the list text's patterns between its
// unescaped commas): none for an empty text. Never fails; a text that is not UTF-8 gives an
// alternative that the engine refuses to compile.
std::optional<std::vector<std::string>> wildcard_alternatives(std::string_view list_text);

namespace legacy {
// The pattern text of a list text: none for an empty text, else "^(" + the alternatives joined by
// "|" + ")$".
std::optional<std::string> wildcards_to_regex(std::string_view list_text);
}  // namespace legacy

// The compiled list (Regex::compile_any of its alternatives, so that a list of any length compiles
// when each of its patterns does): none for an empty text, the engine's error when it refuses it.
base::Result<std::optional<Regex>, std::string> compile_wildcards(std::string_view list_text);

// The list text of separate patterns (the session features' lists): joined with ",", each
// pattern's commas escaped so that each stays one alternative ("Smith, John*" matches the title
// "Smith, John - file"), and a backslash left over at the end of a pattern that a separator
// follows dropped (it stands for nothing there), so that it does not turn the separator into a
// comma. Where the patterns hold no comma and no such backslash, the text is the plain join.
std::string join_wildcard_patterns(const std::vector<std::string>& patterns);

// Current client: converts and compiles. None for an empty text; the error text
// "Could not create Regex for application filter" when the engine refuses the pattern.
base::Result<std::optional<Regex>, std::string> wildcards_to_regex(std::string list_text);

// Builds the filter from the block text and the allow text (block first; when it fails, the allow
// text is not converted) and logs it (log_created_filter).
base::Result<ApplicationFilter, std::string> create_application_filter(std::string block_text,
                                                                       std::string allow_text);

// The info line of a new filter under `target`: "Created regex filter that blocks '...' and allows
// '...'" with each list's pattern text, escaped and cut as outside text in a log line is (the
// lists are a peer's), or "<none>".
void log_created_filter(std::string_view target, const ApplicationFilter& filter);

}  // namespace kestrano::capture
