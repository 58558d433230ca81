/*
 * Implements the byte sinks' write loops and the five item writers. write_all keeps calling the
 * virtual write until every byte is taken, and write_pieces chains write_all. SeparatedSink puts a
 * list's owed blank before an item's first non-empty write and marks the list as having written
 * something. Every item writer goes through write_all or write_pieces, so it works the same on a
 * plain sink or on the sink of one list item.
 */
#include "sexpr/writer.h"

#include <charconv>

#include "base/fatal.h"

namespace kestrano::sexpr {

using base::unexpected;

// Only the first non-empty buffer is offered, so the count can be smaller than the total; the
// caller must call again for the rest.
base::Result<std::size_t, IoError> ByteSink::write_vectored(
    std::span<const std::span<const std::uint8_t>> buffers) {
  for (const auto& buffer : buffers) {
    if (!buffer.empty())
      return write(buffer);
  }
  return std::size_t{0};
}

IoResult ByteSink::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto written = write(bytes);
    if (!written) {
      if (written.error().kind == IoError::Kind::Interrupted)
        continue;
      return unexpected(std::move(written).error());
    }
    // A sink that takes nothing of a non-empty rest would make this loop spin forever, so it
    // becomes a WriteZero error.
    if (*written == 0) {
      return unexpected(IoError{IoError::Kind::WriteZero, std::string(kFailedToWriteWholeBuffer)});
    }
    bytes = bytes.subspan(*written);
  }
  return {};
}

IoResult ByteSink::write_pieces(std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) {
    if (auto result = write_all(piece); !result)
      return result;
  }
  return {};
}

base::Result<std::size_t, IoError> SeparatedSink::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty())
    return std::size_t{0};
  // pending_ is cleared once the blank is out, so an item owes at most one blank; an item that
  // only writes empty spans never triggers it.
  if (pending_) {
    if (auto blank = list_.out_.write_all(" "); !blank)
      return unexpected(std::move(blank).error());
    pending_ = false;
  }
  // This is what makes the next item_sink owe a separator; an empty write returns above and never
  // sets it.
  list_.wrote_any_ = true;
  return list_.out_.write(bytes);
}

IoResult write_word(ByteSink& out, std::string_view word) {
  return out.write_all(word);
}

IoResult write_integer(ByteSink& out, std::int64_t value) {
  // Twenty characters fit the longest int64, -9223372036854775808, so to_chars cannot run out of
  // room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return out.write_pieces({std::string_view(digits, static_cast<std::size_t>(end - digits))});
}

IoResult write_quoted(ByteSink& out, std::string_view text) {
  if (auto opened = out.write_all("\""); !opened)
    return opened;
  // Runs without a quote or backslash go out whole; each of those two gets a backslash before it.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '"' && c != '\\')
      continue;
    // For a"b the run "a" goes out, then \" and finally b and the closing quote, giving "a\"b".
    const char escaped[2] = {'\\', c};
    if (auto written = out.write_pieces({text.substr(run, i - run), std::string_view(escaped, 2)});
        !written) {
      return written;
    }
    run = i + 1;
  }
  return out.write_pieces({text.substr(run), "\""});
}

IoResult write_blob(ByteSink& out, std::span<const std::uint8_t> bytes) {
  if (bytes.empty())
    base::fatal("Attempting to format an empty blob!");
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, bytes.size()).ptr;
  // A blob is its decimal length, '#', the raw bytes, '#': three bytes abc become 3#abc#.
  if (auto head =
          out.write_pieces({std::string_view(digits, static_cast<std::size_t>(end - digits)), "#"});
      !head) {
    return head;
  }
  if (auto body = out.write_all(bytes); !body)
    return body;
  return out.write_all("#");
}

IoResult write_words(ByteSink& out, std::string_view first, std::string_view second) {
  // The inner state writes to `out` without brackets; the first word owes no blank, so inside a
  // list only the outer item sink's blank comes before it.
  ListState list(out);
  list.word(first).word(second);
  return list.status();
}

}  // namespace kestrano::sexpr
