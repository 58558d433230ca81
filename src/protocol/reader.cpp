// The reader of session messages: a loop over tags per message, driven by the schema tables.
//
// Rules beyond the usual wire format: a second singular message field or oneof member replaces the
// first (it is read into a fresh record, never merged); the varint limits depend on the field kind;
// groups are skipped, not stored; messages and groups together nest at most 100 levels deep.

#include <cstring>
#include <limits>
#include <ostream>

#include "protocol/schema.h"
#include "protocol/session_message.h"
#include "protocol/utf8.h"

namespace kestrano::protocol {
namespace {

using schema::IsMessage;
using schema::IsOneof;
using schema::IsOptional;
using schema::IsOwned;
using schema::IsRepeated;

constexpr int kNestingLimit = 100;

struct Reader {
  const std::uint8_t* base;   // start of the payload, for positions
  const std::uint8_t* pos;    // next byte to read
  const std::uint8_t* limit;  // end of the message being read
  const std::uint8_t* end;    // end of the payload
  int depth = 0;
  ParseError error{};

  [[gnu::cold]] bool fail(ParseErrorCause cause, const std::uint8_t* at) {
    error = ParseError{cause, static_cast<std::size_t>(at - base)};
    return false;
  }
  std::size_t remaining() const { return static_cast<std::size_t>(limit - pos); }
};

// A varint of at most `MaxBytes` bytes whose last possible byte is at most `LastByteMax`.
template <class U, int MaxBytes, std::uint8_t LastByteMax>
bool read_varint(Reader& r, U& out) {
  const std::uint8_t* const start = r.pos;
  const std::uint8_t* p = start;
  U value = 0;
  for (int i = 0; i < MaxBytes; ++i) {
    if (p == r.limit)
      return r.fail(ParseErrorCause::UnexpectedEnd, start);
    const std::uint8_t byte = *p++;
    if (i == MaxBytes - 1 && byte > LastByteMax)
      return r.fail(ParseErrorCause::MalformedVarint, start);
    value |= static_cast<U>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      out = value;
      r.pos = p;
      return true;
    }
  }
  return r.fail(ParseErrorCause::MalformedVarint, start);  // not reached: the last byte ends it
}

// At most 10 bytes, the tenth 0 or 1 (int64, int32, enum, bool, unknown varints, nested message
// lengths).
bool read_varint64(Reader& r, std::uint64_t& out) {
  return read_varint<std::uint64_t, 10, 1>(r, out);
}

// At most 5 bytes, the fifth at most 15 (tags, uint32, 32-bit lengths).
bool read_varint32(Reader& r, std::uint32_t& out) {
  return read_varint<std::uint32_t, 5, 15>(r, out);
}

bool read_tag(Reader& r, std::uint32_t& tag) {
  if (*r.pos < 0x80) {
    tag = *r.pos++;
    return true;
  }
  return read_varint32(r, tag);
}

// The length of a string, bytes or unknown length-delimited value; the bytes must lie within the
// current message.
bool read_length32(Reader& r, std::size_t& length) {
  const std::uint8_t* const at = r.pos;
  std::uint32_t value;
  if (!read_varint32(r, value))
    return false;
  if (value > r.remaining()) {
    return r.fail(
        r.limit == r.end ? ParseErrorCause::UnexpectedEnd : ParseErrorCause::LengthPastLimit, at);
  }
  length = value;
  return true;
}

bool read_fixed(Reader& r, std::size_t width, std::uint64_t& out) {
  if (r.remaining() < width)
    return r.fail(ParseErrorCause::UnexpectedEnd, r.pos);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value |= static_cast<std::uint64_t>(r.pos[i]) << (8 * i);
  r.pos += width;
  out = value;
  return true;
}

// ---- Values of the schema's kinds ----

bool read_value(Reader& r, bool& out) {
  std::uint64_t value;
  if (!read_varint64(r, value))
    return false;
  out = value != 0;
  return true;
}

bool read_value(Reader& r, std::int64_t& out) {
  std::uint64_t value;
  if (!read_varint64(r, value))
    return false;
  out = static_cast<std::int64_t>(value);
  return true;
}

bool read_value(Reader& r, std::uint32_t& out) {
  return read_varint32(r, out);
}

bool read_value(Reader& r, std::int32_t& out) {
  const std::uint8_t* const at = r.pos;
  std::uint64_t value;
  if (!read_varint64(r, value))
    return false;
  const auto number = static_cast<std::int64_t>(value);
  if (number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    return r.fail(ParseErrorCause::ValueOutOfRange, at);
  }
  out = static_cast<std::int32_t>(number);
  return true;
}

template <class E>
requires std::is_enum_v<E>
bool read_value(Reader& r, E& out) {
  std::int32_t number;
  if (!read_value(r, number))
    return false;
  out = static_cast<E>(number);
  return true;
}

// The declared length is checked against the bytes that are actually there before anything is
// allocated, so a false length in a short packet never causes a large reservation.
bool read_value(Reader& r, std::string& out) {
  std::size_t length;
  if (!read_length32(r, length))
    return false;
  const std::uint8_t* const begin = r.pos;
  if (const std::uint8_t* bad = detail::find_invalid_utf8(begin, begin + length)) {
    return r.fail(ParseErrorCause::InvalidUtf8, bad);
  }
  out.assign(reinterpret_cast<const char*>(begin), length);
  r.pos += length;
  return true;
}

bool read_value(Reader& r, Bytes& out) {
  std::size_t length;
  if (!read_length32(r, length))
    return false;
  out.assign(r.pos, r.pos + length);
  r.pos += length;
  return true;
}

template <class T>
bool read_message(Reader& r, T& message);

template <class T>
requires IsMessage<T>
bool read_value(Reader& r, T& message) {
  const std::uint8_t* const at = r.pos;
  std::uint64_t length;
  if (!read_varint64(r, length))
    return false;
  const auto offset = static_cast<std::uint64_t>(r.pos - r.base);
  if (length > std::numeric_limits<std::uint64_t>::max() - offset) {
    return r.fail(ParseErrorCause::LengthOverflow, at);
  }
  if (length > r.remaining()) {
    return r.fail(
        r.limit == r.end ? ParseErrorCause::UnexpectedEnd : ParseErrorCause::LengthPastLimit, at);
  }
  if (r.depth >= kNestingLimit)
    return r.fail(ParseErrorCause::NestingTooDeep, at);
  const std::uint8_t* const outer_limit = r.limit;
  r.limit = r.pos + length;
  ++r.depth;
  if (!read_message(r, message))
    return false;
  --r.depth;
  r.limit = outer_limit;
  return true;
}

// ---- Unknown fields and groups ----

// Skips a group whose start tag (at `at`) has been read, up to its matching end-group tag. Each
// level of nested groups counts against the nesting limit.
bool skip_group(Reader& r, std::uint32_t number, const std::uint8_t* at) {
  if (r.depth >= kNestingLimit)
    return r.fail(ParseErrorCause::NestingTooDeep, at);
  ++r.depth;
  for (;;) {
    if (r.pos == r.limit)
      return r.fail(ParseErrorCause::UnexpectedEnd, at);
    const std::uint8_t* const tag_at = r.pos;
    std::uint32_t tag;
    if (!read_tag(r, tag))
      return false;
    const std::uint32_t field = tag >> 3;
    const std::uint32_t type = tag & 7;
    if (field == 0 || type > 5)
      return r.fail(ParseErrorCause::InvalidTag, tag_at);
    std::uint64_t ignored;
    std::size_t length;
    switch (static_cast<schema::WireType>(type)) {
      case schema::WireType::Varint:
        if (!read_varint64(r, ignored))
          return false;
        break;
      case schema::WireType::Fixed64:
        if (!read_fixed(r, 8, ignored))
          return false;
        break;
      case schema::WireType::Fixed32:
        if (!read_fixed(r, 4, ignored))
          return false;
        break;
      case schema::WireType::LengthDelimited:
        if (!read_length32(r, length))
          return false;
        r.pos += length;
        break;
      case schema::WireType::StartGroup:
        if (!skip_group(r, field, tag_at))
          return false;
        break;
      case schema::WireType::EndGroup:
        if (field != number)
          return r.fail(ParseErrorCause::UnexpectedEndGroup, tag_at);
        --r.depth;
        return true;
    }
  }
}

// Each unknown field is appended to the message's flat store as it is read.
bool read_unknown(Reader& r, UnknownFields& unknown, std::uint32_t tag, const std::uint8_t* at) {
  const std::uint32_t number = tag >> 3;
  std::uint64_t value;
  switch (static_cast<schema::WireType>(tag & 7)) {
    case schema::WireType::Varint:
      if (!read_varint64(r, value))
        return false;
      unknown.add_varint(number, value);
      return true;
    case schema::WireType::Fixed64:
      if (!read_fixed(r, 8, value))
        return false;
      unknown.add_fixed64(number, value);
      return true;
    case schema::WireType::Fixed32:
      if (!read_fixed(r, 4, value))
        return false;
      unknown.add_fixed32(number, static_cast<std::uint32_t>(value));
      return true;
    case schema::WireType::LengthDelimited: {
      std::size_t length;
      if (!read_length32(r, length))
        return false;
      unknown.add_length_delimited(number, r.pos, length);
      r.pos += length;
      return true;
    }
    case schema::WireType::StartGroup:
      return skip_group(r, number, at);
    case schema::WireType::EndGroup:
      return r.fail(ParseErrorCause::UnexpectedEndGroup, at);
  }
  return r.fail(ParseErrorCause::InvalidTag, at);  // not reached: wire types 6 and 7 are refused
}

// ---- Known fields ----

enum class Match { NotMine, Read, Failed };

Match result(bool ok) {
  return ok ? Match::Read : Match::Failed;
}

// A oneof member replaces whatever member the oneof held: the variant is set to a fresh default
// member first, and the value is read into it.
template <class V, std::size_t... I>
Match read_oneof(Reader& r, V& oneof, std::uint32_t tag, std::index_sequence<I...>) {
  Match match = Match::NotMine;
  (void)((tag == schema::member_tag<std::variant_alternative_t<I + 1, V>>() &&
          (match = result(read_value(r, oneof.template emplace<I + 1>().value)), true)) ||
         ...);
  return match;
}

template <class T, class F>
Match read_field(Reader& r, T& message, std::uint32_t tag) {
  using M = schema::MemberType<F>;
  auto& slot = message.*F::member;
  if constexpr (IsOneof<M>::value) {
    return read_oneof(r, slot, tag, std::make_index_sequence<std::variant_size_v<M> - 1>{});
  } else {
    if (tag != schema::field_tag<F>())
      return Match::NotMine;
    if constexpr (IsOptional<M>::value || IsOwned<M>::value) {
      // A fresh value replaces the held one; message fields are not merged.
      return result(read_value(r, slot.emplace()));
    } else if constexpr (IsRepeated<M>::value) {
      return result(read_value(r, slot.emplace_back()));
    } else {
      return result(read_value(r, slot));
    }
  }
}

template <class T>
Match read_known(Reader& r, T& message, std::uint32_t tag) {
  return std::apply(
      [&](const auto&... fields) {
        Match match = Match::NotMine;
        (void)(((match = read_field<T, std::remove_cvref_t<decltype(fields)>>(r, message, tag)) !=
                Match::NotMine) ||
               ...);
        return match;
      },
      schema::Message<T>::fields);
}

// Reads fields up to the current limit. Every read checks the limit, so the loop ends exactly
// there.
template <class T>
bool read_message(Reader& r, T& message) {
  while (r.pos != r.limit) {
    const std::uint8_t* const at = r.pos;
    std::uint32_t tag;
    if (!read_tag(r, tag))
      return false;
    if ((tag >> 3) == 0 || (tag & 7) > 5)
      return r.fail(ParseErrorCause::InvalidTag, at);
    switch (read_known(r, message, tag)) {
      case Match::Read:
        continue;
      case Match::Failed:
        return false;
      case Match::NotMine:
        break;
    }
    if (!read_unknown(r, message.special_fields.unknown_fields, tag, at))
      return false;
  }
  return true;
}

}  // namespace

base::Result<FromDesktopClientMsg, ParseError> parse_session_message(
    std::span<const std::uint8_t> payload) {
  const std::uint8_t* const begin = payload.data();
  const std::uint8_t* const end = begin + payload.size();
  Reader reader{begin, begin, end, end};
  FromDesktopClientMsg message;
  if (!read_message(reader, message))
    return base::unexpected(reader.error);
  return message;
}

std::string_view describe(ParseErrorCause cause) {
  switch (cause) {
    case ParseErrorCause::UnexpectedEnd:
      return "unexpected end of input";
    case ParseErrorCause::MalformedVarint:
      return "malformed varint";
    case ParseErrorCause::InvalidTag:
      return "invalid tag";
    case ParseErrorCause::UnexpectedEndGroup:
      return "unexpected end-group tag";
    case ParseErrorCause::InvalidUtf8:
      return "invalid UTF-8 in a string";
    case ParseErrorCause::ValueOutOfRange:
      return "int32 value out of range";
    case ParseErrorCause::NestingTooDeep:
      return "nesting deeper than 100 levels";
    case ParseErrorCause::LengthOverflow:
      return "nested length overflows the position";
    case ParseErrorCause::LengthPastLimit:
      return "length runs past the end of the enclosing message";
  }
  return "unknown parse failure";
}

std::string to_string(const ParseError& error) {
  std::string text(describe(error.cause));
  text += " at byte ";
  text += std::to_string(error.position);
  return text;
}

std::ostream& operator<<(std::ostream& out, ParseErrorCause cause) {
  return out << describe(cause);
}

std::ostream& operator<<(std::ostream& out, const ParseError& error) {
  return out << to_string(error);
}

}  // namespace kestrano::protocol
