/*
 * Holds the parts of the codec that run outside the hot path: the display and debug text of
 * Utf8Error and SexprError, equality of errors, and the removal of escapes from quoted strings.
 * check_utf8, token_text_to_str and next_token here only forward to the inline versions in
 * tokenizer_impl.h, so callers outside the codec reach them without the detail namespace.
 * to_string goes through fmt_sexpr_error, and debug_string puts kind_name in front of a payload.
 */
#include "sexpr/tokenizer.h"

#include "sexpr/tokenizer_impl.h"

#include "base/debug_text.h"
#include "base/log.h"
#include "base/utf.h"

namespace kestrano::sexpr {

namespace {

// Debug form of a character in single quotes, with the escapes a reader expects.
std::string debug_char(char c) {
  // Backslash and single quote are escaped so the quoting stays unambiguous; any other byte,
  // non-ASCII included, is printed as it is.
  switch (c) {
    case '\\':
      return "'\\\\'";
    case '\'':
      return "'\\''";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\0':
      return "'\\0'";
    default:
      return std::string{'\'', c, '\''};
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// UTF-8

std::string Utf8Error::to_string() const {
  // With error_len {2} and valid_up_to 3 this gives "invalid utf-8 sequence of 2 bytes from index
  // 3"; std::to_string widens the uint8_t, so the length prints as a number.
  if (error_len) {
    return base::cat("invalid utf-8 sequence of ", std::to_string(*error_len), " bytes from index ",
                     std::to_string(valid_up_to));
  }
  return base::cat("incomplete utf-8 byte sequence from index ", std::to_string(valid_up_to));
}

std::string Utf8Error::debug_string() const {
  // The length prints as "Some(2)" or "None".
  const std::string len =
      error_len ? base::cat("Some(", std::to_string(*error_len), ")") : std::string("None");
  return base::cat("Utf8Error { valid_up_to: ", std::to_string(valid_up_to), ", error_len: ", len,
                   " }");
}

// ---------------------------------------------------------------------------------------------
// SexprError

std::string_view kind_name(SexprError::Kind kind) {
  switch (kind) {
    case SexprError::Kind::UnexpectedChar:
      return "UnexpectedChar";
    case SexprError::Kind::UnexpectedStartChar:
      return "UnexpectedStartChar";
    case SexprError::Kind::UnparsedSubExpr:
      return "UnparsedSubExpr";
    case SexprError::Kind::InvalidSExpr:
      return "InvalidSExpr";
    case SexprError::Kind::InvalidUtfSequence:
      return "InvalidUtfSequence";
    case SexprError::Kind::UnexpectedExtraText:
      return "UnexpectedExtraText";
    case SexprError::Kind::UnexpectedEof:
      return "UnexpectedEof";
    case SexprError::Kind::InvalidBlob:
      return "InvalidBlob";
    case SexprError::Kind::UnexpectedEndOfBlod:
      return "UnexpectedEndOfBlod";
    case SexprError::Kind::UnexpectedTokenType:
      return "UnexpectedTokenType";
    case SexprError::Kind::StringParse:
      return "StringParse";
  }
  // Reached only for a Kind value outside the listed ones.
  return "Unknown";
}

std::string fmt_sexpr_error(const SexprError& error) {
  using Kind = SexprError::Kind;
  // character() is '\0' for kinds that carry none; only the first two cases read it.
  const char c = error.character();
  switch (error.kind()) {
    case Kind::UnexpectedChar:
      return base::cat("Unexpected '", std::string_view(&c, 1), "' in word");
    case Kind::UnexpectedStartChar:
      return base::cat("Unexpected '", std::string_view(&c, 1), "' at the start of the word");
    case Kind::UnparsedSubExpr:
      return "Trying to parse an expression while its subexpression is not parsed to the end";
    case Kind::InvalidSExpr:
      return "Invalid S-Expression";
    case Kind::InvalidUtfSequence:
      // utf8_error() is non-null for this kind, which is the only one that dereferences it.
      return base::cat("Invalid UTF-8  sequence, ", error.utf8_error()->to_string());
    case Kind::UnexpectedExtraText:
      return "Unexpected extra text after closing quote";
    case Kind::UnexpectedEof:
      return base::cat("Unexpected end of data, ", error.detail());
    case Kind::InvalidBlob:
      return "Wrong format for blob, missing the '#' delimiter";
    case Kind::UnexpectedEndOfBlod:
      return base::cat("Unexpected end of blob, ", error.detail());
    case Kind::UnexpectedTokenType:
      // The detail alone is the message, such as the parser's "Expected text, found sized blob".
      return std::string(error.detail());
    case Kind::StringParse:
      // A StringParse error without an inner error keeps the prefix and an empty tail.
      return base::cat("Failed to parse word as String, ",
                       error.inner() ? error.inner()->to_string() : std::string());
  }
  return {};
}

std::string SexprError::to_string() const {
  return fmt_sexpr_error(*this);
}

std::string SexprError::debug_string() const {
  // The kind's name, then its payload in parentheses where it has one; an UnexpectedChar error for
  // ')' gives "UnexpectedChar(')')".
  std::string out(kind_name(kind_));
  switch (kind_) {
    case Kind::UnexpectedChar:
    case Kind::UnexpectedStartChar:
      out += base::cat("(", debug_char(character_), ")");
      break;
    case Kind::UnexpectedEof:
    case Kind::UnexpectedEndOfBlod:
    case Kind::UnexpectedTokenType:
      out += base::cat("(", base::debug_quote(detail_), ")");
      break;
    case Kind::InvalidUtfSequence:
      out += base::cat("(", utf8_.debug_string(), ")");
      break;
    case Kind::StringParse:
      if (inner_)
        out += base::cat("(", inner_->debug_string(), ")");
      break;
    default:
      break;
  }
  return out;
}

bool operator==(const SexprError& a, const SexprError& b) {
  if (a.kind_ != b.kind_)
    return false;
  // InnerError has no equality, so two inner errors count as equal when their display texts match;
  // two nulls are equal and one null is not.
  if (a.kind_ == SexprError::Kind::StringParse) {
    const InnerError* x = a.inner();
    const InnerError* y = b.inner();
    if (!x || !y)
      return x == y;
    return x->to_string() == y->to_string();
  }
  // Payload fields that a kind leaves unset keep their defaults on both sides, so comparing all of
  // them only tells apart the field of the kind.
  return a.character_ == b.character_ && a.detail_ == b.detail_ && a.utf8_ == b.utf8_;
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

Text unescape(std::string_view raw) {
  // Without a backslash the content is borrowed and nothing is copied.
  const std::size_t first = raw.find('\\');
  if (first == std::string_view::npos)
    return Text::borrowed(raw);
  std::string out;
  // The result is never longer than the raw content, since each escape drops its backslash.
  out.reserve(raw.size());
  // The bytes before the first backslash are copied unchanged.
  out.append(raw.data(), first);
  bool escaped = false;
  for (std::size_t i = first; i < raw.size(); ++i) {
    const char c = raw[i];
    if (escaped) {
      out += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else {
      out += c;
    }
  }
  // Owned, since the result no longer matches a run of the input bytes.
  return Text::owned(std::move(out));
}

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  // Out-of-line entry point for the inline check.
  return detail::check_utf8_inline(bytes);
}

base::Result<Text, SexprError> token_text_to_str(Text content) {
  return detail::token_text_to_str(std::move(content));
}

base::Result<SexprToken, SexprError> next_token(std::string_view& rest, bool child_active) {
  // Out-of-line entry point for the inline tokenizer that next_item uses directly.
  return detail::next_token(rest, child_active);
}

}  // namespace kestrano::sexpr
