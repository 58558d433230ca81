/*
 * Drives the S-expression parser over short messages and checks both the items it yields and the
 * exact error texts. parser_of makes a parser from a message. text_of flattens a text result into
 * one string, prefixing errors with "error: ", so a single equality check covers either outcome.
 * The tests show that a child from next_subexpr locks its parent until the child reads its closing
 * bracket. They also show that each accessor refuses the wrong item kind with a fixed message,
 * that tokenizer errors pass through unchanged, and that texts and blobs point into the message
 * unless an escape forced a copy.
 */
#include "sexpr/parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kestrano::sexpr {
namespace {

using Kind = SexprError::Kind;

// A refused message is recorded as a non-fatal failure that names the error, so the test itself
// keeps running.
SexprParser parser_of(std::string_view message) {
  auto parser = message_parser(message);
  if (!parser)
    ADD_FAILURE() << "message refused: " << parser.error();
  return std::move(parser).value();
}

// The "error: " prefix keeps an error apart from a text that merely reads like an error message.
std::string text_of(base::Result<Text, SexprError> text) {
  if (!text)
    return "error: " + text.error().to_string();
  return std::move(text).value().str();
}

TEST(MessageParserTest, RefusesWhatDoesNotStartWithABracket) {
  // Each of these fails on its first byte: empty input, a leading space, a bare word, a close
  // bracket, a quote.
  for (std::string_view message : {"", " (a)", "a", "ok ctl", ")", "\"(a)\""}) {
    auto parser = message_parser(message);
    ASSERT_FALSE(parser.has_value()) << message;
    EXPECT_EQ(parser.error().kind(), Kind::InvalidSExpr);
    EXPECT_EQ(parser.error().to_string(), "Invalid S-Expression");
  }
  // Only the first byte is examined when the parser is made.
  EXPECT_TRUE(message_parser("(\\").has_value());
}

TEST(ParserTest, ReadsAReplyMessage) {
  auto p = parser_of("(ok ctl)");
  EXPECT_EQ(text_of(p.expect_text()), "ok");
  EXPECT_EQ(text_of(p.expect_text()), "ctl");
  EXPECT_TRUE(p.expect_end().has_value());
}

// Once expect_end reads the top-level close bracket, rest() is empty even though bytes follow it.
TEST(ParserTest, WhatFollowsTheTopLevelListIsNeverLookedAt) {
  for (std::string_view message : {"(a)(b)", "(a) garbage", "(a)\"", "(a))"}) {
    SCOPED_TRACE(message);
    auto p = parser_of(message);
    EXPECT_EQ(text_of(p.expect_text()), "a");
    EXPECT_TRUE(p.expect_end().has_value());
    EXPECT_TRUE(p.rest().empty());
    // A further read reports end of data with an empty detail, which is why the expected text ends
    // in a comma and a space.
    auto again = p.next_item();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().to_string(), "Unexpected end of data, ");
  }
}

TEST(ParserTest, MessageThatEndsInsideAList) {
  auto p = parser_of("(a b");
  EXPECT_EQ(text_of(p.expect_text()), "a");
  EXPECT_EQ(text_of(p.expect_text()), "b");
  // Running out of input inside the list gives end of data with an empty detail, unlike the
  // quoted-string cases below.
  auto end = p.expect_end();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), SexprError::unexpected_eof(""));

  // Ending inside or right after a quoted string is the tokenizer's "more data expected".
  for (std::string_view message : {"(a \"b", "(a \"b\"", "(a \"b\\"}) {
    auto q = parser_of(message);
    EXPECT_EQ(text_of(q.expect_text()), "a");
    // The word a is read before the unfinished string is reached, so only the second read fails.
    EXPECT_EQ(text_of(q.expect_text()), "error: Unexpected end of data, more data expected");
  }
}

TEST(ParserTest, AChildLocksItsParentUntilItsClosingBracket) {
  auto p = parser_of("(a (b c) d)");
  EXPECT_EQ(text_of(p.expect_text()), "a");
  // The outer result carries errors, and the inner optional is empty when the list has ended, as
  // the "()" case of the accessor table shows. Both layers must be set for a child to exist.
  auto child = p.next_subexpr();
  ASSERT_TRUE(child.has_value() && child->has_value());
  SexprParser& c = **child;
  EXPECT_TRUE(p.child_active());

  // While the child is open, any read of the parent fails with UnparsedSubExpr rather than
  // returning the child's tokens.
  auto locked = p.expect_text();
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().kind(), Kind::UnparsedSubExpr);
  EXPECT_EQ(locked.error().to_string(),
            "Trying to parse an expression while its subexpression is not parsed to the end");

  EXPECT_EQ(text_of(c.expect_text()), "b");
  EXPECT_EQ(text_of(c.expect_text()), "c");
  EXPECT_TRUE(p.child_active());  // still locked before the child's ")"
  EXPECT_TRUE(c.expect_end().has_value());
  EXPECT_FALSE(p.child_active());

  EXPECT_EQ(text_of(p.expect_text()), "d");
  EXPECT_TRUE(p.expect_end().has_value());

  // A finished child has nothing left and leaves its parent alone.
  auto after = c.next_item();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), SexprError::unexpected_eof(""));
}

TEST(ParserTest, ARefusedChildLeavesTheParentLocked) {
  auto p = parser_of("(a (b c) d)");
  EXPECT_EQ(text_of(p.expect_text()), "a");
  // expect_text sees the sub-expression and refuses it. The parent still counts as having an open
  // child, so every later read, twice here, fails with UnparsedSubExpr.
  EXPECT_EQ(text_of(p.expect_text()), "error: Expected text, found sub-expression");
  for (int i = 0; i < 2; ++i) {
    auto item = p.next_item();
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error().kind(), Kind::UnparsedSubExpr);
  }
}

TEST(ParserTest, GrandchildrenLockTheirParentsTheSameWay) {
  auto top = parser_of("(a (b (c) d) e)");
  EXPECT_EQ(text_of(top.expect_text()), "a");
  // The two value() calls unwrap the result and then the optional. Moving the child out keeps its
  // link: once the child reaches its end, top can read again.
  auto child = std::move(top.next_subexpr()).value().value();
  EXPECT_EQ(text_of(child.expect_text()), "b");
  auto grandchild = std::move(child.next_subexpr()).value().value();
  EXPECT_EQ(child.expect_text().error().kind(), Kind::UnparsedSubExpr);
  EXPECT_EQ(text_of(grandchild.expect_text()), "c");
  EXPECT_TRUE(grandchild.expect_end().has_value());
  // Closing the grandchild unlocks the child only.
  EXPECT_TRUE(top.child_active());
  EXPECT_EQ(text_of(child.expect_text()), "d");
  EXPECT_TRUE(child.expect_end().has_value());
  EXPECT_EQ(text_of(top.expect_text()), "e");
  EXPECT_TRUE(top.expect_end().has_value());
}

TEST(ParserTest, AccessorsRefuseTheWrongItem) {
  using Read = std::function<std::string(SexprParser&)>;
  const Read subexpr = [](SexprParser& p) -> std::string {
    auto r = p.next_subexpr();
    if (!r)
      return r.error().to_string();
    return r->has_value() ? "child" : "none";
  };
  const Read expect = [](SexprParser& p) -> std::string {
    auto r = p.expect_text();
    if (!r)
      return r.error().to_string();
    return "text " + r->str();
  };
  const Read optional = [](SexprParser& p) -> std::string {
    auto r = p.next_text();
    if (!r)
      return r.error().to_string();
    return r->has_value() ? "text " + (*r)->str() : "none";
  };
  const Read end = [](SexprParser& p) -> std::string {
    auto r = p.expect_end();
    return r ? "end" : r.error().to_string();
  };

  // In these cases "3#abc#" is a sized blob of three bytes. On an empty list next_text and
  // next_subexpr answer none where expect_text refuses. expect_end accepts "( )" because
  // whitespace before the close bracket is skipped.
  struct Case {
    std::string message;
    Read read;
    std::string expected;
  } cases[] = {
      {"(x)", subexpr, "Expected sub-expression, found text"},
      {"(3#abc#)", subexpr, "Expected sub-expression, found sized blob"},
      {"()", subexpr, "none"},
      {"((x))", subexpr, "child"},
      {"(3#abc#)", expect, "Expected text, found sized blob"},
      {"((x))", expect, "Expected text, found sub-expression"},
      {"()", expect, "Expected text, found end of expression"},
      {"(\"q\")", expect, "text q"},
      {"(3#abc#)", optional, "Expected text, found sized blob"},
      {"((x))", optional, "Expected text, found sub-expression"},
      {"()", optional, "none"},
      {"(w)", optional, "text w"},
      {"(a b)", end, "Unexpected end of data, found more data"},
      {"((a))", end, "Unexpected end of data, found more data"},
      {"(3#abc#)", end, "Unexpected end of data, found more data"},
      {"( )", end, "end"},
      // Errors of the tokenizer pass through every accessor unchanged.
      {"(a\"b)", expect, "Unexpected '\"' in word"},
      {"(#a)", subexpr, "Unexpected '#' at the start of the word"},
      {"(3#abcd)", optional, "Wrong format for blob, missing the '#' delimiter"},
      {"(\"a\"b)", end, "Unexpected extra text after closing quote"},
      {"(\xff)", expect, "Invalid UTF-8  sequence, invalid utf-8 sequence of 1 bytes from index 0"},
      {"(ab\xe2x)", optional,
       "Invalid UTF-8  sequence, invalid utf-8 sequence of 1 bytes from index 2"},
      {"(ab\xe2\x82)", optional,
       "Invalid UTF-8  sequence, incomplete utf-8 byte sequence from index 2"},
      {"(\"ab\xe2\x82\")", expect,
       "Invalid UTF-8  sequence, incomplete utf-8 byte sequence from index 2"},
      {"(\"\\\xe2\x82\")", expect,
       "Invalid UTF-8  sequence, incomplete utf-8 byte sequence from index 0"},
  };
  // Every case starts from a fresh parser, so each reader sees only the first item of its message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto p = parser_of(c.message);
    EXPECT_EQ(c.read(p), c.expected);
  }
}

TEST(ParserTest, ItemsBorrowTheMessage) {
  // The message holds a word, a quoted string with an escaped quote, a four-byte blob whose bytes
  // look like a bracket, a quote, a hash and a bracket, and a nested list.
  const std::string message = "(word \"esc\\\"aped\" 4#(\"#)# (inner))";
  auto p = parser_of(message);
  // True when the whole range lies within the message's own buffer.
  auto inside = [&](const void* data, std::size_t size) {
    const char* c = static_cast<const char*>(data);
    return c >= message.data() && c + size <= message.data() + message.size();
  };

  auto word = p.next_item();
  ASSERT_EQ(word->kind(), SexprItem::Kind::TextItem);
  // A plain word comes back borrowed, pointing into message.
  EXPECT_FALSE(word->text().is_owned());
  EXPECT_TRUE(inside(word->text().view().data(), word->text().size()));

  auto escaped = p.next_item();
  ASSERT_EQ(escaped->kind(), SexprItem::Kind::TextItem);
  EXPECT_EQ(escaped->text(), "esc\"aped");
  // Removing the backslash needs new bytes, so this text is owned and is not checked against the
  // buffer.
  EXPECT_TRUE(escaped->text().is_owned());

  auto blob = p.next_item();
  ASSERT_EQ(blob->kind(), SexprItem::Kind::BlobItem);
  const std::string_view bytes(reinterpret_cast<const char*>(blob->blob().data()),
                               blob->blob().size());
  // The size prefix, not the bytes, decides where the blob ends, so the quote and hash inside are
  // content.
  EXPECT_EQ(bytes, "(\"#)");
  EXPECT_TRUE(inside(bytes.data(), bytes.size()));

  auto sub = p.next_item();
  ASSERT_EQ(sub->kind(), SexprItem::Kind::SubExpr);
  EXPECT_TRUE(sub->sub_expr().has_parent());
  // The child's rest starts right after its open bracket and runs to the end of the whole message,
  // including the parent's close bracket.
  EXPECT_EQ(sub->sub_expr().rest(), "inner))");
  EXPECT_EQ(text_of(sub->sub_expr().expect_text()), "inner");
  EXPECT_TRUE(sub->sub_expr().expect_end().has_value());
  // The child has read its end, so the parent is unlocked and reaches its own close bracket.
  EXPECT_EQ(p.next_item()->kind(), SexprItem::Kind::EndOfList);
}

}  // namespace
}  // namespace kestrano::sexpr
