#include "base/debug_text.h"

#include <cstddef>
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
          // C1 controls (U+0080 to U+009F) and the line and paragraph separators (U+2028,
          // U+2029) break lines or steer terminals like the C0 controls do.
          if (length == 2 && c == 0xC2 && s[i + 1] < 0xA0) {
            append_hex(out, "\\u{%x}", s[i + 1]);
            i += length;
            continue;
          }
          if (length == 3 && c == 0xE2 && s[i + 1] == 0x80 &&
              (s[i + 2] == 0xA8 || s[i + 2] == 0xA9)) {
            append_hex(out, "\\u{%x}", 0x2000u + (s[i + 2] - 0x80u));
            i += length;
            continue;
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

namespace {
std::string indent(int level) {
  return std::string(static_cast<std::size_t>(level) * 4, ' ');
}
}  // namespace

std::string DebugWriter::record(
    std::string_view name,
    const std::vector<std::pair<std::string_view, std::string>>& fields) const {
  std::string out(name);
  if (fields.empty())
    return out;
  if (!pretty_) {
    out += " { ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i)
        out += ", ";
      out += fields[i].first;
      out += ": ";
      out += fields[i].second;
    }
    out += " }";
    return out;
  }
  out += " {\n";
  for (const auto& [field, value] : fields) {
    out += indent(level_ + 1);
    out += field;
    out += ": ";
    out += value;
    out += ",\n";
  }
  out += indent(level_);
  out += '}';
  return out;
}

std::string DebugWriter::tuple(std::string_view name, const std::vector<std::string>& items) const {
  std::string out(name);
  if (!pretty_) {
    out += '(';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i)
        out += ", ";
      out += items[i];
    }
    out += ')';
    return out;
  }
  out += "(\n";
  for (const auto& item : items) {
    out += indent(level_ + 1);
    out += item;
    out += ",\n";
  }
  out += indent(level_);
  out += ')';
  return out;
}

std::string DebugWriter::optional(const std::optional<std::string>& formatted) const {
  if (!formatted)
    return "None";
  return tuple("Some", {*formatted});
}

}  // namespace kestrano::base
