#include "base/debug_text.h"

#include <cstddef>
#include <cstdio>
#include <string>

#include "base/utf.h"

namespace kestrano::base {

namespace {

void append_hex(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

void append_escaped(std::string& out, std::string_view text, bool quotes) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    switch (c) {
      case '"':
        out += quotes ? "\\\"" : "\"";
        break;
      case '\\':
        out += quotes ? "\\\\" : "\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default: {
        if (c < 0x80 && c >= 0x20 && c != 0x7F) {
          out += static_cast<char>(c);
          break;
        }
        const Utf8CodePoint read = decode_utf8(text, i);
        if (!read.valid) {
          for (std::size_t k = 0; k < read.length; ++k)
            append_hex(out, "\\x{%x}", s[i + k]);
        } else if (read.code_point < 0x20 || (read.code_point >= 0x7F && read.code_point <= 0x9F) ||
                   read.code_point == 0x2028 || read.code_point == 0x2029) {
          // C0 and C1 controls, DEL, and the line and paragraph separators break lines or steer
          // terminals.
          append_hex(out, "\\u{%x}", static_cast<unsigned>(read.code_point));
        } else {
          out.append(text.substr(i, read.length));
        }
        i += read.length;
        continue;
      }
    }
    ++i;
  }
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  append_escaped(out, text, true);
  out += '"';
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

std::string escape_controls(std::string_view text) {
  const std::size_t shown = cut_length(text, kLogTextLimit);
  std::string out;
  out.reserve(shown);
  append_escaped(out, text.substr(0, shown), false);
  if (shown < text.size())
    out += cut_note(text.size() - shown);
  return out;
}

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The end of the escape "\u{..}" or "\x{..}" that begins at `at`, or 0 when none begins there.
std::size_t braced_escape_end(std::string_view text, std::size_t at) {
  if (at + 3 >= text.size() || (text[at + 1] != 'u' && text[at + 1] != 'x') || text[at + 2] != '{')
    return 0;
  std::size_t end = at + 3;
  while (end < text.size() && end - (at + 3) < 6 && is_hex_digit(text[end]))
    ++end;
  if (end == at + 3 || end >= text.size() || text[end] != '}')
    return 0;
  return end + 1;
}

// Backs a cut at `end` off to the start of an escape that it would split.
std::size_t keep_escapes_whole(std::string_view text, std::size_t end) {
  // A run of backslashes pairs up from its start ("\\\\" is an escaped backslash): an odd run
  // before the cut ends in the first half of a two-character escape.
  std::size_t run = end;
  while (run > 0 && text[run - 1] == '\\')
    --run;
  if ((end - run) % 2 == 1)
    return end - 1;
  // The longest braced escape, "\u{10ffff}", is 10 bytes.
  for (std::size_t back = 1; back < 10 && back <= end; ++back) {
    const std::size_t at = end - back;
    if (text[at] != '\\')
      continue;
    std::size_t before = at;
    while (before > 0 && text[before - 1] == '\\')
      --before;
    if ((at - before) % 2 == 0 && braced_escape_end(text, at) > end)
      return at;
  }
  return end;
}

}  // namespace

std::size_t cut_length(std::string_view text, std::size_t limit) {
  if (text.size() <= limit)
    return text.size();
  std::size_t end = limit;
  // Back over continuation bytes (10xxxxxx) to the start of the character that the bound splits.
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
       ++back)
    --end;
  if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    end = limit;  // no character starts near the bound: not UTF-8, cut at the bound itself
  // An escape is ASCII: backing off to its backslash keeps the cut at a character boundary.
  return keep_escapes_whole(text, end);
}

std::string cut_note(std::size_t cut) {
  return "... (" + std::to_string(cut) + " bytes cut)";
}

}  // namespace kestrano::base
