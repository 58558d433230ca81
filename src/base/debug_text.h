// Debug forms of texts: in double quotes, with '"', '\', \n, \r, \t, \0 escaped, other control
// characters (C0, DEL, C1 U+0080 to U+009F) and the separators U+2028 and U+2029 as \u{..}, and
// bytes that are not UTF-8 as \x{..}.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrano::base {

std::string debug_quote(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

// The text with control characters (and bytes that are not UTF-8) escaped as above, without quotes
// and with '"' and '\' kept: for outside text in log lines, so that a decoded line feed cannot
// start a forged line.
std::string escape_controls(std::string_view text);

// Writes debug forms of records and tuples: on one line ("Name { a: 1, b: 2 }", "Name(x, y)"), or
// in the alternate form one field per line, indented by four spaces per level.
class DebugWriter {
 public:
  explicit DebugWriter(bool pretty, int level = 0) : pretty_(pretty), level_(level) {}
  bool pretty() const { return pretty_; }
  // A writer for the values inside a record or tuple written by this one.
  DebugWriter nested() const { return DebugWriter(pretty_, level_ + 1); }
  std::string record(std::string_view name,
                     const std::vector<std::pair<std::string_view, std::string>>& fields) const;
  std::string tuple(std::string_view name, const std::vector<std::string>& items) const;
  std::string optional(const std::optional<std::string>& formatted) const;

 private:
  bool pretty_;
  int level_;
};

}  // namespace kestrano::base
