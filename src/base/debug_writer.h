// Debug forms of records, tuples and lists for log lines: on one line ("Name { a: 1, b: 2 }",
// "Name(x, y)", "[1, 2]"), or in the alternate form one field or element per line, indented by
// four spaces per level, each followed by a comma. Records without fields print as their name.
//
// The appending forms write straight into one string, with a callback per value that is given the
// writer for the level inside; the forms that return strings are built on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrano::base {

class DebugWriter {
 public:
  explicit DebugWriter(bool pretty, int level = 0) : pretty_(pretty), level_(level) {}
  bool pretty() const { return pretty_; }
  // A writer for the values inside a record or tuple written by this one.
  DebugWriter nested() const { return DebugWriter(pretty_, level_ + 1); }

  // Writes "Name { field: value, ... }" into `out`, one field() at a time.
  class Record {
   public:
    Record(const DebugWriter& writer, std::string& out, std::string_view name)
        : pretty_(writer.pretty_), level_(writer.level_), out_(out) {
      out_ += name;
    }
    // `write_value(const DebugWriter&)` appends the field's value to the same string.
    template <class WriteValue>
    Record& field(std::string_view name, WriteValue&& write_value) {
      if (pretty_) {
        if (empty_)
          out_ += " {\n";
        append_indent(out_, level_ + 1);
      } else {
        out_ += empty_ ? " { " : ", ";
      }
      out_ += name;
      out_ += ": ";
      write_value(DebugWriter(pretty_, pretty_ ? level_ + 1 : level_));
      if (pretty_)
        out_ += ",\n";
      empty_ = false;
      return *this;
    }
    void finish() {
      if (empty_)
        return;
      if (pretty_) {
        append_indent(out_, level_);
        out_ += '}';
      } else {
        out_ += " }";
      }
    }

   private:
    bool pretty_;
    int level_;
    std::string& out_;
    bool empty_ = true;
  };

  // Writes `open` element, element, ... `close` into `out`; `write_element(element, const
  // DebugWriter&)` appends one element.
  template <class Range, class WriteElement>
  void append_sequence(std::string& out, char open, char close, const Range& range,
                       WriteElement&& write_element) const {
    out += open;
    bool first = true;
    const DebugWriter inner = pretty_ ? nested() : *this;
    for (const auto& element : range) {
      if (pretty_) {
        if (first)
          out += '\n';
        append_indent(out, level_ + 1);
        write_element(element, inner);
        out += ",\n";
      } else {
        if (!first)
          out += ", ";
        write_element(element, inner);
      }
      first = false;
    }
    if (pretty_ && !first)
      append_indent(out, level_);
    out += close;
  }

  // Writes "Name(value)" into `out`; `write_value(const DebugWriter&)` appends the value.
  template <class WriteValue>
  void append_tuple(std::string& out, std::string_view name, WriteValue&& write_value) const {
    out += name;
    const int one[1] = {0};
    append_sequence(out, '(', ')', one, [&](int, const DebugWriter& inner) { write_value(inner); });
  }

  // The same forms, of values already written by the writer returned by nested().
  std::string record(std::string_view name,
                     const std::vector<std::pair<std::string_view, std::string>>& fields) const;
  std::string tuple(std::string_view name, const std::vector<std::string>& items) const;
  std::string list(const std::vector<std::string>& items) const;
  // None, or Some(value).
  std::string optional(const std::optional<std::string>& formatted) const;

 private:
  static void append_indent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 4, ' ');
  }

  bool pretty_;
  int level_;
};

}  // namespace kestrano::base
