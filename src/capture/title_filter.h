// The window-title filter: allow and block lists written with wildcards, turned into anchored
// regular expressions, and the verdict for a title.
//
// Wildcard language of a list text: "*" any run of characters (also none), "?" exactly one
// character, "," separates alternatives, a backslash before "*", "?", "," or a backslash stands for
// that character itself, a backslash before anything else is dropped (as is one at the very end),
// every other character stands for itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "capture/regex.h"

namespace kestrano::capture {

inline constexpr std::string_view kTextUtilsLogTarget = "kestrano_lib::client::text_utils";
inline constexpr std::string_view kFilterRegexError =
    "Could not create Regex for application filter";

// The verdict of the current client's test.
enum class FilterVerdict { NoTitle = 0, Blocked = 1, Allowed = 2 };

// Immutable once built; copies share the compiled expressions.
struct ApplicationFilter {
  // Absent: no title is blocked by pattern.
  std::optional<Regex> blocklist;
  // Absent: every titled window that is not blocked is allowed.
  std::optional<Regex> allowlist;

  // Current client: empty title NoTitle; block match Blocked; no allow list Allowed; allow match
  // Allowed, else Blocked.
  FilterVerdict classify(std::string_view title) const;
  // Legacy client: yes exactly where classify gives Allowed.
  bool allows(std::string_view title) const;
  // Whether the filter has any list at all (a filter without lists shows the whole screen).
  bool has_lists() const { return blocklist.has_value() || allowlist.has_value(); }
};

// The engine's escape of one character (its UTF-8 bytes): a backslash before each of
// # $ & ( ) * + - . ? [ \ ] ^ { | } ~, every other character (also every one beyond ASCII) copied
// whole.
void append_escaped(std::string& out, std::string_view character);

namespace legacy {
// The pattern text of a list text: none for an empty text, else "^(" + alternatives + ")$". Never
// fails; a text that is not UTF-8 gives a pattern that the engine refuses to compile.
std::optional<std::string> wildcards_to_regex(std::string_view list_text);
}  // namespace legacy

// Current client: converts and compiles. None for an empty text; the error text
// "Could not create Regex for application filter" when the engine refuses the pattern.
base::Result<std::optional<Regex>, std::string> wildcards_to_regex(std::string list_text);

// Builds the filter from the block text and the allow text (block first; when it fails, the allow
// text is not converted) and logs "Created regex filter that blocks '...' and allows '...'".
base::Result<ApplicationFilter, std::string> create_application_filter(std::string block_text,
                                                                       std::string allow_text);

}  // namespace kestrano::capture
