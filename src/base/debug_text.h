// Debug forms of texts: in double quotes, with '"', '\', \n, \r, \t, \0 escaped, other control
// characters (C0, DEL, C1 U+0080 to U+009F) and the separators U+2028 and U+2029 as \u{..}, and
// bytes that are not UTF-8 as \x{..}.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrano::base {

std::string debug_quote(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

// How much of one outside text a log line shows: its first bytes up to this bound (a peer's
// identity, an error text or a window title are far shorter), then how much was cut.
inline constexpr std::size_t kLogTextLimit = 4096;

// The text with control characters (and bytes that are not UTF-8) escaped as above, without quotes
// and with '"' and '\' kept: for outside text in log lines, so that a decoded line feed cannot
// start a forged line. Of a text longer than kLogTextLimit bytes only the first ones are escaped,
// followed by the cut note (cut_note).
std::string escape_controls(std::string_view text);

// The length of the longest start of the text of at most `limit` bytes that ends at a character
// boundary (a cut there splits no UTF-8 sequence; in text that is not UTF-8 it may back off up to
// three bytes) and splits none of the escapes above, so that a cut of escaped text (a log line's
// message) keeps each of them whole: it backs off to the backslash of a "\u{..}", a "\x{..}" or a
// two-character escape that the bound would split, taking the backslashes of a run in pairs from
// its start. (In text that is not escaped such a sequence is kept whole the same way.)
std::size_t cut_length(std::string_view text, std::size_t limit);
// What stands in for the `cut` bytes left out of a text: "... (N bytes cut)".
std::string cut_note(std::size_t cut);

}  // namespace kestrano::base
