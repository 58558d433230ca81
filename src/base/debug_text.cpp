#include "base/debug_text.h"

#include <cstdio>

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
      default:
        if (c < 0x20 || c == 0x7F) {
          append_hex(out, "\\u{%x}", c);
        } else if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          std::size_t length = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
          bool valid = length != 0 && i + length <= n;
          for (std::size_t k = 1; valid && k < length; ++k)
            valid = (s[i + k] & 0xC0) == 0x80;
          if (!valid) {
            append_hex(out, "\\x{%x}", c);
            break;
          }
          out.append(text.substr(i, length));
          i += length;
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
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

}  // namespace kestrano::base
