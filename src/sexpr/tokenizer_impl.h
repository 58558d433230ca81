// The tokenizer's hot paths, shared by tokenizer.cpp and parser.cpp so that the parser's
// next_item runs them without a call. Not part of the codec's interface.
#pragma once

#include "base/utf.h"
#include "sexpr/tokenizer.h"

namespace kestrano::sexpr::detail {

inline ByteClass class_of(const char* p) {
  return byte_class(static_cast<std::uint8_t>(*p));
}

inline std::string_view span_of(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// A blob size never exceeds this; larger sizes are refused as data that cannot be there.
inline constexpr std::uint64_t kMaxBlobSize = 0xFFFFFFFFu;

// The first ill-formed UTF-8 sequence of `bytes`, as the error that reports it. The validation
// (and its inline skip of a leading ASCII run) is base::find_invalid_utf8.
inline std::optional<Utf8Error> check_utf8_inline(std::string_view bytes) {
  const auto fault = base::find_invalid_utf8(bytes);
  if (!fault)
    return std::nullopt;
  if (fault->truncated)
    return Utf8Error{fault->offset, std::nullopt};
  return Utf8Error{fault->offset, static_cast<std::uint8_t>(fault->length)};
}

inline base::Result<Text, SexprError> token_text_to_str(Text content) {
  if (auto error = check_utf8_inline(content.view())) {
    return base::unexpected(SexprError::invalid_utf_sequence(*error));
  }
  return content;
}
// Reads a quoted string whose content starts at `p` (just after the opening quote).
inline base::Result<SexprToken, SexprError> quoted_string(std::string_view& rest, const char* p,
                                                          const char* end) {
  const char* const content = p;
  bool has_escape = false;
  for (;;) {
    if (p == end)
      return base::unexpected(SexprError::unexpected_eof(kMoreDataExpected));
    const ByteClass c = class_of(p);
    if (c == ByteClass::Quote)
      break;
    if (c == ByteClass::Escape) {
      has_escape = true;
      ++p;  // the escaped byte is content, whatever it is
      if (p == end)
        return base::unexpected(SexprError::unexpected_eof(kMoreDataExpected));
    }
    ++p;
  }
  const char* const closing = p;
  ++p;
  // After the closing quote only ")" or whitespace may follow, and something must follow.
  if (p == end)
    return base::unexpected(SexprError::unexpected_eof(kMoreDataExpected));
  const ByteClass after = class_of(p);
  if (after != ByteClass::Close && after != ByteClass::Whitespace) {
    return base::unexpected(SexprError::unexpected_extra_text());
  }
  rest = span_of(p, end);
  const std::string_view raw = span_of(content, closing);
  return SexprToken{TokenKind::TextToken, has_escape ? unescape(raw) : Text::borrowed(raw)};
}

// Reads a blob whose size was `size` and whose first "#" is at `hash`.
inline base::Result<SexprToken, SexprError> blob(std::string_view& rest, std::uint64_t size,
                                                 const char* hash, const char* end) {
  const auto available = static_cast<std::uint64_t>(end - hash);
  if (size > kMaxBlobSize || available <= size + 2) {
    return base::unexpected(SexprError::unexpected_end_of_blod(kEndOfDataInBlob));
  }
  const char* const closing = hash + size + 1;
  if (class_of(closing) != ByteClass::BlobDelimiter) {
    return base::unexpected(SexprError::invalid_blob());
  }
  const ByteClass after = class_of(closing + 1);
  if (after != ByteClass::Close && after != ByteClass::Whitespace) {
    return base::unexpected(SexprError::unexpected_end_of_blod(kExtraDataAfterBlob));
  }
  rest = span_of(closing + 1, end);
  return SexprToken{TokenKind::BlobToken, Text::borrowed(span_of(hash + 1, closing))};
}

// Continues a word at `p`; the word started at `start`.
inline base::Result<SexprToken, SexprError> word(std::string_view& rest, const char* start,
                                                 const char* p, const char* end) {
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
        return base::unexpected(SexprError::unexpected_char(*p));
    }
  }
  rest = span_of(end, end);
  return SexprToken{TokenKind::TextToken, Text::borrowed(span_of(start, end))};
}

// The tokenizer itself, inlined into the parser's next_item.
inline base::Result<SexprToken, SexprError> next_token(std::string_view& rest, bool child_active) {
  if (child_active)
    return base::unexpected(SexprError::unparsed_sub_expr());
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
      return base::unexpected(SexprError::unexpected_start_char(*p));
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
  for (; p != end && class_of(p) == ByteClass::Digit; ++p) {
    if (size <= kMaxBlobSize)
      size = size * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (p != end && class_of(p) == ByteClass::BlobDelimiter)
    return blob(rest, size, p, end);
  return word(rest, start, p, end);
}

}  // namespace kestrano::sexpr::detail
