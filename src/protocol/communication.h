// Envelope kind 8: acknowledgements, errors and the leave notice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/message_support.h"

namespace kestrano::protocol {

// A machine-readable reason of an ErrorMsg. Any other int32 number is held and written back as it
// is.
enum class ErrorCode : std::int32_t {
  GENERAL_ERROR = 0,
  UNKNOWN_PROTOBUF_FORMAT = 1,
  MESSAGE_TOO_LONG = 2,
  INVALID_FILENAME = 3,
  INVALID_IDENTIFIER = 4,
  WRONG_STATE = 5,
  NO_PERMISSION = 6,
  BAD_REQUEST = 7,
};

// The message with the given id was handled.
struct OkMsg {
  std::string Id;
  SpecialFields special_fields;

  bool operator==(const OkMsg&) const = default;
};

// The message with the given id was refused or failed.
struct ErrorMsg {
  std::string Id;
  std::optional<std::string> Text;
  std::optional<ErrorCode> Code;
  SpecialFields special_fields;

  bool operator==(const ErrorMsg&) const = default;
};

// The sender leaves the session.
struct LeaveMsg {
  SpecialFields special_fields;

  bool operator==(const LeaveMsg&) const = default;
};

struct CommunicationMsg {
  using OkMsg = Member<1, protocol::OkMsg>;
  using ErrorMsg = Member<2, protocol::ErrorMsg>;
  using LeaveMsg = Member<3, protocol::LeaveMsg>;
  using Msg = std::variant<std::monostate, OkMsg, ErrorMsg, LeaveMsg>;

  Msg msg;
  SpecialFields special_fields;

  bool operator==(const CommunicationMsg&) const = default;
};

}  // namespace kestrano::protocol
