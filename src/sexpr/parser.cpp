/*
 * Implements the entry point of a message and the reads of SexprParser on top of the inline
 * tokenizer. next_item cuts one token off rest_ and turns it into an item. The typed reads go
 * through next_item and turn every other item kind into UnexpectedTokenType with a fixed detail
 * text. A sub-list gets a child parser that starts at the parent's position while the parent is
 * locked; the child's ")" writes the child's position back into the parent and unlocks it, so a
 * parent can only go on once its child has reached its end.
 */
#include "sexpr/parser.h"

#include "sexpr/tokenizer_impl.h"

namespace kestrano::sexpr {

using base::unexpected;

base::Result<SexprParser, SexprError> message_parser(std::string_view message) {
  if (message.empty() || message.front() != '(') {
    return unexpected(SexprError::invalid_sexpr());
  }
  // The top-level parser has no parent, so its closing ")" only ends it, and nothing after that
  // ")" is looked at.
  return SexprParser(nullptr, message.substr(1));
}

base::Result<SexprItem, SexprError> SexprParser::next_item() {
  // While child_active_ is set this fails with UnparsedSubExpr and leaves rest_ as it was.
  auto token = detail::next_token(rest_, child_active_);
  if (!token)
    return unexpected(std::move(token).error());
  switch (token->kind) {
    case TokenKind::TextToken: {
      // Only texts are checked for UTF-8; blob bytes are handed out as they stand.
      auto text = detail::token_text_to_str(std::move(token->content));
      if (!text)
        return unexpected(std::move(text).error());
      return SexprItem::of_text(std::move(*text));
    }
    case TokenKind::BlobToken: {
      const std::string_view bytes = token->content.view();
      return SexprItem::of_blob(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    case TokenKind::OpenToken:
      // This parser is locked until the child reads its ")" and hands the position back.
      child_active_ = true;
      // The parent's rest_ still points just past the "(" and only moves when the child returns
      // its position.
      return SexprItem::of_sub_expr(SexprParser(this, rest_));
    case TokenKind::CloseToken:
      if (parent_) {
        parent_->rest_ = rest_;
        parent_->child_active_ = false;
        parent_ = nullptr;
      }
      // After the ")" a further read finds nothing, gets EndToken and fails below.
      rest_ = {};
      return SexprItem::end_of_list();
    case TokenKind::EndToken:
      break;
  }
  // EndToken means the bytes ran out before this list's ")", or a read came after the list had
  // ended; the detail text is empty.
  return unexpected(SexprError::unexpected_eof(""));
}

base::Result<std::optional<SexprParser>, SexprError> SexprParser::next_subexpr() {
  auto item = next_item();
  if (!item)
    return unexpected(std::move(item).error());
  switch (item->kind()) {
    case SexprItem::Kind::SubExpr:
      // Moving the child keeps its parent pointer, so it still unlocks this parser when it ends.
      return std::optional<SexprParser>(std::move(item->sub_expr()));
    case SexprItem::Kind::EndOfList:
      return std::optional<SexprParser>();
    case SexprItem::Kind::TextItem:
      return unexpected(SexprError::unexpected_token_type(kExpectedSubExprFoundText));
    case SexprItem::Kind::BlobItem:
      break;
  }
  return unexpected(SexprError::unexpected_token_type(kExpectedSubExprFoundBlob));
}

base::Result<std::optional<Text>, SexprError> SexprParser::next_text() {
  auto item = next_item();
  if (!item)
    return unexpected(std::move(item).error());
  switch (item->kind()) {
    case SexprItem::Kind::TextItem:
      return std::optional<Text>(std::move(item->text()));
    case SexprItem::Kind::EndOfList:
      return std::optional<Text>();
    case SexprItem::Kind::SubExpr:
      // The refused child is dropped unread, so this parser stays locked.
      return unexpected(SexprError::unexpected_token_type(kExpectedTextFoundSubExpr));
    case SexprItem::Kind::BlobItem:
      break;
  }
  return unexpected(SexprError::unexpected_token_type(kExpectedTextFoundBlob));
}

base::Result<Text, SexprError> SexprParser::expect_text() {
  auto text = next_text();
  if (!text)
    return unexpected(std::move(text).error());
  if (!text->has_value()) {
    return unexpected(SexprError::unexpected_token_type(kExpectedTextFoundEnd));
  }
  return std::move(**text);
}

base::Result<void, SexprError> SexprParser::expect_end() {
  auto item = next_item();
  if (!item)
    return unexpected(std::move(item).error());
  if (item->kind() != SexprItem::Kind::EndOfList) {
    // A sub-list found here is dropped unread as well, which leaves this parser locked.
    return unexpected(SexprError::unexpected_eof(kFoundMoreData));
  }
  return {};
}

}  // namespace kestrano::sexpr
