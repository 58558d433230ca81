// Lowest layer of the S-expression reader used on the legacy channels: the byte classifier, the
// tokenizer that cuts one token off the front of a byte range, the removal of escapes from quoted
// strings, and the error type shared by the whole codec.
//
// The tokenizer never looks back and keeps no state between calls. Words, string contents and blob
// bytes are borrowed from the input; only a quoted string that holds a backslash is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrano::sexpr {

// ---------------------------------------------------------------------------------------------
// Byte classes

enum class ByteClass : std::uint8_t {
  Open = 0,           // "("
  Close = 1,          // ")"
  Quote = 2,          // the double quote
  Escape = 3,         // the backslash
  BlobDelimiter = 4,  // "#"
  Whitespace = 5,     // TAB, LF, CR and SPACE only
  Digit = 6,          // "0" to "9"
  Other = 7,          // everything else, 0x00 and 0x80 to 0xFF included
};

namespace detail {
struct ByteClassTable {
  ByteClass entries[256];
};
constexpr ByteClassTable make_byte_class_table() {
  ByteClassTable table{};
  for (auto& entry : table.entries)
    entry = ByteClass::Other;
  table.entries[static_cast<unsigned char>('(')] = ByteClass::Open;
  table.entries[static_cast<unsigned char>(')')] = ByteClass::Close;
  table.entries[static_cast<unsigned char>('"')] = ByteClass::Quote;
  table.entries[static_cast<unsigned char>('\\')] = ByteClass::Escape;
  table.entries[static_cast<unsigned char>('#')] = ByteClass::BlobDelimiter;
  for (unsigned char c : {'\t', '\n', '\r', ' '})
    table.entries[c] = ByteClass::Whitespace;
  for (unsigned char c = '0'; c <= '9'; ++c)
    table.entries[c] = ByteClass::Digit;
  return table;
}
inline constexpr ByteClassTable kByteClasses = make_byte_class_table();
}  // namespace detail

constexpr ByteClass byte_class(std::uint8_t byte) {
  return detail::kByteClasses.entries[byte];
}

// ---------------------------------------------------------------------------------------------
// Token content: borrowed from the input, or owned when escapes had to be removed.

class Text {
 public:
  Text() = default;
  static Text borrowed(std::string_view bytes) {
    Text text;
    text.view_ = bytes;
    return text;
  }
  static Text owned(std::string bytes) {
    Text text;
    text.owned_ = std::make_unique<std::string>(std::move(bytes));
    text.view_ = *text.owned_;
    return text;
  }

  std::string_view view() const { return view_; }
  bool is_owned() const { return owned_ != nullptr; }
  bool empty() const { return view_.empty(); }
  std::size_t size() const { return view_.size(); }
  // A copy of the bytes, or the owned bytes themselves when this is the last use.
  std::string str() const& { return std::string(view_); }
  std::string str() && {
    std::string out = owned_ ? std::move(*owned_) : std::string(view_);
    owned_.reset();
    view_ = {};
    return out;
  }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const Text& text) { return os << text.view(); }

 private:
  // The owned bytes live on the heap, so the view stays valid when the Text is moved.
  std::string_view view_;
  std::unique_ptr<std::string> owned_;
};

// ---------------------------------------------------------------------------------------------
// Errors

// Why a byte sequence is not UTF-8: the bytes before valid_up_to are valid; error_len is the length
// of the invalid sequence that starts there, or absent when the input ended inside a sequence.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len;

  std::string to_string() const;
  std::string debug_string() const;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// Finds the first invalid UTF-8 sequence of the bytes, if there is one.
std::optional<Utf8Error> check_utf8(std::string_view bytes);

// An error object raised while converting a word into another type; carried by StringParse.
class InnerError {
 public:
  virtual ~InnerError() = default;
  virtual std::string to_string() const = 0;
  virtual std::string debug_string() const = 0;
};

class SexprError {
 public:
  enum class Kind : std::uint8_t {
    UnexpectedChar = 0,
    UnexpectedStartChar = 1,
    UnparsedSubExpr = 2,
    InvalidSExpr = 3,
    InvalidUtfSequence = 4,
    UnexpectedExtraText = 5,
    UnexpectedEof = 6,
    InvalidBlob = 7,
    UnexpectedEndOfBlod = 8,
    UnexpectedTokenType = 9,
    StringParse = 10,
  };

  static SexprError unexpected_char(char c) {
    SexprError e(Kind::UnexpectedChar);
    e.character_ = c;
    return e;
  }
  static SexprError unexpected_start_char(char c) {
    SexprError e(Kind::UnexpectedStartChar);
    e.character_ = c;
    return e;
  }
  static SexprError unparsed_sub_expr() { return SexprError(Kind::UnparsedSubExpr); }
  static SexprError invalid_sexpr() { return SexprError(Kind::InvalidSExpr); }
  static SexprError invalid_utf_sequence(Utf8Error error) {
    SexprError e(Kind::InvalidUtfSequence);
    e.utf8_ = error;
    return e;
  }
  static SexprError unexpected_extra_text() { return SexprError(Kind::UnexpectedExtraText); }
  // The detail texts must have static storage duration (they are literals of the codec).
  static SexprError unexpected_eof(std::string_view detail) {
    return with_detail(Kind::UnexpectedEof, detail);
  }
  static SexprError invalid_blob() { return SexprError(Kind::InvalidBlob); }
  static SexprError unexpected_end_of_blod(std::string_view detail) {
    return with_detail(Kind::UnexpectedEndOfBlod, detail);
  }
  static SexprError unexpected_token_type(std::string_view detail) {
    return with_detail(Kind::UnexpectedTokenType, detail);
  }
  static SexprError string_parse(std::shared_ptr<const InnerError> inner) {
    SexprError e(Kind::StringParse);
    e.inner_ = std::move(inner);
    return e;
  }

  Kind kind() const { return kind_; }
  // The offending character of UnexpectedChar and UnexpectedStartChar, otherwise '\0'.
  char character() const { return character_; }
  // The detail text of UnexpectedEof, UnexpectedEndOfBlod and UnexpectedTokenType, otherwise empty.
  std::string_view detail() const { return detail_; }
  // The decoding error of InvalidUtfSequence, otherwise null.
  const Utf8Error* utf8_error() const {
    return kind_ == Kind::InvalidUtfSequence ? &utf8_ : nullptr;
  }
  // The boxed error of StringParse, otherwise null.
  const InnerError* inner() const { return inner_.get(); }
  // The underlying cause: the decoding error for InvalidUtfSequence, absent for every other kind.
  const Utf8Error* cause() const { return utf8_error(); }

  // The text shown to people and sent in err replies (fmt_sexpr_error).
  std::string to_string() const;
  // The variant name with its payload, for diagnostics.
  std::string debug_string() const;

  friend bool operator==(const SexprError& a, const SexprError& b);
  friend std::ostream& operator<<(std::ostream& os, const SexprError& e) {
    return os << e.to_string();
  }

 private:
  explicit SexprError(Kind kind) : kind_(kind) {}
  static SexprError with_detail(Kind kind, std::string_view detail) {
    SexprError e(kind);
    e.detail_ = detail;
    return e;
  }

  // Only the field of the kind's payload is set; the others keep their empty values.
  Kind kind_;
  char character_ = '\0';
  std::string_view detail_;
  Utf8Error utf8_;
  std::shared_ptr<const InnerError> inner_;
};

// The display text of an error, as the table of error kinds gives it.
std::string fmt_sexpr_error(const SexprError& error);

// The name of an error kind as the debug form prints it.
std::string_view kind_name(SexprError::Kind kind);

// The fixed detail texts of the tokenizer.
inline constexpr std::string_view kMoreDataExpected = "more data expected";
inline constexpr std::string_view kEndOfDataInBlob = "Unexpected end of data while reading blob";
inline constexpr std::string_view kExtraDataAfterBlob = "Extra data after blob end";

// ---------------------------------------------------------------------------------------------
// Tokens

enum class TokenKind : std::uint8_t {
  TextToken = 0,   // a word or a quoted string
  BlobToken = 1,   // a sized blob
  OpenToken = 2,   // "("
  CloseToken = 3,  // ")"
  EndToken = 4,    // only whitespace was left
};

struct SexprToken {
  TokenKind kind;
  // TextToken: the word, or the string between its quotes with escapes removed. BlobToken: the
  // blob's bytes. OpenToken and CloseToken: the bracket. EndToken: empty.
  Text content;
};

// Cuts the next token off the front of `rest`. With `child_active` set this fails with
// UnparsedSubExpr and consumes nothing. On success `rest` starts right after the token; the ")" or
// whitespace byte that ended a word, a string or a blob is left in place. After an error the
// position is unspecified: callers abandon the message.
base::Result<SexprToken, SexprError> next_token(std::string_view& rest, bool child_active);

// Removes the escapes of a quoted string's raw content: a backslash makes the next byte literal.
// Returns the content itself, borrowed, when it holds no backslash.
Text unescape(std::string_view raw);

// Checks that a text token's content is UTF-8 and hands it back, borrowed or owned as it was.
base::Result<Text, SexprError> token_text_to_str(Text content);

}  // namespace kestrano::sexpr
