// Debug forms of texts: in double quotes, with '"', '\', \n, \r, \t, \0 escaped, other control
// characters (C0, DEL, C1 U+0080 to U+009F) and the separators U+2028 and U+2029 as \u{..}, and
// bytes that are not UTF-8 as \x{..}.
#pragma once

#include <string>
#include <string_view>

namespace kestrano::base {

std::string debug_quote(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

// The text with control characters (and bytes that are not UTF-8) escaped as above, without quotes
// and with '"' and '\' kept: for outside text in log lines, so that a decoded line feed cannot
// start a forged line.
std::string escape_controls(std::string_view text);

}  // namespace kestrano::base
