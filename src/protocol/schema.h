// The schema of every session protocol message as compile-time tables: for each message its type
// name and its fields in the order in which they are written and printed (field number, member and
// name), and for each oneof the names of its members. The reader, the writer and the debug text
// form are generic over these tables. Internal to the protocol library and its tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/session_message.h"

namespace kestrano::protocol::schema {

// A field that is not part of a oneof. The presence follows from the member's type: a plain value,
// std::optional (explicit presence), std::vector other than Bytes (repeated) or Owned (singular
// message field).
template <std::uint32_t Number, auto Ptr>
struct Field {
  // Combined with the wire type by make_tag, which shifts it left by three bits.
  static constexpr std::uint32_t number = Number;
  static constexpr auto member = Ptr;
  // KESTRANO_FIELD stringises the member's identifier, so the printed name always equals the C++
  // member name.
  std::string_view name;
};

// A oneof; its members' field numbers are part of the variant's alternative types.
template <auto Ptr>
struct Oneof {
  static constexpr auto member = Ptr;
  // KESTRANO_ONEOF always sets this to "msg", and the pointer always refers to the member msg.
  std::string_view name;
};

// Specialised for every message type: `name` and `fields` (a tuple of Field and Oneof).
template <class T>
struct Message;

// Holds for every type with a Message specialisation. read_value for nested messages is
// constrained on it, and wire_type_of sends such types to the length-delimited branch.
template <class T>
concept IsMessage = requires {
  Message<T>::name;
};

// ---- Classification of member types ----

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsRepeated : std::false_type {};
// A vector of std::uint8_t is not classed as repeated, so read_field treats such a member as a
// single plain value.
template <class T>
struct IsRepeated<std::vector<T>> : std::bool_constant<!std::is_same_v<T, std::uint8_t>> {};

template <class T>
struct IsOwned : std::false_type {};
template <class T>
struct IsOwned<Owned<T>> : std::true_type {};

template <class T>
struct IsOneof : std::false_type {};
// Only a variant whose first alternative is std::monostate counts. read_field tests this before
// the other classes, so a oneof is matched against its members' tags instead of one field tag.
template <class... Ts>
struct IsOneof<std::variant<std::monostate, Ts...>> : std::true_type {};

template <class P>
struct MemberPointer;
// Splits a pointer-to-member M C::* into its member type. MemberType first strips the const that
// comes from the static constexpr descriptor.
template <class C, class M>
struct MemberPointer<M C::*> {
  using type = M;
};

// The member type behind a descriptor.
template <class F>
using MemberType = typename MemberPointer<std::remove_cv_t<decltype(F::member)>>::type;

// The value type of a member: the element of an optional, a list or an owned field.
template <class M>
struct ValueOf {
  using type = M;
};
template <class T>
struct ValueOf<std::optional<T>> {
  using type = T;
};
// The requires clause keeps vector<uint8_t> out, so its ValueType stays the vector itself and is
// checked by wire_type_of as a whole value.
template <class T>
requires IsRepeated<std::vector<T>>::value struct ValueOf<std::vector<T>> {
  using type = T;
};
template <class T>
struct ValueOf<Owned<T>> {
  using type = T;
};
template <class M>
using ValueType = typename ValueOf<M>::type;

// These values match the low three bits of a tag. Bits 6 and 7 have no enumerator, and the reader
// refuses them before casting.
enum class WireType : std::uint32_t {
  Varint = 0,
  Fixed64 = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  Fixed32 = 5,
};

// The wire type of a value type of the schema.
template <class V>
constexpr WireType wire_type_of() {
  if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, std::int32_t> ||
                std::is_same_v<V, std::uint32_t> || std::is_same_v<V, std::int64_t> ||
                std::is_enum_v<V>) {
    return WireType::Varint;
  } else {
    // Any other member type stops the build here, so a table entry of an unsupported type cannot
    // compile.
    static_assert(std::is_same_v<V, std::string> || std::is_same_v<V, Bytes> || IsMessage<V>,
                  "not a value type of the schema");
    return WireType::LengthDelimited;
  }
}

// For example, field 9 with a varint gives 9 << 3 | 0 = 72, and field 2 length-delimited gives 2
// << 3 | 2 = 18.
constexpr std::uint32_t make_tag(std::uint32_t number, WireType type) {
  return (number << 3) | static_cast<std::uint32_t>(type);
}

// The tag of a field (not a oneof) and of a oneof member.
template <class F>
constexpr std::uint32_t field_tag() {
  // The value type decides the wire type. For HelperClientInfo, Kind (1, enum) gives tag 8.
  // DesktopClient (6, Owned of a message) gives 6 << 3 | 2 = 50. Repeated Screens (1, message)
  // gives 10.
  return make_tag(F::number, wire_type_of<ValueType<MemberType<F>>>());
}
template <class A>
constexpr std::uint32_t member_tag() {
  // A member's number and value type come from its Member alias. DesktopClientShareScreen (4,
  // int64) gives tag 32, and DesktopClientShareNothing (3, Unit, a message) gives 26.
  return make_tag(A::number, wire_type_of<typename A::value_type>());
}

// ---- Oneof member names ----

inline constexpr std::array<std::string_view, 10> kNumberedMemberNames = {
    "",        "Member1", "Member2", "Member3", "Member4",
    "Member5", "Member6", "Member7", "Member8", "Member9"};

// The names of a oneof's members by alternative index (index 0, the unset state, has none). The
// kinds of the other envelope kinds name their members Member1, Member2, ... by field number.
template <class V>
struct OneofNames;

template <class... Ts>
struct NumberedMembers {
  // Names come from each alternative's field number, not its index. OtherKind10's oneof therefore
  // yields "", "Member3", "Member4". The lookup array covers numbers 1 to 9.
  static constexpr std::array<std::string_view, sizeof...(Ts) + 1> names = {
      "", kNumberedMemberNames[Ts::number]...};
};
// Fallback for every oneof. The full specialisations below take precedence for the four oneofs
// that carry real names.
template <class... Ts>
struct OneofNames<std::variant<std::monostate, Ts...>> : NumberedMembers<Ts...> {};

template <>
struct OneofNames<DesktopClientMsg::Msg> {
  static constexpr std::array<std::string_view, 11> names = {"",
                                                             "DesktopClientShareInfoWanted",
                                                             "DesktopClientShareInfo",
                                                             "DesktopClientShareNothing",
                                                             "DesktopClientShareScreen",
                                                             "DesktopClientShareWindow",
                                                             "DesktopClientShareLastFrame",
                                                             "DesktopClientShowViewerPointer",
                                                             "DesktopClientDrawStartMarker",
                                                             "DesktopClientDrawStartRectangle",
                                                             "DesktopClientDrawStop"};
};
template <>
struct OneofNames<NativeClientMsg::Msg> {
  // Names are indexed by alternative, not field number: index 4, NativeClientViewerPointer, is
  // field 5.
  static constexpr std::array<std::string_view, 5> names = {
      "", "HelperClientInfo", "DesktopClientMsg", "MobileClientMsg", "NativeClientViewerPointer"};
};
template <>
struct OneofNames<CommunicationMsg::Msg> {
  static constexpr std::array<std::string_view, 4> names = {"", "OkMsg", "ErrorMsg", "LeaveMsg"};
};
template <>
struct OneofNames<FromDesktopClientMsg::Msg> {
  // Must follow the order of the envelope variant's alternatives exactly, because printing looks a
  // name up by the held alternative's index.
  static constexpr std::array<std::string_view, 12> names = {"",
                                                             "OtherKind1",
                                                             "OtherKind2",
                                                             "OtherKind3",
                                                             "OtherKind5",
                                                             "OtherKind6",
                                                             "NativeClientMsg",
                                                             "CommunicationMsg",
                                                             "OtherKind10",
                                                             "OtherKind11",
                                                             "OtherKind12",
                                                             "OtherKind13"};
};

// ---- The messages ----

#define KESTRANO_FIELD(Type, number, name) \
  Field<number, &Type::name> {             \
#name                                  \
  }
// Every oneof in the schema is the member msg of its message.
#define KESTRANO_ONEOF(Type) \
  Oneof<&Type::msg> {        \
    "msg"                    \
  }

// With an empty field tuple, read_known returns NotMine for every tag, so the reader files any
// field inside a Unit as unknown.
template <>
struct Message<Unit> {
  static constexpr std::string_view name = "Unit";
  static constexpr std::tuple<> fields{};
};

template <>
struct Message<DesktopClientShareEntity> {
  using T = DesktopClientShareEntity;
  static constexpr std::string_view name = "DesktopClientShareEntity";
  // Tags are 8 (Identity, int64), 18 (Title) and 26 (Image).
  static constexpr auto fields = std::make_tuple(
      KESTRANO_FIELD(T, 1, Identity), KESTRANO_FIELD(T, 2, Title), KESTRANO_FIELD(T, 3, Image));
};

template <>
struct Message<DesktopClientShareInfo> {
  using T = DesktopClientShareInfo;
  static constexpr std::string_view name = "DesktopClientShareInfo";
  // Each occurrence of field 1 or 2 appends one entity to Screens or Windows. FilteredWindows is a
  // plain uint32 with tag 24.
  static constexpr auto fields =
      std::make_tuple(KESTRANO_FIELD(T, 1, Screens), KESTRANO_FIELD(T, 2, Windows),
                      KESTRANO_FIELD(T, 3, FilteredWindows));
};

template <>
struct Message<NativeClientViewerPointer> {
  using T = NativeClientViewerPointer;
  static constexpr std::string_view name = "NativeClientViewerPointer";
  static constexpr auto fields = std::make_tuple(KESTRANO_FIELD(T, 1, X), KESTRANO_FIELD(T, 2, Y),
                                                 KESTRANO_FIELD(T, 3, Identity));
};

template <>
struct Message<HelperClientInfo> {
  using T = HelperClientInfo;
  static constexpr std::string_view name = "HelperClientInfo";
  static constexpr auto fields =
      std::make_tuple(KESTRANO_FIELD(T, 1, Kind), KESTRANO_FIELD(T, 2, Version),
                      KESTRANO_FIELD(T, 3, Commit), KESTRANO_FIELD(T, 4, BuildTimeUtc),
                      KESTRANO_FIELD(T, 5, Platform), KESTRANO_FIELD(T, 6, DesktopClient));
};

template <>
struct Message<DesktopClientMsg> {
  static constexpr std::string_view name = "DesktopClientMsg";
  static constexpr auto fields = std::make_tuple(KESTRANO_ONEOF(DesktopClientMsg));
};

template <>
struct Message<MobileClientMsg> {
  using T = MobileClientMsg;
  static constexpr std::string_view name = "MobileClientMsg";
  // Two separate Owned fields, tags 10 and 18, rather than a oneof, so reading one never clears
  // the other.
  static constexpr auto fields = std::make_tuple(KESTRANO_FIELD(T, 1, MobileClientSharePause),
                                                 KESTRANO_FIELD(T, 2, MobileClientShareUnpause));
};

template <>
struct Message<NativeClientMsg> {
  static constexpr std::string_view name = "NativeClientMsg";
  static constexpr auto fields = std::make_tuple(KESTRANO_ONEOF(NativeClientMsg));
};

template <>
struct Message<OkMsg> {
  static constexpr std::string_view name = "OkMsg";
  static constexpr auto fields = std::make_tuple(KESTRANO_FIELD(OkMsg, 1, Id));
};

template <>
struct Message<ErrorMsg> {
  using T = ErrorMsg;
  static constexpr std::string_view name = "ErrorMsg";
  static constexpr auto fields = std::make_tuple(
      KESTRANO_FIELD(T, 1, Id), KESTRANO_FIELD(T, 2, Text), KESTRANO_FIELD(T, 3, Code));
};

template <>
struct Message<LeaveMsg> {
  static constexpr std::string_view name = "LeaveMsg";
  static constexpr std::tuple<> fields{};
};

template <>
struct Message<CommunicationMsg> {
  static constexpr std::string_view name = "CommunicationMsg";
  static constexpr auto fields = std::make_tuple(KESTRANO_ONEOF(CommunicationMsg));
};

template <>
struct Message<TextQuad> {
  using T = TextQuad;
  static constexpr std::string_view name = "TextQuad";
  static constexpr auto fields =
      std::make_tuple(KESTRANO_FIELD(T, 1, Text1), KESTRANO_FIELD(T, 2, Text2),
                      KESTRANO_FIELD(T, 3, Text3), KESTRANO_FIELD(T, 4, Text4));
};

template <>
struct Message<TextSingle> {
  static constexpr std::string_view name = "TextSingle";
  // Tag 10, the same as OptTextSingle's single field.
  static constexpr auto fields = std::make_tuple(KESTRANO_FIELD(TextSingle, 1, Text1));
};

template <>
struct Message<OptTextSingle> {
  static constexpr std::string_view name = "OptTextSingle";
  static constexpr auto fields = std::make_tuple(KESTRANO_FIELD(OptTextSingle, 1, Text1));
};

template <>
struct Message<TextList> {
  static constexpr std::string_view name = "TextList";
  static constexpr auto fields = std::make_tuple(KESTRANO_FIELD(TextList, 1, Texts));
};

template <>
struct Message<TextPair> {
  static constexpr std::string_view name = "TextPair";
  static constexpr auto fields =
      std::make_tuple(KESTRANO_FIELD(TextPair, 1, Text1), KESTRANO_FIELD(TextPair, 2, Text2));
};

template <>
struct Message<TextAndCount> {
  static constexpr std::string_view name = "TextAndCount";
  // Tags 10 (Text1) and 16 (Count2).
  static constexpr auto fields = std::make_tuple(KESTRANO_FIELD(TextAndCount, 1, Text1),
                                                 KESTRANO_FIELD(TextAndCount, 2, Count2));
};

template <>
struct Message<CountPair> {
  static constexpr std::string_view name = "CountPair";
  static constexpr auto fields =
      std::make_tuple(KESTRANO_FIELD(CountPair, 1, Count1), KESTRANO_FIELD(CountPair, 2, Count2));
};

template <>
struct Message<Stamp> {
  static constexpr std::string_view name = "Stamp";
  // Both fields are varints, tags 8 and 16, with different range rules on reading.
  static constexpr auto fields =
      std::make_tuple(KESTRANO_FIELD(Stamp, 1, Num1), KESTRANO_FIELD(Stamp, 2, Num2));
};

template <>
struct Message<TextPairListWithText> {
  using T = TextPairListWithText;
  static constexpr std::string_view name = "TextPairListWithText";
  static constexpr auto fields =
      std::make_tuple(KESTRANO_FIELD(T, 1, Pairs), KESTRANO_FIELD(T, 2, Text2));
};

template <>
struct Message<UnitChoice> {
  static constexpr std::string_view name = "UnitChoice";
  static constexpr auto fields = std::make_tuple(KESTRANO_ONEOF(UnitChoice));
};

// For messages whose only field is the oneof msg. The printed name is the stringised type name.
#define KESTRANO_ONEOF_ONLY_MESSAGE(Type)                                 \
  template <>                                                             \
  struct Message<Type> {                                                  \
    static constexpr std::string_view name = #Type;                       \
    static constexpr auto fields = std::make_tuple(KESTRANO_ONEOF(Type)); \
  };
// OtherKind10 and OtherKind11 are spelled out below because they carry plain fields.
KESTRANO_ONEOF_ONLY_MESSAGE(OtherKind1)
KESTRANO_ONEOF_ONLY_MESSAGE(OtherKind2)
KESTRANO_ONEOF_ONLY_MESSAGE(OtherKind3)
KESTRANO_ONEOF_ONLY_MESSAGE(OtherKind5)
KESTRANO_ONEOF_ONLY_MESSAGE(OtherKind6)
KESTRANO_ONEOF_ONLY_MESSAGE(OtherKind12)
KESTRANO_ONEOF_ONLY_MESSAGE(OtherKind13)
#undef KESTRANO_ONEOF_ONLY_MESSAGE

template <>
struct Message<OtherKind10> {
  using T = OtherKind10;
  static constexpr std::string_view name = "OtherKind10";
  // Field order in this tuple is the order written and printed, and it keeps the numbers ascending
  // from 1 to 4.
  static constexpr auto fields =
      std::make_tuple(KESTRANO_FIELD(T, 1, Text1), KESTRANO_FIELD(T, 2, Stamp), KESTRANO_ONEOF(T));
};

template <>
struct Message<OtherKind11> {
  using T = OtherKind11;
  static constexpr std::string_view name = "OtherKind11";
  static constexpr auto fields =
      std::make_tuple(KESTRANO_FIELD(T, 1, Num1), KESTRANO_FIELD(T, 2, Text2));
};

// The envelope lists `Id` (field 9) first: it is written before the oneof member.
template <>
struct Message<FromDesktopClientMsg> {
  using T = FromDesktopClientMsg;
  static constexpr std::string_view name = "FromDesktopClientMsg";
  // Id gives tag 72.
  static constexpr auto fields = std::make_tuple(KESTRANO_FIELD(T, 9, Id), KESTRANO_ONEOF(T));
};

#undef KESTRANO_FIELD
#undef KESTRANO_ONEOF

// ---- Checks of the tables ----

template <class F>
struct IsOneofDescriptor : std::false_type {};
template <auto Ptr>
struct IsOneofDescriptor<Oneof<Ptr>> : std::true_type {};

// Calls `visit(tag)` for the known tags of a message in table order (a oneof's members in
// alternative order).
template <class T, class Visit>
constexpr void for_each_tag(Visit&& visit) {
  std::apply(
      [&](const auto&... f) {
        // Expands a oneof into one tag per member, skipping index 0 (the unset state), and a plain
        // field into its single tag.
        auto one = [&](const auto& descriptor) {
          using F = std::remove_cvref_t<decltype(descriptor)>;
          if constexpr (IsOneofDescriptor<F>::value) {
            using V = MemberType<F>;
            // A template lambda invoked at once over indices 0 to n-2. The I + 1 offset moves past
            // std::monostate.
            [&]<std::size_t... I>(std::index_sequence<I...>) {
              (visit(member_tag<std::variant_alternative_t<I + 1, V>>()), ...);
            }
            (std::make_index_sequence<std::variant_size_v<V> - 1>{});
          } else {
            visit(field_tag<F>());
          }
        };
        (void)one;
        (one(f), ...);
      },
      Message<T>::fields);
}

// Every message but the envelope is written in ascending field-number order, so its table must list
// the fields that way.
template <class T>
constexpr bool numbers_ascending() {
  // Starting at 0 requires the first number to be at least 1. Because the test is strict, a
  // repeated number also fails. OtherKind10 yields 1, 2, 3, 4 and passes.
  std::uint32_t last = 0;
  bool ascending = true;
  for_each_tag<T>([&](std::uint32_t tag) {
    if ((tag >> 3) <= last)
      ascending = false;
    last = tag >> 3;
  });
  // constexpr, so the result can be checked at compile time.
  return ascending;
}

}  // namespace kestrano::protocol::schema
