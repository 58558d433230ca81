// The debug text form of every session protocol message, of each oneof and of the two enums, for
// log lines. A message prints as its type name with its fields in braces in schema order, then
// `special_fields`; a oneof as None or Some(Member(value)); an optional value as None or
// Some(value); a singular message field as MessageField(None) or MessageField(Some(...)); an enum
// as its value's name, or as the number when it names no value. The alternate form puts one field
// per line.
#pragma once

#include <ostream>
#include <string>
#include <type_traits>

#include "protocol/session_message.h"

namespace kestrano::protocol {

enum class DebugStyle {
  Compact,
  // Multi-line, one field or element per line, indented by four spaces per level.
  Alternate,
};

template <class T>
struct HasDebugText : std::false_type {};

// Every type with a debug text form. Kinds 3 and 13 share one oneof type, and so do kinds 5 and 12
// (TextPairOrUnit and UnitOrUnit); each is listed once.
#define KESTRANO_PROTOCOL_DEBUG_TYPES(X) \
  X(Unit)                                \
  X(HelperClientKind)                    \
  X(DesktopClientShareEntity)            \
  X(DesktopClientShareInfo)              \
  X(NativeClientViewerPointer)           \
  X(HelperClientInfo)                    \
  X(DesktopClientMsg)                    \
  X(DesktopClientMsg::Msg)               \
  X(MobileClientMsg)                     \
  X(NativeClientMsg)                     \
  X(NativeClientMsg::Msg)                \
  X(ErrorCode)                           \
  X(OkMsg)                               \
  X(ErrorMsg)                            \
  X(LeaveMsg)                            \
  X(CommunicationMsg)                    \
  X(CommunicationMsg::Msg)               \
  X(TextQuad)                            \
  X(TextSingle)                          \
  X(OptTextSingle)                       \
  X(TextList)                            \
  X(TextPair)                            \
  X(TextAndCount)                        \
  X(CountPair)                           \
  X(Stamp)                               \
  X(TextPairListWithText)                \
  X(UnitChoice)                          \
  X(UnitChoice::Msg)                     \
  X(OtherKind1)                          \
  X(OtherKind1::Msg)                     \
  X(OtherKind2)                          \
  X(OtherKind2::Msg)                     \
  X(TextPairOrUnit)                      \
  X(UnitOrUnit)                          \
  X(OtherKind3)                          \
  X(OtherKind5)                          \
  X(OtherKind6)                          \
  X(OtherKind6::Msg)                     \
  X(OtherKind10)                         \
  X(OtherKind10::Msg)                    \
  X(OtherKind11)                         \
  X(OtherKind12)                         \
  X(OtherKind13)                         \
  X(FromDesktopClientMsg)                \
  X(FromDesktopClientMsg::Msg)

#define KESTRANO_PROTOCOL_HAS_DEBUG_TEXT(T) \
  template <>                               \
  struct HasDebugText<T> : std::true_type {};
KESTRANO_PROTOCOL_DEBUG_TYPES(KESTRANO_PROTOCOL_HAS_DEBUG_TEXT)
#undef KESTRANO_PROTOCOL_HAS_DEBUG_TEXT

template <class T>
requires HasDebugText<T>::value std::string debug_string(const T& value,
                                                         DebugStyle style = DebugStyle::Compact);

template <class T>
requires HasDebugText<T>::value std::ostream& operator<<(std::ostream& out, const T& value) {
  return out << debug_string(value);
}

}  // namespace kestrano::protocol
