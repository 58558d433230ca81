// The writer of session messages, in two passes driven by the schema tables: the first computes
// every message's encoded size bottom-up and stores it as the message's cached size; the second
// writes into a buffer of exactly the total size, using the cached sizes as length prefixes. Fields
// are written in table order (ascending field numbers, except the envelope, whose `Id` comes
// first), then the unknown fields grouped by field number.

#include <bit>
#include <cstring>
#include <limits>
#include <ostream>

#include "base/fatal.h"
#include "protocol/schema.h"
#include "protocol/session_message.h"

namespace kestrano::protocol {
namespace {

using schema::IsMessage;
using schema::IsOneof;
using schema::IsOptional;
using schema::IsOwned;
using schema::IsRepeated;

// Checked at compile time, so a schema table listed out of ascending order stops the build instead
// of making the writer emit fields out of order.
#define KESTRANO_CHECK_ORDER(T) \
  static_assert(schema::numbers_ascending<T>(), #T " must list its fields in ascending order");
// One check per message type; a type without a line here is not checked.
KESTRANO_CHECK_ORDER(Unit)
KESTRANO_CHECK_ORDER(DesktopClientShareEntity)
KESTRANO_CHECK_ORDER(DesktopClientShareInfo)
KESTRANO_CHECK_ORDER(NativeClientViewerPointer)
KESTRANO_CHECK_ORDER(HelperClientInfo)
KESTRANO_CHECK_ORDER(DesktopClientMsg)
KESTRANO_CHECK_ORDER(MobileClientMsg)
KESTRANO_CHECK_ORDER(NativeClientMsg)
KESTRANO_CHECK_ORDER(OkMsg)
KESTRANO_CHECK_ORDER(ErrorMsg)
KESTRANO_CHECK_ORDER(LeaveMsg)
KESTRANO_CHECK_ORDER(CommunicationMsg)
KESTRANO_CHECK_ORDER(TextQuad)
KESTRANO_CHECK_ORDER(TextSingle)
KESTRANO_CHECK_ORDER(OptTextSingle)
KESTRANO_CHECK_ORDER(TextList)
KESTRANO_CHECK_ORDER(TextPair)
KESTRANO_CHECK_ORDER(TextAndCount)
KESTRANO_CHECK_ORDER(CountPair)
KESTRANO_CHECK_ORDER(Stamp)
KESTRANO_CHECK_ORDER(TextPairListWithText)
KESTRANO_CHECK_ORDER(UnitChoice)
KESTRANO_CHECK_ORDER(OtherKind1)
KESTRANO_CHECK_ORDER(OtherKind2)
KESTRANO_CHECK_ORDER(OtherKind3)
KESTRANO_CHECK_ORDER(OtherKind5)
KESTRANO_CHECK_ORDER(OtherKind6)
KESTRANO_CHECK_ORDER(OtherKind10)
KESTRANO_CHECK_ORDER(OtherKind11)
KESTRANO_CHECK_ORDER(OtherKind12)
KESTRANO_CHECK_ORDER(OtherKind13)
#undef KESTRANO_CHECK_ORDER

constexpr std::size_t varint_size(std::uint64_t value) {
  // Seven value bits per byte, rounded up; `| 1` makes zero take one byte. Example: 300 has bit
  // width 9, so (9 + 6) / 7 = 2 bytes; the largest 64-bit value takes 10.
  return (static_cast<std::size_t>(std::bit_width(value | 1)) + 6) / 7;
}

// ---- First pass: sizes ----

// Set when some message's size does not fit its 32-bit cached size.
struct Sizer {
  // Sticky across the whole pass: any nested message may set it, and sizing carries on, so the
  // caller checks it only once at the end.
  bool too_large = false;
};

template <class T>
std::uint64_t message_size(Sizer& sizer, const T& message);

// A bool is written as the single varint byte 0 or 1.
std::uint64_t value_size(Sizer&, bool) {
  return 1;
}
// Negative values become large unsigned numbers, so they always take 10 bytes.
std::uint64_t value_size(Sizer&, std::int64_t v) {
  return varint_size(static_cast<std::uint64_t>(v));
}
std::uint64_t value_size(Sizer&, std::uint32_t v) {
  return varint_size(v);
}
// Negative int32 and enum values are sign-extended to 64 bits and take 10 bytes.
std::uint64_t value_size(Sizer&, std::int32_t v) {
  // Example: -1 sign-extends to all 64 bits set and takes 10 bytes, where a zero-extended cast
  // would take 5.
  return varint_size(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}
template <class E>
requires std::is_enum_v<E> std::uint64_t value_size(Sizer& sizer, E v) {
  // Enums go through the int32 overload, so negative enum values are sign-extended the same way.
  return value_size(sizer, static_cast<std::int32_t>(v));
}
std::uint64_t value_size(Sizer&, const std::string& v) {
  // Length prefix plus the raw bytes; a 5-byte string takes 6.
  return varint_size(v.size()) + v.size();
}
std::uint64_t value_size(Sizer&, const Bytes& v) {
  return varint_size(v.size()) + v.size();
}
template <class T>
requires IsMessage<T> std::uint64_t value_size(Sizer& sizer, const T& message) {
  // The nested call also stores the nested message's cached size, which the second pass writes as
  // this length prefix.
  const std::uint64_t size = message_size(sizer, message);
  return varint_size(size) + size;
}

// Whether a plain field holds its default and is therefore left out.
template <class V>
bool is_default(const V& v) {
  // Strings and bytes count as default when empty; every other plain type when equal to its
  // value-initialized form, such as 0, false or the enum value 0.
  if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, Bytes>) {
    return v.empty();
  } else {
    return v == V{};
  }
}

template <class V, std::size_t... I>
std::uint64_t oneof_size(Sizer& sizer, const V& oneof, std::index_sequence<I...>) {
  // Index 0 is the empty state and sizes as 0; the set member lives at I + 1, and the `||` fold
  // stops at the first index that matches.
  std::uint64_t size = 0;
  (void)((oneof.index() == I + 1 &&
          (size = varint_size(schema::member_tag<std::variant_alternative_t<I + 1, V>>()) +
                  value_size(sizer, std::get<I + 1>(oneof).value),
           true)) ||
         ...);
  return size;
}

template <class T, class F>
std::uint64_t field_size(Sizer& sizer, const T& message) {
  using M = schema::MemberType<F>;
  const auto& slot = message.*F::member;
  if constexpr (IsOneof<M>::value) {
    // The size minus one leaves out the empty state at index 0.
    return oneof_size(sizer, slot, std::make_index_sequence<std::variant_size_v<M> - 1>{});
  } else {
    constexpr std::uint64_t tag_size = varint_size(schema::field_tag<F>());
    // Presence alone decides, so a present zero or empty value is still counted.
    if constexpr (IsOptional<M>::value || IsOwned<M>::value) {
      return slot ? tag_size + value_size(sizer, *slot) : 0;
    } else if constexpr (IsRepeated<M>::value) {
      // One tag per element, never packed; an empty list takes 0 bytes.
      std::uint64_t size = tag_size * slot.size();
      for (const auto& element : slot)
        size += value_size(sizer, element);
      return size;
    } else {
      // Must match the condition in write_field exactly, or the buffer size and the bytes written
      // disagree.
      return is_default(slot) ? 0 : tag_size + value_size(sizer, slot);
    }
  }
}

// The store keeps its records in their written form, so its size is the encoded size.
std::uint64_t unknown_size(const UnknownFields& unknown) {
  return unknown.encoded_size();
}

template <class T>
std::uint64_t message_size(Sizer& sizer, const T& message) {
  // Known fields in table order, then the unknown-field bytes.
  const std::uint64_t size =
      std::apply(
          [&](const auto&... fields) {
            return (std::uint64_t{0} + ... +
                    field_size<T, std::remove_cvref_t<decltype(fields)>>(sizer, message));
          },
          schema::Message<T>::fields) +
      unknown_size(message.special_fields.unknown_fields);
  // The truncated value is still stored below, but the encoder returns an error before any bytes
  // are written, so it is never used as a prefix.
  if (size > std::numeric_limits<std::uint32_t>::max())
    sizer.too_large = true;
  // The second pass reads this back as the length prefix, so it is valid only while the message
  // stays unchanged after sizing.
  message.special_fields.cached_size.set(static_cast<std::uint32_t>(size));
  return size;
}

// ---- Second pass: bytes ----

std::uint8_t* write_varint(std::uint8_t* p, std::uint64_t value) {
  // Low seven bits first, with the high bit set on every byte but the last. Example: 300 writes
  // 0xAC 0x02.
  while (value >= 0x80) {
    *p++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(value);
  return p;
}

template <std::uint32_t Tag>
std::uint8_t* write_tag(std::uint8_t* p) {
  // Picked at compile time: tags below 0x80 are a single byte.
  if constexpr (Tag < 0x80) {
    *p++ = static_cast<std::uint8_t>(Tag);
    return p;
  } else {
    return write_varint(p, Tag);
  }
}

template <class T>
std::uint8_t* write_message(std::uint8_t* p, const T& message);

std::uint8_t* write_value(std::uint8_t* p, bool v) {
  *p++ = v ? 1 : 0;
  return p;
}
std::uint8_t* write_value(std::uint8_t* p, std::int64_t v) {
  return write_varint(p, static_cast<std::uint64_t>(v));
}
std::uint8_t* write_value(std::uint8_t* p, std::uint32_t v) {
  return write_varint(p, v);
}
std::uint8_t* write_value(std::uint8_t* p, std::int32_t v) {
  // Sign-extended to 64 bits to agree with value_size, which counts 10 bytes for negatives.
  return write_varint(p, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}
template <class E>
requires std::is_enum_v<E> std::uint8_t* write_value(std::uint8_t* p, E v) {
  return write_value(p, static_cast<std::int32_t>(v));
}
std::uint8_t* write_bytes(std::uint8_t* p, const void* data, std::size_t size) {
  p = write_varint(p, size);
  // Skips the copy for empty values, whose data pointer then plays no part.
  if (size)
    std::memcpy(p, data, size);
  return p + size;
}
std::uint8_t* write_value(std::uint8_t* p, const std::string& v) {
  return write_bytes(p, v.data(), v.size());
}
std::uint8_t* write_value(std::uint8_t* p, const Bytes& v) {
  return write_bytes(p, v.data(), v.size());
}
template <class T>
requires IsMessage<T> std::uint8_t* write_value(std::uint8_t* p, const T& message) {
  // Relies on message_size having run over this same message first.
  p = write_varint(p, message.special_fields.cached_size.get());
  return write_message(p, message);
}

template <class V, std::size_t... I>
std::uint8_t* write_oneof(std::uint8_t* p, const V& oneof, std::index_sequence<I...>) {
  (void)((oneof.index() == I + 1 &&
          (p = write_value(write_tag<schema::member_tag<std::variant_alternative_t<I + 1, V>>()>(p),
                           std::get<I + 1>(oneof).value),
           true)) ||
         ...);
  return p;
}

template <class T, class F>
std::uint8_t* write_field(std::uint8_t* p, const T& message) {
  using M = schema::MemberType<F>;
  const auto& slot = message.*F::member;
  if constexpr (IsOneof<M>::value) {
    // Mirrors oneof_size: nothing is written when the variant holds its empty state.
    return write_oneof(p, slot, std::make_index_sequence<std::variant_size_v<M> - 1>{});
  } else {
    constexpr std::uint32_t tag = schema::field_tag<F>();
    if constexpr (IsOptional<M>::value || IsOwned<M>::value) {
      // Same presence rules as field_size, so the byte counts of both passes agree.
      if (slot)
        p = write_value(write_tag<tag>(p), *slot);
    } else if constexpr (IsRepeated<M>::value) {
      for (const auto& element : slot)
        p = write_value(write_tag<tag>(p), element);
    } else {
      if (!is_default(slot))
        p = write_value(write_tag<tag>(p), slot);
    }
    return p;
  }
}

// For each field number: all 32-bit values, then the 64-bit values, then the varints, then the
// length-delimited values, each list in the order read (the store keeps that order).
std::uint8_t* write_unknown(std::uint8_t* p, const UnknownFields& unknown) {
  return unknown.write(p);
}

template <class T>
std::uint8_t* write_message(std::uint8_t* p, const T& message) {
  // The comma fold runs left to right, so fields go out in table order.
  std::apply(
      [&](const auto&... fields) {
        ((p = write_field<T, std::remove_cvref_t<decltype(fields)>>(p, message)), ...);
      },
      schema::Message<T>::fields);
  // Unknown fields always follow the known ones in each message.
  return write_unknown(p, message.special_fields.unknown_fields);
}

}  // namespace

base::Result<Bytes, EncodeError> encode_session_message(const FromDesktopClientMsg& message) {
  Sizer sizer;
  // Sizing must come first: it fills in the cached sizes that writing uses as length prefixes.
  const std::uint64_t size = message_size(sizer, message);
  if (sizer.too_large)
    return base::unexpected(EncodeError::MessageTooLarge);
  // Sizes that fit in 32 bits per message could still add up past what a buffer and pointer
  // arithmetic can address.
  if (size > std::numeric_limits<std::ptrdiff_t>::max()) {
    base::fatal("Bug: encoded session message larger than the address space");
  }
  // Exactly the computed size; writing never grows it.
  Bytes out(static_cast<std::size_t>(size));
  std::uint8_t* const end = write_message(out.data(), message);
  // Any difference means the two passes disagreed, which would have written out of bounds or left
  // bytes unset.
  if (end != out.data() + out.size()) {
    base::fatal("Bug: session message changed while it was encoded");
  }
  return out;
}

std::string_view describe(EncodeError error) {
  switch (error) {
    case EncodeError::MessageTooLarge:
      return "message too large to encode";
  }
  // Reached only for a value that is not a listed enumerator.
  return "unknown encode failure";
}

std::ostream& operator<<(std::ostream& out, EncodeError error) {
  return out << describe(error);
}

}  // namespace kestrano::protocol
