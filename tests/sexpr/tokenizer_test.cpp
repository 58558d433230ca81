/*
 * Checks the tokenizer beneath the parser: the byte-class table, next_token on single tokens,
 * errors and whole lists, unescaping of quoted strings, UTF-8 validation, and the display and
 * debug texts of each SexprError kind. next_token takes a string_view by reference, removes one
 * token from its front and leaves the remainder in it, so cases compare both the token and what is
 * left. Passing true as its second argument makes it refuse without consuming anything. A token's
 * Text is borrowed from the input unless unescaping had to build a copy.
 */
#include "sexpr/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrano::sexpr {
namespace {

using Kind = SexprError::Kind;
using namespace std::string_literals;

// The expected class is rebuilt from explicit rules for all 256 byte values. No byte matches two
// rules, so their order does not matter.
TEST(ByteClassTest, EveryByteHasTheClassOfTheTable) {
  for (int b = 0; b < 256; ++b) {
    ByteClass expected = ByteClass::Other;
    if (b == '(')
      expected = ByteClass::Open;
    if (b == ')')
      expected = ByteClass::Close;
    if (b == '"')
      expected = ByteClass::Quote;
    if (b == '\\')
      expected = ByteClass::Escape;
    if (b == '#')
      expected = ByteClass::BlobDelimiter;
    // Only tab, LF, CR and space are whitespace. Form feed and vertical tab stay Other, which the
    // last single-token case relies on.
    if (b == 0x09 || b == 0x0A || b == 0x0D || b == 0x20)
      expected = ByteClass::Whitespace;
    if (b >= '0' && b <= '9')
      expected = ByteClass::Digit;
    EXPECT_EQ(byte_class(static_cast<std::uint8_t>(b)), expected) << "byte " << b;
  }
  // The numbering is part of the data model.
  EXPECT_EQ(static_cast<int>(ByteClass::Open), 0);
  EXPECT_EQ(static_cast<int>(ByteClass::Other), 7);
}

// One token off the front: what it is and what is left.
struct Step {
  TokenKind kind;
  std::string content;
  std::string rest;
};

TEST(NextTokenTest, SingleTokensAndWhatTheyLeave) {
  // A quoted string must be followed by whitespace or a close bracket. Inside it, a backslash
  // makes the next byte literal, so backslash-n gives the letter n. A digit run followed by '#' is
  // a size: "3#a)b#" takes exactly three bytes, even a bracket or a zero byte, and then the
  // closing '#'. Digits not followed by '#' are plain text, as in "007", "12" and "-1".
  struct Case {
    std::string input;
    Step expected;
  } cases[] = {
      {"", {TokenKind::EndToken, "", ""}},
      {" \t\r\n  ", {TokenKind::EndToken, "", ""}},
      {"abc)", {TokenKind::TextToken, "abc", ")"}},
      {"abc", {TokenKind::TextToken, "abc", ""}},
      {"  abc def", {TokenKind::TextToken, "abc", " def"}},
      {"(x", {TokenKind::OpenToken, "(", "x"}},
      {")x", {TokenKind::CloseToken, ")", "x"}},
      {"\"a\\\"b\" ", {TokenKind::TextToken, "a\"b", " "}},
      {"\"\\\\\")", {TokenKind::TextToken, "\\", ")"}},
      {"\"\\n\")", {TokenKind::TextToken, "n", ")"}},
      {"\"\")", {TokenKind::TextToken, "", ")"}},
      {"\"two words\"\t", {TokenKind::TextToken, "two words", "\t"}},
      {"\"(a #b)\")", {TokenKind::TextToken, "(a #b)", ")"}},
      {"3#a)b#)", {TokenKind::BlobToken, "a)b", ")"}},
      {"3#abc# ", {TokenKind::BlobToken, "abc", " "}},
      {"5#\"#(\0)#)"s, {TokenKind::BlobToken, "\"#(\0)"s, ")"}},
      {"12#abcdefghijkl#\n", {TokenKind::BlobToken, "abcdefghijkl", "\n"}},
      {"12a", {TokenKind::TextToken, "12a", ""}},
      {"007", {TokenKind::TextToken, "007", ""}},
      {"12)", {TokenKind::TextToken, "12", ")"}},
      {"0 x", {TokenKind::TextToken, "0", " x"}},
      {"-1)", {TokenKind::TextToken, "-1", ")"}},
      {"\x80\x00\f\v\xff)"s, {TokenKind::TextToken, "\x80\x00\f\v\xff"s, ")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string_view rest = c.input;
    // false means no child is active.
    auto token = next_token(rest, false);
    ASSERT_TRUE(token.has_value()) << token.error().to_string();
    EXPECT_EQ(token->kind, c.expected.kind);
    EXPECT_EQ(token->content.view(), c.expected.content);
    EXPECT_EQ(rest, c.expected.rest);
  }
}

TEST(NextTokenTest, ErrorsWithTheirTexts) {
  // The byte after a closing quote is checked, so a string that ends the input there is still more
  // data expected. Leading zeros never form a size ("0#", "03#abc#"), and a blob must have a byte
  // after its closing '#'. "3#abcd)" fails because the byte where the '#' belongs is not one.
  struct Case {
    std::string input;
    Kind kind;
    std::string text;
  } cases[] = {
      {"\"abc\"", Kind::UnexpectedEof, "Unexpected end of data, more data expected"},
      {"\"abc", Kind::UnexpectedEof, "Unexpected end of data, more data expected"},
      {"\"ab\\", Kind::UnexpectedEof, "Unexpected end of data, more data expected"},
      {"\"ab\\\"", Kind::UnexpectedEof, "Unexpected end of data, more data expected"},
      {"\"abc\"x", Kind::UnexpectedExtraText, "Unexpected extra text after closing quote"},
      {"\"abc\"(", Kind::UnexpectedExtraText, "Unexpected extra text after closing quote"},
      {"\"abc\"\"", Kind::UnexpectedExtraText, "Unexpected extra text after closing quote"},
      {"\"abc\"#", Kind::UnexpectedExtraText, "Unexpected extra text after closing quote"},
      {"\"abc\"1", Kind::UnexpectedExtraText, "Unexpected extra text after closing quote"},
      {"a\"b", Kind::UnexpectedChar, "Unexpected '\"' in word"},
      {"a(b", Kind::UnexpectedChar, "Unexpected '(' in word"},
      {"a\\b", Kind::UnexpectedChar, "Unexpected '\\' in word"},
      {"a#b", Kind::UnexpectedChar, "Unexpected '#' in word"},
      {"12(", Kind::UnexpectedChar, "Unexpected '(' in word"},
      {"12\"", Kind::UnexpectedChar, "Unexpected '\"' in word"},
      {"12\\", Kind::UnexpectedChar, "Unexpected '\\' in word"},
      {"0#", Kind::UnexpectedChar, "Unexpected '#' in word"},
      {"03#abc#)", Kind::UnexpectedChar, "Unexpected '#' in word"},
      {"1a#b#)", Kind::UnexpectedChar, "Unexpected '#' in word"},
      {"#a", Kind::UnexpectedStartChar, "Unexpected '#' at the start of the word"},
      {"  \\a", Kind::UnexpectedStartChar, "Unexpected '\\' at the start of the word"},
      {"3#abc#", Kind::UnexpectedEndOfBlod,
       "Unexpected end of blob, Unexpected end of data while reading blob"},
      {"3#ab", Kind::UnexpectedEndOfBlod,
       "Unexpected end of blob, Unexpected end of data while reading blob"},
      {"3#abcd)", Kind::InvalidBlob, "Wrong format for blob, missing the '#' delimiter"},
      {"3#abc#x", Kind::UnexpectedEndOfBlod, "Unexpected end of blob, Extra data after blob end"},
      {"3#abc##)", Kind::UnexpectedEndOfBlod, "Unexpected end of blob, Extra data after blob end"},
      // Sizes beyond 32 bits cannot be in a message; they are refused like a blob cut short.
      {"4294967295#ab#)", Kind::UnexpectedEndOfBlod,
       "Unexpected end of blob, Unexpected end of data while reading blob"},
      {"4294967296#ab#)", Kind::UnexpectedEndOfBlod,
       "Unexpected end of blob, Unexpected end of data while reading blob"},
      {"18446744073709551617#a#)", Kind::UnexpectedEndOfBlod,
       "Unexpected end of blob, Unexpected end of data while reading blob"},
      {"99999999999999999999999999999999#a#)", Kind::UnexpectedEndOfBlod,
       "Unexpected end of blob, Unexpected end of data while reading blob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string_view rest = c.input;
    auto token = next_token(rest, false);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().kind(), c.kind);
    EXPECT_EQ(token.error().to_string(), c.text);
  }
}

TEST(NextTokenTest, ChildActiveRefusesAndConsumesNothing) {
  std::string_view rest = "abc)";
  // With a child active, next_token fails before reading any byte of rest.
  auto token = next_token(rest, true);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().kind(), Kind::UnparsedSubExpr);
  EXPECT_EQ(rest, "abc)");
}

TEST(NextTokenTest, SequenceOfAList) {
  // Any mix and amount of whitespace between tokens, and before the list, gives the same four
  // tokens. EndToken marks the end of the input.
  for (std::string input : {"(a b)", "(a\tb)", "( a  b )", "\r\n(a\nb)\n"}) {
    SCOPED_TRACE(input);
    std::string_view rest = input;
    std::vector<std::pair<TokenKind, std::string>> got;
    for (;;) {
      auto token = next_token(rest, false);
      ASSERT_TRUE(token.has_value());
      if (token->kind == TokenKind::EndToken)
        break;
      got.emplace_back(token->kind, token->content.str());
    }
    const std::vector<std::pair<TokenKind, std::string>> expected = {{TokenKind::OpenToken, "("},
                                                                     {TokenKind::TextToken, "a"},
                                                                     {TokenKind::TextToken, "b"},
                                                                     {TokenKind::CloseToken, ")"}};
    EXPECT_EQ(got, expected);
  }
}

TEST(NextTokenTest, BorrowsEverythingButStringsWithEscapes) {
  // The blob is borrowed as well, even though its bytes include a quote and a hash.
  const std::string input = "word \"plain\" \"esc\\\"aped\" 4#(\"#)# end";
  const char* const begin = input.data();
  const char* const end = begin + input.size();
  auto inside = [&](const Text& t) {
    return t.view().data() >= begin && t.view().data() + t.size() <= end;
  };
  std::string_view rest = input;
  std::vector<Text> tokens;
  for (;;) {
    auto token = next_token(rest, false);
    ASSERT_TRUE(token.has_value()) << token.error().to_string();
    if (token->kind == TokenKind::EndToken)
      break;
    tokens.push_back(std::move(token->content));
  }
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0], "word");
  EXPECT_EQ(tokens[1], "plain");
  EXPECT_EQ(tokens[2], "esc\"aped");
  EXPECT_EQ(tokens[3], "(\"#)");
  EXPECT_EQ(tokens[4], "end");
  // The quoted "plain" is borrowed like the word. Only the string with an escaped quote lost a
  // byte, so only it was copied.
  for (int i : {0, 1, 3, 4}) {
    EXPECT_FALSE(tokens[i].is_owned()) << i;
    EXPECT_TRUE(inside(tokens[i])) << i;
  }
  EXPECT_TRUE(tokens[2].is_owned());
}

TEST(UnescapeTest, BackslashMakesTheNextByteLiteral) {
  // A trailing lone backslash is dropped, so "a\\" gives "a". A backslash before a multi-byte
  // sequence removes only the backslash.
  struct Case {
    std::string raw;
    std::string expected;
  } cases[] = {
      {"", ""},       {"plain", "plain"},   {"a\\\"b", "a\"b"},
      {"\\\\", "\\"}, {"\\n", "n"},         {"\\\\\\\"", "\\\""},
      {"a\\", "a"},   {"\\(\\)\\#", "()#"}, {"\\\xc3\xa4", "\xc3\xa4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    Text out = unescape(c.raw);
    EXPECT_EQ(out.view(), c.expected);
    // Ownership follows only whether the raw text contains a backslash, whatever the result's
    // length.
    EXPECT_EQ(out.is_owned(), c.raw.find('\\') != std::string::npos);
  }
}

TEST(Utf8Test, ErrorPositionsAndLengths) {
  // Utf8Error holds the length of the valid prefix and the length of the bad sequence. An empty
  // length means the input ended inside a sequence that could still be completed. The cases at
  // index 0 with lengths 2 and 3 show that bytes accepted before a breaking byte are counted in
  // the length.
  struct Case {
    std::string bytes;
    std::optional<Utf8Error> expected;
  } cases[] = {
      {"", std::nullopt},
      {"plain ascii text that is longer than eight bytes", std::nullopt},
      {"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", std::nullopt},
      {"a\xff", Utf8Error{1, 1}},
      {"abcdefghijklmnopqrst\x80", Utf8Error{20, 1}},
      {"\xc3", Utf8Error{0, std::nullopt}},
      {"ab\xe2\x82", Utf8Error{2, std::nullopt}},
      {"\xf0\x9f\x98", Utf8Error{0, std::nullopt}},
      {"\xc3x", Utf8Error{0, 1}},
      {"\xc0\x80", Utf8Error{0, 1}},
      {"\xc1\xbf", Utf8Error{0, 1}},
      {"\xe0\x80\x80", Utf8Error{0, 1}},
      {"\xed\xa0\x80", Utf8Error{0, 1}},
      {"\xe2\x82x", Utf8Error{0, 2}},
      {"\xf0\x80\x80\x80", Utf8Error{0, 1}},
      {"\xf4\x90\x80\x80", Utf8Error{0, 1}},
      {"\xf5\x80\x80\x80", Utf8Error{0, 1}},
      {"\xf0\x9f\x98x", Utf8Error{0, 3}},
      {"\xf0\x9fx", Utf8Error{0, 2}},
      {"\xc3\xa4\x00\xa4"s, Utf8Error{3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(check_utf8(c.bytes), c.expected);
  }
}

TEST(TokenTextToStrTest, KeepsOwnershipAndRefusesInvalidUtf8) {
  // Conversion validates the UTF-8 and keeps the Text borrowed or owned as it was.
  auto borrowed = token_text_to_str(Text::borrowed("caf\xc3\xa9"));
  ASSERT_TRUE(borrowed.has_value());
  EXPECT_FALSE(borrowed->is_owned());
  auto owned = token_text_to_str(Text::owned("a\"b"));
  ASSERT_TRUE(owned.has_value());
  EXPECT_TRUE(owned->is_owned());
  EXPECT_EQ(*owned, "a\"b");

  auto bad = token_text_to_str(Text::borrowed("ab\xff"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), Kind::InvalidUtfSequence);
  // The error keeps the position: two valid bytes, then a bad sequence of one byte.
  EXPECT_EQ(*bad.error().utf8_error(), (Utf8Error{2, 1}));
}

// An InnerError with fixed display and debug texts, so the string_parse case can show how both are
// wrapped.
class BadNumber final : public InnerError {
 public:
  std::string to_string() const override { return "invalid digit found in string"; }
  std::string debug_string() const override { return "BadNumber { digit: 'x' }"; }
};

TEST(SexprErrorTest, EveryKindWithItsTextsAndCause) {
  // discriminant pins each kind's underlying value from 0 to 10. The debug form escapes its
  // payloads, so a backslash character prints as two backslashes between the single quotes.
  struct Case {
    SexprError error;
    int discriminant;
    std::string display;
    std::string debug;
  } cases[] = {
      {SexprError::unexpected_char('('), 0, "Unexpected '(' in word", "UnexpectedChar('(')"},
      {SexprError::unexpected_char('\\'), 0, "Unexpected '\\' in word", "UnexpectedChar('\\\\')"},
      {SexprError::unexpected_start_char('#'), 1, "Unexpected '#' at the start of the word",
       "UnexpectedStartChar('#')"},
      {SexprError::unparsed_sub_expr(), 2,
       "Trying to parse an expression while its subexpression is not parsed to the end",
       "UnparsedSubExpr"},
      {SexprError::invalid_sexpr(), 3, "Invalid S-Expression", "InvalidSExpr"},
      {SexprError::invalid_utf_sequence({3, 1}), 4,
       "Invalid UTF-8  sequence, invalid utf-8 sequence of 1 bytes from index 3",
       "InvalidUtfSequence(Utf8Error { valid_up_to: 3, error_len: Some(1) })"},
      {SexprError::invalid_utf_sequence({7, std::nullopt}), 4,
       "Invalid UTF-8  sequence, incomplete utf-8 byte sequence from index 7",
       "InvalidUtfSequence(Utf8Error { valid_up_to: 7, error_len: None })"},
      {SexprError::unexpected_extra_text(), 5, "Unexpected extra text after closing quote",
       "UnexpectedExtraText"},
      {SexprError::unexpected_eof(kMoreDataExpected), 6,
       "Unexpected end of data, more data expected", "UnexpectedEof(\"more data expected\")"},
      {SexprError::unexpected_eof(""), 6, "Unexpected end of data, ", "UnexpectedEof(\"\")"},
      {SexprError::invalid_blob(), 7, "Wrong format for blob, missing the '#' delimiter",
       "InvalidBlob"},
      {SexprError::unexpected_end_of_blod(kExtraDataAfterBlob), 8,
       "Unexpected end of blob, Extra data after blob end",
       "UnexpectedEndOfBlod(\"Extra data after blob end\")"},
      {SexprError::unexpected_token_type("Expected text, found sized blob"), 9,
       "Expected text, found sized blob",
       "UnexpectedTokenType(\"Expected text, found sized blob\")"},
      {SexprError::string_parse(std::make_shared<BadNumber>()), 10,
       "Failed to parse word as String, invalid digit found in string",
       "StringParse(BadNumber { digit: 'x' })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    // fmt_sexpr_error must give the same text as to_string for every kind.
    EXPECT_EQ(static_cast<int>(c.error.kind()), c.discriminant);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(fmt_sexpr_error(c.error), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
    // Only InvalidUtfSequence has a cause, and it is the same Utf8Error that utf8_error() gives.
    // StringParse, though it wraps an inner error, reports no cause.
    const bool has_cause = c.error.kind() == Kind::InvalidUtfSequence;
    EXPECT_EQ(c.error.cause() != nullptr, has_cause);
    if (has_cause) {
      EXPECT_EQ(c.error.cause(), c.error.utf8_error());
    }
  }
}

}  // namespace
}  // namespace kestrano::sexpr
