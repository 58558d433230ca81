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
  return end;
}

std::string cut_note(std::size_t cut) {
  return "... (" + std::to_string(cut) + " bytes cut)";
}

}  // namespace kestrano::base
