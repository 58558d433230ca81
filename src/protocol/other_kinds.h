// The nine envelope kinds that this client does not act on. They are read and written in full by
// their schema, so a malformed payload of such a kind fails the parse like any other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/message_support.h"

namespace kestrano::protocol {

// Text1 is a plain string, so an absent field and an empty string read the same. Text2 to Text4
// are optionals with explicit presence, so a string that was sent empty stays distinct from one
// never sent. A repeated plain or optional field keeps only its last occurrence.
struct TextQuad {
  std::string Text1;
  std::optional<std::string> Text2;
  std::optional<std::string> Text3;
  std::optional<std::string> Text4;
  SpecialFields special_fields;

  bool operator==(const TextQuad&) const = default;
};

// Holds the same field number and value type as OptTextSingle, so both share tag 10. They differ
// only in presence: here an absent Text1 reads as an empty string.
struct TextSingle {
  std::string Text1;
  SpecialFields special_fields;

  bool operator==(const TextSingle&) const = default;
};

// OtherKind2 uses this shape for Member5 and TextSingle for Member6, which keeps the two members'
// presence rules apart.
struct OptTextSingle {
  std::optional<std::string> Text1;
  SpecialFields special_fields;

  bool operator==(const OptTextSingle&) const = default;
};

// Each occurrence of field 1 appends one string through emplace_back, so wire order is kept and an
// empty list is simply no occurrences.
struct TextList {
  std::vector<std::string> Texts;
  SpecialFields special_fields;

  bool operator==(const TextList&) const = default;
};

struct TextPair {
  std::string Text1;
  std::string Text2;
  SpecialFields special_fields;

  bool operator==(const TextPair&) const = default;
};

// Count2 is read with the 32-bit varint reader. That reader allows at most 5 bytes, the fifth at
// most 15, so a larger number fails the parse as a malformed varint instead of being truncated.
struct TextAndCount {
  std::string Text1;
  std::uint32_t Count2 = 0;
  SpecialFields special_fields;

  bool operator==(const TextAndCount&) const = default;
};

struct CountPair {
  std::uint32_t Count1 = 0;
  std::uint32_t Count2 = 0;
  SpecialFields special_fields;

  bool operator==(const CountPair&) const = default;
};

// Num2 is read as a 64-bit varint and then range checked. A negative number arrives sign-extended
// as ten bytes (for -1, nine 0xFF bytes and then 0x01) and passes, while 2147483648 fails with
// ValueOutOfRange.
struct Stamp {
  std::int64_t Num1 = 0;
  std::int32_t Num2 = 0;
  SpecialFields special_fields;

  bool operator==(const Stamp&) const = default;
};

// Each occurrence of field 1 is read as a nested message into a fresh TextPair at the back of
// Pairs, and each such message adds one nesting level.
struct TextPairListWithText {
  std::vector<TextPair> Pairs;
  std::optional<std::string> Text2;
  SpecialFields special_fields;

  bool operator==(const TextPairListWithText&) const = default;
};

// A choice among five empty members numbered 1 to 5. Reading a second member emplaces it over the
// first, so only the last one on the wire survives.
struct UnitChoice {
  using Member1 = Member<1, Unit>;
  using Member2 = Member<2, Unit>;
  using Member3 = Member<3, Unit>;
  using Member4 = Member<4, Unit>;
  using Member5 = Member<5, Unit>;
  using Msg = std::variant<std::monostate, Member1, Member2, Member3, Member4, Member5>;

  Msg msg;
  // Fields the schema table does not list are appended here by the reader.
  SpecialFields special_fields;

  bool operator==(const UnitChoice&) const = default;
};

// Member6 nests a UnitChoice inside this message, so setting it costs two nesting levels below the
// envelope.
struct OtherKind1 {
  using Member1 = Member<1, TextQuad>;
  using Member2 = Member<2, TextQuad>;
  using Member3 = Member<3, Unit>;
  using Member4 = Member<4, Unit>;
  using Member5 = Member<5, TextSingle>;
  using Member6 = Member<6, UnitChoice>;
  using Msg = std::variant<std::monostate, Member1, Member2, Member3, Member4, Member5, Member6>;

  Msg msg;
  SpecialFields special_fields;

  bool operator==(const OtherKind1&) const = default;
};

struct OtherKind2 {
  using Member1 = Member<1, TextList>;
  using Member2 = Member<2, TextList>;
  using Member3 = Member<3, TextPair>;
  using Member4 = Member<4, TextPair>;
  using Member5 = Member<5, OptTextSingle>;
  using Member6 = Member<6, TextSingle>;
  using Member7 = Member<7, Unit>;
  using Member8 = Member<8, Unit>;
  using Member9 = Member<9, Unit>;
  using Msg = std::variant<std::monostate, Member1, Member2, Member3, Member4, Member5, Member6,
                           Member7, Member8, Member9>;

  Msg msg;
  SpecialFields special_fields;

  bool operator==(const OtherKind2&) const = default;
};

// A text pair or nothing; the shape of kinds 3 and 13.
using TextPairOrUnit = std::variant<std::monostate, Member<1, TextPair>, Member<2, Unit>>;
// One of two empty members; the shape of kinds 5 and 12.
using UnitOrUnit = std::variant<std::monostate, Member<1, Unit>, Member<2, Unit>>;

// Its Msg is the shared alias TextPairOrUnit, so it is the same variant type as OtherKind13's. Any
// OneofNames specialisation for it would apply to both kinds, and both print Member1 and Member2.
struct OtherKind3 {
  using Member1 = Member<1, TextPair>;
  using Member2 = Member<2, Unit>;
  using Msg = TextPairOrUnit;

  Msg msg;
  SpecialFields special_fields;

  bool operator==(const OtherKind3&) const = default;
};

// Shares its variant type UnitOrUnit with OtherKind12, so the two kinds print identical member
// names.
struct OtherKind5 {
  using Member1 = Member<1, Unit>;
  using Member2 = Member<2, Unit>;
  using Msg = UnitOrUnit;

  Msg msg;
  SpecialFields special_fields;

  bool operator==(const OtherKind5&) const = default;
};

struct OtherKind6 {
  using Member1 = Member<1, TextAndCount>;
  using Member2 = Member<2, TextAndCount>;
  using Member3 = Member<3, CountPair>;
  using Msg = std::variant<std::monostate, Member1, Member2, Member3>;

  Msg msg;
  SpecialFields special_fields;

  bool operator==(const OtherKind6&) const = default;
};

// The oneof members start at number 3 because numbers 1 and 2 belong to the plain fields. The
// table lists Text1, Stamp and then the oneof, so the tags come out in the order 1, 2, 3, 4.
struct OtherKind10 {
  using Member3 = Member<3, TextSingle>;
  using Member4 = Member<4, TextPairListWithText>;
  using Msg = std::variant<std::monostate, Member3, Member4>;

  std::string Text1;
  // A singular message field: a second occurrence replaces the held Stamp rather than merging into
  // it. The type is qualified with protocol:: because the member takes the same name.
  Owned<protocol::Stamp> Stamp;
  Msg msg;
  SpecialFields special_fields;

  bool operator==(const OtherKind10&) const = default;
};

// Num1 is read through the int32 path, so a value outside the int32 range fails the whole parse.
struct OtherKind11 {
  std::int32_t Num1 = 0;
  std::optional<std::string> Text2;
  SpecialFields special_fields;

  bool operator==(const OtherKind11&) const = default;
};

struct OtherKind12 {
  using Member1 = Member<1, Unit>;
  using Member2 = Member<2, Unit>;
  using Msg = UnitOrUnit;

  Msg msg;
  SpecialFields special_fields;

  bool operator==(const OtherKind12&) const = default;
};

struct OtherKind13 {
  using Member1 = Member<1, TextPair>;
  using Member2 = Member<2, Unit>;
  using Msg = TextPairOrUnit;

  Msg msg;
  SpecialFields special_fields;

  bool operator==(const OtherKind13&) const = default;
};

}  // namespace kestrano::protocol
