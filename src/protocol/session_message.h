// The session message envelope exchanged with the consultant, its reader and its writer. One
// encoded envelope, without a length prefix, is the whole payload of one byte stream or data
// packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "protocol/communication.h"
#include "protocol/message_support.h"
#include "protocol/native_client.h"
#include "protocol/other_kinds.h"

namespace kestrano::protocol {

struct FromDesktopClientMsg {
  using OtherKind1 = Member<1, protocol::OtherKind1>;
  using OtherKind2 = Member<2, protocol::OtherKind2>;
  using OtherKind3 = Member<3, protocol::OtherKind3>;
  using OtherKind5 = Member<5, protocol::OtherKind5>;
  using OtherKind6 = Member<6, protocol::OtherKind6>;
  using NativeClientMsg = Member<7, protocol::NativeClientMsg>;
  using CommunicationMsg = Member<8, protocol::CommunicationMsg>;
  using OtherKind10 = Member<10, protocol::OtherKind10>;
  using OtherKind11 = Member<11, protocol::OtherKind11>;
  using OtherKind12 = Member<12, protocol::OtherKind12>;
  using OtherKind13 = Member<13, protocol::OtherKind13>;
  using Msg = std::variant<std::monostate, OtherKind1, OtherKind2, OtherKind3, OtherKind5,
                           OtherKind6, NativeClientMsg, CommunicationMsg, OtherKind10, OtherKind11,
                           OtherKind12, OtherKind13>;

  // Field 9: the message id (room name, own identity and Unix time in microseconds joined by "_").
  std::string Id;
  Msg msg;
  SpecialFields special_fields;

  bool operator==(const FromDesktopClientMsg&) const = default;
};

// Why a payload could not be read.
enum class ParseErrorCause {
  // The input (or the enclosing message) ends inside a tag, a varint, a fixed-width value, a
  // length-delimited value, a nested message or a group.
  UnexpectedEnd,
  // A varint longer than its field kind allows, or with a last byte beyond the value range.
  MalformedVarint,
  // A tag with field number 0 or wire type 6 or 7.
  InvalidTag,
  // An end-group tag outside a group, or one that closes a group of another field number.
  UnexpectedEndGroup,
  // A string field that is not valid UTF-8.
  InvalidUtf8,
  // An int32 or enum value outside the signed 32-bit range.
  ValueOutOfRange,
  // Messages and groups nested deeper than 100 levels.
  NestingTooDeep,
  // A nested length whose end would overflow the position counter.
  LengthOverflow,
  // A length that runs past the end of the enclosing message.
  LengthPastLimit,
};

struct ParseError {
  ParseErrorCause cause = ParseErrorCause::UnexpectedEnd;
  // Offset in the payload of the byte where the failing element begins (for invalid UTF-8, the
  // first byte of the offending sequence).
  std::size_t position = 0;

  bool operator==(const ParseError&) const = default;
};

// A short English text for the cause, such as "invalid UTF-8 in a string".
std::string_view describe(ParseErrorCause cause);
// The cause and the position, such as "invalid UTF-8 in a string at byte 12".
std::string to_string(const ParseError& error);
std::ostream& operator<<(std::ostream& out, ParseErrorCause cause);
std::ostream& operator<<(std::ostream& out, const ParseError& error);

enum class EncodeError {
  // A message (the envelope or one nested in it) whose encoded size does not fit the 32-bit cached
  // size and length prefix.
  MessageTooLarge,
};

std::string_view describe(EncodeError error);
std::ostream& operator<<(std::ostream& out, EncodeError error);

// Reads one envelope from the whole payload. An empty payload reads as the default envelope. On
// failure nothing of the partly read message is returned.
base::Result<FromDesktopClientMsg, ParseError> parse_session_message(
    std::span<const std::uint8_t> payload);

// Writes the envelope: `Id` first, then the set member of `msg`, then the unknown fields. Fills in
// the cached size of every record of `message` and changes nothing else in it.
base::Result<Bytes, EncodeError> encode_session_message(const FromDesktopClientMsg& message);

}  // namespace kestrano::protocol
