// Writer of the S-expression text sent to the legacy session server. Five kinds of item (word,
// integer, quoted string, blob, list) and one separation rule: inside a list exactly one blank
// stands between two items that both wrote something, and nothing stands after "(", before ")",
// or around an item that wrote nothing. The output is exactly what the tokenizer reads back.
//
//   BufferSink out;
//   auto written = write_list(out, [&](ListState& list) {
//     list.words("err", "ctl");
//     list.quoted("Invalid Window ID");
//   });                                          // (err ctl "Invalid Window ID")
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"

namespace kestrano::sexpr {

// An error of a byte sink.
struct IoError {
  enum class Kind : std::uint8_t {
    Interrupted,  // the write may be retried
    WriteZero,    // the sink took no bytes of a non-empty rest
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;

  friend bool operator==(const IoError&, const IoError&) = default;
};

using IoResult = base::Result<void, IoError>;

inline constexpr std::string_view kFailedToWriteWholeBuffer = "failed to write whole buffer";

// A byte sink: the output of the writer.
class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Writes some of the bytes and returns how many it took.
  virtual base::Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) = 0;
  virtual IoResult flush() = 0;
  // Writes the first non-empty buffer (nothing when all are empty).
  virtual base::Result<std::size_t, IoError> write_vectored(
      std::span<const std::span<const std::uint8_t>> buffers);

  // Calls write until every byte is taken; an interrupted write is retried.
  IoResult write_all(std::span<const std::uint8_t> bytes);
  IoResult write_all(std::string_view text) {
    return write_all(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // A formatted write: each piece through write_all in turn; empty pieces write nothing.
  IoResult write_pieces(std::initializer_list<std::string_view> pieces);
};

// A growable in-memory buffer; writes into it never fail.
class BufferSink final : public ByteSink {
 public:
  base::Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult flush() override { return {}; }

  const std::vector<std::uint8_t>& bytes() const { return buffer_; }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
  }
  std::vector<std::uint8_t> take() { return std::move(buffer_); }

 private:
  std::vector<std::uint8_t> buffer_;
};

class SeparatedSink;

// Items, each written to the sink of one item of a list (or to any sink).
IoResult write_word(ByteSink& out, std::string_view word);  // unchecked: fixed protocol words only
IoResult write_integer(ByteSink& out, std::int64_t value);
IoResult write_quoted(ByteSink& out, std::string_view text);
// An empty blob is a broken invariant: the syntax has no empty blob, and the process ends.
IoResult write_blob(ByteSink& out, std::span<const std::uint8_t> bytes);
// Two words as consecutive items, without brackets (a message head such as "ok ctl").
IoResult write_words(ByteSink& out, std::string_view first, std::string_view second);

// The state of one list being written. Items are added in order, each through its own
// SeparatedSink. The helpers remember the first error; later items are then skipped, and
// write_list returns that error.
class ListState {
 public:
  explicit ListState(ByteSink& out) : out_(out) {}
  ListState(const ListState&) = delete;
  ListState& operator=(const ListState&) = delete;

  // The sink of the next item: it owes a separator when an earlier item wrote something.
  SeparatedSink item_sink();
  bool wrote_any() const { return wrote_any_; }

  // Writes one item with `write(ByteSink&) -> IoResult`.
  template <class Write>
  ListState& item(Write&& write);
  ListState& word(std::string_view text) {
    return item([&](ByteSink& s) { return write_word(s, text); });
  }
  ListState& integer(std::int64_t value) {
    return item([&](ByteSink& s) { return write_integer(s, value); });
  }
  ListState& quoted(std::string_view text) {
    return item([&](ByteSink& s) { return write_quoted(s, text); });
  }
  ListState& blob(std::span<const std::uint8_t> bytes) {
    return item([&](ByteSink& s) { return write_blob(s, bytes); });
  }
  ListState& words(std::string_view first, std::string_view second) {
    return item([&](ByteSink& s) { return write_words(s, first, second); });
  }
  // A nested list; `body(ListState&)` writes its items.
  template <class Body>
  ListState& list(Body&& body);

  // The first error of the helpers, if any.
  const std::optional<IoError>& error() const { return error_; }
  IoResult status() const {
    if (error_)
      return base::unexpected(*error_);
    return {};
  }

 private:
  friend class SeparatedSink;
  ByteSink& out_;
  bool wrote_any_ = false;
  std::optional<IoError> error_;
};

// The sink of one item of a list: writes the owed separator before the item's first byte.
class SeparatedSink final : public ByteSink {
 public:
  SeparatedSink(ListState& list, bool pending) : list_(list), pending_(pending) {}

  base::Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override;
  IoResult flush() override { return list_.out_.flush(); }

 private:
  ListState& list_;
  bool pending_;
};

inline SeparatedSink ListState::item_sink() {
  return SeparatedSink(*this, wrote_any_);
}

// A list: "(", the items that `body(ListState&)` writes, ")". The brackets go to `out` with its own
// write_all, so a list that is an item of an outer list gets its separator before its "(". The body
// may return void or an IoResult.
template <class Body>
IoResult write_list(ByteSink& out, Body&& body) {
  if (auto opened = out.write_all("("); !opened)
    return opened;
  ListState list(out);
  if constexpr (std::is_void_v<std::invoke_result_t<Body&, ListState&>>) {
    body(list);
  } else {
    if (auto result = body(list); !result && !list.error())
      return result;
  }
  if (list.error())
    return base::unexpected(*list.error());
  return out.write_all(")");
}

template <class Write>
ListState& ListState::item(Write&& write) {
  if (error_)
    return *this;
  SeparatedSink sink = item_sink();
  if (auto result = write(static_cast<ByteSink&>(sink)); !result)
    error_ = std::move(result).error();
  return *this;
}

template <class Body>
ListState& ListState::list(Body&& body) {
  return item([&](ByteSink& s) { return write_list(s, body); });
}

}  // namespace kestrano::sexpr
