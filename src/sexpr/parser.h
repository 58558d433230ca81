// Pull parser over one S-expression message. The parser builds no tree: a handler asks for the next
// item of the current list, and a nested list is read through a child parser that locks its parent
// until the child has read its closing ")". So the items of a message are consumed strictly in the
// order in which they stand.
//
// Everything a parser hands out (texts without escapes, blob bytes, child parsers) borrows the
// message bytes, which must outlive the parsers. A child refers to its parent by address: a parser
// must stay where it is while a child of it is alive.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "sexpr/tokenizer.h"

namespace kestrano::sexpr {

struct SexprItem;

class SexprParser {
 public:
  SexprParser(const SexprParser&) = delete;
  SexprParser& operator=(const SexprParser&) = delete;
  // A moved-from parser is finished: it has no parent and nothing left to read.
  SexprParser(SexprParser&& other) noexcept
      : parent_(other.parent_), rest_(other.rest_), child_active_(other.child_active_) {
    other.parent_ = nullptr;
    other.rest_ = {};
    other.child_active_ = false;
  }
  SexprParser& operator=(SexprParser&& other) noexcept {
    if (this != &other) {
      parent_ = other.parent_;
      rest_ = other.rest_;
      child_active_ = other.child_active_;
      other.parent_ = nullptr;
      other.rest_ = {};
      other.child_active_ = false;
    }
    return *this;
  }

  // The next item of this list. Fails with UnparsedSubExpr while a child is reading a sub-list.
  base::Result<SexprItem, SexprError> next_item();
  // The next item must be a sub-list: its parser, or none when this list has ended.
  base::Result<std::optional<SexprParser>, SexprError> next_subexpr();
  // The next item must be a text.
  base::Result<Text, SexprError> expect_text();
  // Like expect_text, but the end of the list gives none (for optional trailing words).
  base::Result<std::optional<Text>, SexprError> next_text();
  // The next item must be the end of this list.
  base::Result<void, SexprError> expect_end();

  // What is left of the message for this parser, and whether a child holds the lock.
  std::string_view rest() const { return rest_; }
  bool child_active() const { return child_active_; }
  bool has_parent() const { return parent_ != nullptr; }

 private:
  friend base::Result<SexprParser, SexprError> message_parser(std::string_view message);
  friend struct SexprItem;
  SexprParser() = default;  // finished: nothing to read
  SexprParser(SexprParser* parent, std::string_view rest) : parent_(parent), rest_(rest) {}

  SexprParser* parent_ = nullptr;
  std::string_view rest_;
  bool child_active_ = false;
};

// One read of a parser: a sub-list with its parser, a text, a blob's bytes, or the end of the list.
// Only the member of the item's kind is set.
struct SexprItem {
  enum class Kind : std::uint8_t { SubExpr = 0, TextItem = 1, BlobItem = 2, EndOfList = 3 };

  static SexprItem of_sub_expr(SexprParser parser) {
    SexprItem item(Kind::SubExpr);
    item.sub_expr_ = std::move(parser);
    return item;
  }
  static SexprItem of_text(Text text) {
    SexprItem item(Kind::TextItem);
    item.text_ = std::move(text);
    return item;
  }
  static SexprItem of_blob(std::span<const std::uint8_t> bytes) {
    SexprItem item(Kind::BlobItem);
    item.blob_ = bytes;
    return item;
  }
  static SexprItem end_of_list() { return SexprItem(Kind::EndOfList); }

  Kind kind() const { return kind_; }
  SexprParser& sub_expr() { return sub_expr_; }
  const Text& text() const { return text_; }
  Text& text() { return text_; }
  std::span<const std::uint8_t> blob() const { return blob_; }

 private:
  explicit SexprItem(Kind kind) : kind_(kind) {}

  Kind kind_;
  SexprParser sub_expr_;
  Text text_;
  std::span<const std::uint8_t> blob_;
};

// The fixed detail texts of the accessors.
inline constexpr std::string_view kExpectedTextFoundBlob = "Expected text, found sized blob";
inline constexpr std::string_view kExpectedTextFoundSubExpr = "Expected text, found sub-expression";
inline constexpr std::string_view kExpectedTextFoundEnd = "Expected text, found end of expression";
inline constexpr std::string_view kExpectedSubExprFoundText = "Expected sub-expression, found text";
inline constexpr std::string_view kExpectedSubExprFoundBlob =
    "Expected sub-expression, found sized blob";
inline constexpr std::string_view kFoundMoreData = "found more data";

// The parser of a message's top-level list, positioned after its first "(". A message that is
// empty or does not start with "(" is InvalidSExpr; nothing else is examined here.
base::Result<SexprParser, SexprError> message_parser(std::string_view message);
inline base::Result<SexprParser, SexprError> message_parser(std::span<const std::uint8_t> message) {
  return message_parser(
      std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
}

}  // namespace kestrano::sexpr
