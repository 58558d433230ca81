#include "sexpr/tokenizer.h"

#include <cstring>

namespace kestrano::sexpr {

namespace {

using base::unexpected;

ByteClass class_of(const char* p) {
  return byte_class(static_cast<std::uint8_t>(*p));
}

std::string_view span_of(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// Debug form of a character in single quotes, with the escapes a reader expects.
std::string debug_char(char c) {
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
      return std::string("'") + c + "'";
  }
}

// Debug form of a text in double quotes.
std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

// A blob size never exceeds this; larger sizes are refused as data that cannot be there.
constexpr std::uint64_t kMaxBlobSize = 0xFFFFFFFFu;

}  // namespace

// ---------------------------------------------------------------------------------------------
// UTF-8

std::string Utf8Error::to_string() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::string Utf8Error::debug_string() const {
  return "Utf8Error { valid_up_to: " + std::to_string(valid_up_to) + ", error_len: " +
         (error_len ? "Some(" + std::to_string(*error_len) + ")" : std::string("None")) + " }";
}

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // ASCII runs eight bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (word & 0x8080808080808080ull)
        break;
      i += 8;
    }
    if (i >= size)
      break;
    const unsigned char first = data[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    auto fail = [&](std::uint8_t len) { return Utf8Error{start, len}; };
    auto incomplete = [&] { return Utf8Error{start, std::nullopt}; };
    auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (first >= 0xC2 && first <= 0xDF) {
      if (i + 1 >= size)
        return incomplete();
      if (!continuation(data[i + 1]))
        return fail(1);
      i += 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      if (i + 1 >= size)
        return incomplete();
      const unsigned char second = data[i + 1];
      const bool ok_second = first == 0xE0   ? (second >= 0xA0 && second <= 0xBF)
                             : first == 0xED ? (second >= 0x80 && second <= 0x9F)
                                             : continuation(second);
      if (!ok_second)
        return fail(1);
      if (i + 2 >= size)
        return incomplete();
      if (!continuation(data[i + 2]))
        return fail(2);
      i += 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
      if (i + 1 >= size)
        return incomplete();
      const unsigned char second = data[i + 1];
      const bool ok_second = first == 0xF0   ? (second >= 0x90 && second <= 0xBF)
                             : first == 0xF4 ? (second >= 0x80 && second <= 0x8F)
                                             : continuation(second);
      if (!ok_second)
        return fail(1);
      if (i + 2 >= size)
        return incomplete();
      if (!continuation(data[i + 2]))
        return fail(2);
      if (i + 3 >= size)
        return incomplete();
      if (!continuation(data[i + 3]))
        return fail(3);
      i += 4;
    } else {
      return fail(1);  // a continuation byte, an overlong lead (0xC0, 0xC1) or 0xF5 and up
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// SexprError

char SexprError::character() const {
  const char* c = std::get_if<char>(&payload_);
  return c ? *c : '\0';
}

std::string_view SexprError::detail() const {
  const std::string_view* d = std::get_if<std::string_view>(&payload_);
  return d ? *d : std::string_view();
}

const InnerError* SexprError::inner() const {
  const auto* p = std::get_if<std::shared_ptr<const InnerError>>(&payload_);
  return p ? p->get() : nullptr;
}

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
  return "Unknown";
}

std::string fmt_sexpr_error(const SexprError& error) {
  using Kind = SexprError::Kind;
  switch (error.kind()) {
    case Kind::UnexpectedChar:
      return std::string("Unexpected '") + error.character() + "' in word";
    case Kind::UnexpectedStartChar:
      return std::string("Unexpected '") + error.character() + "' at the start of the word";
    case Kind::UnparsedSubExpr:
      return "Trying to parse an expression while its subexpression is not parsed to the end";
    case Kind::InvalidSExpr:
      return "Invalid S-Expression";
    case Kind::InvalidUtfSequence:
      return "Invalid UTF-8  sequence, " + error.utf8_error()->to_string();
    case Kind::UnexpectedExtraText:
      return "Unexpected extra text after closing quote";
    case Kind::UnexpectedEof:
      return "Unexpected end of data, " + std::string(error.detail());
    case Kind::InvalidBlob:
      return "Wrong format for blob, missing the '#' delimiter";
    case Kind::UnexpectedEndOfBlod:
      return "Unexpected end of blob, " + std::string(error.detail());
    case Kind::UnexpectedTokenType:
      return std::string(error.detail());
    case Kind::StringParse:
      return "Failed to parse word as String, " +
             (error.inner() ? error.inner()->to_string() : std::string());
  }
  return {};
}

std::string SexprError::to_string() const {
  return fmt_sexpr_error(*this);
}

std::string SexprError::debug_string() const {
  std::string out(kind_name(kind_));
  if (const char* c = std::get_if<char>(&payload_)) {
    out += "(" + debug_char(*c) + ")";
  } else if (const auto* d = std::get_if<std::string_view>(&payload_)) {
    out += "(" + debug_text(*d) + ")";
  } else if (const auto* u = std::get_if<Utf8Error>(&payload_)) {
    out += "(" + u->debug_string() + ")";
  } else if (const InnerError* e = inner()) {
    out += "(" + e->debug_string() + ")";
  }
  return out;
}

bool operator==(const SexprError& a, const SexprError& b) {
  if (a.kind_ != b.kind_)
    return false;
  if (a.kind_ == SexprError::Kind::StringParse) {
    const InnerError* x = a.inner();
    const InnerError* y = b.inner();
    if (!x || !y)
      return x == y;
    return x->to_string() == y->to_string();
  }
  return a.payload_ == b.payload_;
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

Text unescape(std::string_view raw) {
  const std::size_t first = raw.find('\\');
  if (first == std::string_view::npos)
    return Text::borrowed(raw);
  std::string out;
  out.reserve(raw.size());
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
  return Text::owned(std::move(out));
}

base::Result<Text, SexprError> token_text_to_str(Text content) {
  if (auto error = check_utf8(content.view())) {
    return unexpected(SexprError::invalid_utf_sequence(*error));
  }
  return content;
}

namespace {

// Reads a quoted string whose content starts at `p` (just after the opening quote).
base::Result<SexprToken, SexprError> quoted_string(std::string_view& rest, const char* p,
                                                   const char* end) {
  const char* const content = p;
  bool has_escape = false;
  for (;;) {
    if (p == end)
      return unexpected(SexprError::unexpected_eof(kMoreDataExpected));
    const ByteClass c = class_of(p);
    if (c == ByteClass::Quote)
      break;
    if (c == ByteClass::Escape) {
      has_escape = true;
      ++p;  // the escaped byte is content, whatever it is
      if (p == end)
        return unexpected(SexprError::unexpected_eof(kMoreDataExpected));
    }
    ++p;
  }
  const char* const closing = p;
  ++p;
  // After the closing quote only ")" or whitespace may follow, and something must follow.
  if (p == end)
    return unexpected(SexprError::unexpected_eof(kMoreDataExpected));
  const ByteClass after = class_of(p);
  if (after != ByteClass::Close && after != ByteClass::Whitespace) {
    return unexpected(SexprError::unexpected_extra_text());
  }
  rest = span_of(p, end);
  const std::string_view raw = span_of(content, closing);
  return SexprToken{TokenKind::TextToken, has_escape ? unescape(raw) : Text::borrowed(raw)};
}

// Reads a blob whose size was `size` and whose first "#" is at `hash`.
base::Result<SexprToken, SexprError> blob(std::string_view& rest, std::uint64_t size,
                                          const char* hash, const char* end) {
  const auto available = static_cast<std::uint64_t>(end - hash);
  if (size > kMaxBlobSize || available <= size + 2) {
    return unexpected(SexprError::unexpected_end_of_blod(kEndOfDataInBlob));
  }
  const char* const closing = hash + size + 1;
  if (class_of(closing) != ByteClass::BlobDelimiter) {
    return unexpected(SexprError::invalid_blob());
  }
  const ByteClass after = class_of(closing + 1);
  if (after != ByteClass::Close && after != ByteClass::Whitespace) {
    return unexpected(SexprError::unexpected_end_of_blod(kExtraDataAfterBlob));
  }
  rest = span_of(closing + 1, end);
  return SexprToken{TokenKind::BlobToken, Text::borrowed(span_of(hash + 1, closing))};
}

// Continues a word at `p`; the word started at `start`.
base::Result<SexprToken, SexprError> word(std::string_view& rest, const char* start, const char* p,
                                          const char* end) {
  for (; p != end; ++p) {
    switch (class_of(p)) {
      case ByteClass::Digit:
      case ByteClass::Other:
        continue;
      case ByteClass::Close:
      case ByteClass::Whitespace:
        rest = span_of(p, end);
        return SexprToken{TokenKind::TextToken, Text::borrowed(span_of(start, p))};
      case ByteClass::Open:
      case ByteClass::Quote:
      case ByteClass::Escape:
      case ByteClass::BlobDelimiter:
        return unexpected(SexprError::unexpected_char(*p));
    }
  }
  rest = span_of(end, end);
  return SexprToken{TokenKind::TextToken, Text::borrowed(span_of(start, end))};
}

}  // namespace

base::Result<SexprToken, SexprError> next_token(std::string_view& rest, bool child_active) {
  if (child_active)
    return unexpected(SexprError::unparsed_sub_expr());
  const char* p = rest.data();
  const char* const end = p + rest.size();
  while (p != end && class_of(p) == ByteClass::Whitespace)
    ++p;
  if (p == end) {
    rest = span_of(end, end);
    return SexprToken{TokenKind::EndToken, Text()};
  }
  const char* const start = p;
  switch (class_of(p)) {
    case ByteClass::Open:
      rest = span_of(p + 1, end);
      return SexprToken{TokenKind::OpenToken, Text::borrowed(span_of(p, p + 1))};
    case ByteClass::Close:
      rest = span_of(p + 1, end);
      return SexprToken{TokenKind::CloseToken, Text::borrowed(span_of(p, p + 1))};
    case ByteClass::Quote:
      return quoted_string(rest, p + 1, end);
    case ByteClass::Escape:
    case ByteClass::BlobDelimiter:
      return unexpected(SexprError::unexpected_start_char(*p));
    case ByteClass::Whitespace:  // skipped above
    case ByteClass::Other:
      return word(rest, start, p + 1, end);
    case ByteClass::Digit:
      break;
  }
  if (*p == '0')
    return word(rest, start, p + 1, end);  // no leading zero: a word, never a size

  // Digits: a size if a "#" follows, otherwise a word. The value saturates above the blob limit.
  std::uint64_t size = 0;
  for (; p != end; ++p) {
    switch (class_of(p)) {
      case ByteClass::Digit:
        if (size <= kMaxBlobSize)
          size = size * 10 + static_cast<std::uint64_t>(*p - '0');
        continue;
      case ByteClass::Other:
        return word(rest, start, p + 1, end);
      case ByteClass::Close:
      case ByteClass::Whitespace:
        rest = span_of(p, end);
        return SexprToken{TokenKind::TextToken, Text::borrowed(span_of(start, p))};
      case ByteClass::BlobDelimiter:
        return blob(rest, size, p, end);
      case ByteClass::Open:
      case ByteClass::Quote:
      case ByteClass::Escape:
        return unexpected(SexprError::unexpected_char(*p));
    }
  }
  rest = span_of(end, end);
  return SexprToken{TokenKind::TextToken, Text::borrowed(span_of(start, end))};
}

}  // namespace kestrano::sexpr
