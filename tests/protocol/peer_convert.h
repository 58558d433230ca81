// Conversion between our session messages and the libprotobuf peer's, and random messages.
//
// The conversion walks our schema tables and finds each peer field by the snake_case form of our
// field name (never by number), so a wrong field number on either side shows up as different
// content after a trip through the wire. Types, labels and presence are checked against the peer's
// descriptors on the way.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/schema.h"
#include "protocol/session_message.h"
#include "session_peer.pb.h"

namespace kestrano::protocol::peer {

namespace gp = google::protobuf;
using schema::IsMessage;
using schema::IsOneof;
using schema::IsOptional;
using schema::IsOwned;
using schema::IsRepeated;

// Lowercases each ASCII capital and puts an underscore before it unless it is the first character.
// For example, "BuildTimeUtc" becomes "build_time_utc" and "Id" becomes "id". Consecutive capitals
// each get their own underscore ("XY" gives "x_y"), and names already in snake_case, such as
// "msg", pass through unchanged.
inline std::string snake_case(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i)
        out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// Throwing makes the test stop with the offending field's name instead of carrying on to compare
// content that was converted wrongly.
[[noreturn]] inline void mismatch(const std::string& what) {
  throw std::logic_error("schema mismatch with the peer: " + what);
}

// Maps one of our value types to the peer's C++ type category, and any type not listed here is
// taken to be a nested message. Strings and `Bytes` share CPPTYPE_STRING, so `peer_field` tells
// them apart by the declared field type.
template <class V>
constexpr gp::FieldDescriptor::CppType cpp_type_of() {
  using D = gp::FieldDescriptor;
  if constexpr (std::is_same_v<V, bool>)
    return D::CPPTYPE_BOOL;
  else if constexpr (std::is_same_v<V, std::int64_t>)
    return D::CPPTYPE_INT64;
  else if constexpr (std::is_same_v<V, std::uint32_t>)
    return D::CPPTYPE_UINT32;
  else if constexpr (std::is_same_v<V, std::int32_t>)
    return D::CPPTYPE_INT32;
  else if constexpr (std::is_enum_v<V>)
    return D::CPPTYPE_ENUM;
  else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, Bytes>)
    return D::CPPTYPE_STRING;
  else
    return D::CPPTYPE_MESSAGE;
}

// `Plain` means no presence, not repeated and not in a oneof. `Optional` and `Singular` are
// checked alike, needing presence outside any oneof, and `Singular` is the one used for owned
// nested messages.
enum class Shape { Plain, Optional, Repeated, Singular, OneofMember };

// The peer's field for one of ours, checked for kind and shape.
template <class V>
const gp::FieldDescriptor* peer_field(const gp::Message& m, std::string_view name, Shape shape) {
  const gp::Descriptor* d = m.GetDescriptor();
  const gp::FieldDescriptor* f = d->FindFieldByName(snake_case(name));
  if (!f)
    mismatch(d->name() + " has no field " + snake_case(name));
  if (f->cpp_type() != cpp_type_of<V>())
    mismatch(f->full_name() + ": kind");
  if constexpr (std::is_same_v<V, std::string>) {
    if (f->type() != gp::FieldDescriptor::TYPE_STRING)
      mismatch(f->full_name() + ": not a string");
  } else if constexpr (std::is_same_v<V, Bytes>) {
    if (f->type() != gp::FieldDescriptor::TYPE_BYTES)
      mismatch(f->full_name() + ": not bytes");
  }
  // `real_containing_oneof` leaves out the synthetic oneof that wraps a proto3 `optional` field,
  // so optional fields are not counted as oneof members.
  const bool oneof = f->real_containing_oneof() != nullptr;
  const bool ok = shape == Shape::Repeated      ? f->is_repeated()
                  : shape == Shape::OneofMember ? oneof
                  : shape == Shape::Plain       ? !f->is_repeated() && !oneof && !f->has_presence()
                                                : !f->is_repeated() && !oneof && f->has_presence();
  if (!ok)
    mismatch(f->full_name() + ": presence");
  return f;
}

// The peer message must be the peer's form of our type T.
template <class T>
void check_peer_type(const gp::Message& peer) {
  // Only the short descriptor name is compared, so the two sides may sit in different packages.
  if (peer.GetDescriptor()->name() != schema::Message<T>::name) {
    mismatch(peer.GetDescriptor()->name() + " for " + std::string(schema::Message<T>::name));
  }
}

// These declarations let `set_value` and `get_value` recurse into nested messages before the
// definitions below.
template <class T>
requires IsMessage<T>
void to_peer(const T& ours, gp::Message& peer);
template <class T>
requires IsMessage<T> T from_peer(const gp::Message& peer);

// `Bytes` is copied into a std::string because the peer keeps bytes fields as strings. An enum is
// stored by its number. A nested message is written through `MutableMessage`, which marks the
// field present.
template <class V>
void set_value(gp::Message& m, const gp::FieldDescriptor* f, const V& v) {
  const gp::Reflection* r = m.GetReflection();
  if constexpr (std::is_same_v<V, bool>)
    r->SetBool(&m, f, v);
  else if constexpr (std::is_same_v<V, std::int64_t>)
    r->SetInt64(&m, f, v);
  else if constexpr (std::is_same_v<V, std::uint32_t>)
    r->SetUInt32(&m, f, v);
  else if constexpr (std::is_same_v<V, std::int32_t>)
    r->SetInt32(&m, f, v);
  else if constexpr (std::is_enum_v<V>)
    r->SetEnumValue(&m, f, static_cast<int>(v));
  else if constexpr (std::is_same_v<V, std::string>)
    r->SetString(&m, f, v);
  else if constexpr (std::is_same_v<V, Bytes>)
    r->SetString(&m, f, std::string(v.begin(), v.end()));
  else
    to_peer(v, *r->MutableMessage(&m, f));
}

// In our repeated fields a string goes through AddString, and any other value type is handed to
// `to_peer` as a new repeated message element.
template <class V>
void add_value(gp::Message& m, const gp::FieldDescriptor* f, const V& v) {
  const gp::Reflection* r = m.GetReflection();
  if constexpr (std::is_same_v<V, std::string>)
    r->AddString(&m, f, v);
  else
    to_peer(v, *r->AddMessage(&m, f));
}

// Mirrors `set_value`: `Bytes` are rebuilt from the peer's string, and nested messages are
// converted back through `from_peer`.
template <class V>
V get_value(const gp::Message& m, const gp::FieldDescriptor* f) {
  const gp::Reflection* r = m.GetReflection();
  if constexpr (std::is_same_v<V, bool>)
    return r->GetBool(m, f);
  else if constexpr (std::is_same_v<V, std::int64_t>)
    return r->GetInt64(m, f);
  else if constexpr (std::is_same_v<V, std::uint32_t>)
    return r->GetUInt32(m, f);
  else if constexpr (std::is_same_v<V, std::int32_t>)
    return r->GetInt32(m, f);
  else if constexpr (std::is_enum_v<V>)
    return static_cast<V>(r->GetEnumValue(m, f));
  else if constexpr (std::is_same_v<V, std::string>)
    return r->GetString(m, f);
  else if constexpr (std::is_same_v<V, Bytes>) {
    const std::string s = r->GetString(m, f);
    return Bytes(s.begin(), s.end());
  } else
    return from_peer<V>(r->GetMessage(m, f));
}

template <class V>
V get_repeated(const gp::Message& m, const gp::FieldDescriptor* f, int i) {
  const gp::Reflection* r = m.GetReflection();
  if constexpr (std::is_same_v<V, std::string>)
    return r->GetRepeatedString(m, f, i);
  else
    return from_peer<V>(r->GetRepeatedMessage(m, f, i));
}

// Variant index 0 means unset, so alternative I+1 pairs with names[I+1]. The `||` fold stops at
// the first match, so at most one field is set, and none is set when the index is 0. For example,
// index 2 matches at I = 1 and sets the field named names[2].
template <class V, std::size_t... I>
void oneof_to_peer(const V& oneof, gp::Message& m, std::index_sequence<I...>) {
  (void)((oneof.index() == I + 1 &&
          (set_value(m,
                     peer_field<typename std::variant_alternative_t<I + 1, V>::value_type>(
                         m, schema::OneofNames<V>::names[I + 1], Shape::OneofMember),
                     std::get<I + 1>(oneof).value),
           true)) ||
         ...);
}

// Every alternative's peer field is looked up and checked, even when it is unset, so a schema
// mismatch shows up on every message. Only a member the peer reports as present is emplaced, and
// when none is present the variant stays at its default.
template <class V, std::size_t... I>
void oneof_from_peer(const gp::Message& m, V& oneof, std::index_sequence<I...>) {
  const gp::Reflection* r = m.GetReflection();
  auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    using A = std::variant_alternative_t<K, V>;
    const auto* f =
        peer_field<typename A::value_type>(m, schema::OneofNames<V>::names[K], Shape::OneofMember);
    if (r->HasField(m, f))
      oneof.template emplace<K>().value = get_value<typename A::value_type>(m, f);
  };
  (one(std::integral_constant<std::size_t, I + 1>{}), ...);
}

// The values are written grouped by field number, and within each number in the order fixed32,
// fixed64, varint, then length-delimited.
inline void unknown_to_peer(const UnknownFields& ours, gp::Message& m) {
  if (ours.empty())
    return;
  gp::UnknownFieldSet* u = m.GetReflection()->MutableUnknownFields(&m);
  for (const auto& [number, values] : ours.grouped()) {
    for (auto v : values.fixed32)
      u->AddFixed32(static_cast<int>(number), v);
    for (auto v : values.fixed64)
      u->AddFixed64(static_cast<int>(number), v);
    for (auto v : values.varint)
      u->AddVarint(static_cast<int>(number), v);
    for (const auto& v : values.length_delimited) {
      u->AddLengthDelimited(static_cast<int>(number), std::string(v.begin(), v.end()));
    }
  }
}

// Fields are read in the peer's stored order and appended to a fresh set.
inline UnknownFields unknown_from_peer(const gp::Message& m) {
  UnknownFields ours;
  const gp::UnknownFieldSet& u = m.GetReflection()->GetUnknownFields(m);
  for (int i = 0; i < u.field_count(); ++i) {
    const gp::UnknownField& f = u.field(i);
    const auto number = static_cast<std::uint32_t>(f.number());
    switch (f.type()) {
      case gp::UnknownField::TYPE_VARINT:
        ours.add_varint(number, f.varint());
        break;
      case gp::UnknownField::TYPE_FIXED32:
        ours.add_fixed32(number, f.fixed32());
        break;
      case gp::UnknownField::TYPE_FIXED64:
        ours.add_fixed64(number, f.fixed64());
        break;
      case gp::UnknownField::TYPE_LENGTH_DELIMITED: {
        const std::string& s = f.length_delimited();
        ours.add_length_delimited(number, reinterpret_cast<const std::uint8_t*>(s.data()),
                                  s.size());
        break;
      }
      case gp::UnknownField::TYPE_GROUP:
        break;  // groups are skipped by our reader
    }
  }
  return ours;
}

// Walks our schema's field tuple. An optional or owned field is written only when engaged, a
// repeated field is appended element by element, and a plain field is always set, even to its
// default. Unknown fields are added after the known ones.
template <class T>
requires IsMessage<T>
void to_peer(const T& ours, gp::Message& peer) {
  check_peer_type<T>(peer);
  std::apply(
      [&](const auto&... fields) {
        auto one = [&](const auto& field) {
          using F = std::remove_cvref_t<decltype(field)>;
          using M = schema::MemberType<F>;
          const M& slot = ours.*F::member;
          if constexpr (IsOneof<M>::value) {
            oneof_to_peer(slot, peer, std::make_index_sequence<std::variant_size_v<M> - 1>{});
          } else {
            using V = schema::ValueType<M>;
            if constexpr (IsOptional<M>::value || IsOwned<M>::value) {
              const auto* f = peer_field<V>(peer, field.name,
                                            IsOwned<M>::value ? Shape::Singular : Shape::Optional);
              if (slot)
                set_value(peer, f, *slot);
            } else if constexpr (IsRepeated<M>::value) {
              const auto* f = peer_field<V>(peer, field.name, Shape::Repeated);
              for (const auto& element : slot)
                add_value(peer, f, element);
            } else {
              set_value(peer, peer_field<V>(peer, field.name, Shape::Plain), slot);
            }
          }
        };
        (void)one;
        (one(fields), ...);
      },
      schema::Message<T>::fields);
  unknown_to_peer(ours.special_fields.unknown_fields, peer);
}

// Starts from a default `T`. An optional or owned field is filled only when the peer has it,
// repeated elements are appended in the peer's order, and a plain field is always read, giving the
// peer's default when it is absent.
template <class T>
requires IsMessage<T> T from_peer(const gp::Message& peer) {
  check_peer_type<T>(peer);
  T ours;
  const gp::Reflection* r = peer.GetReflection();
  std::apply(
      [&](const auto&... fields) {
        auto one = [&](const auto& field) {
          using F = std::remove_cvref_t<decltype(field)>;
          using M = schema::MemberType<F>;
          M& slot = ours.*F::member;
          if constexpr (IsOneof<M>::value) {
            oneof_from_peer(peer, slot, std::make_index_sequence<std::variant_size_v<M> - 1>{});
          } else {
            using V = schema::ValueType<M>;
            if constexpr (IsOptional<M>::value || IsOwned<M>::value) {
              const auto* f = peer_field<V>(peer, field.name,
                                            IsOwned<M>::value ? Shape::Singular : Shape::Optional);
              if (r->HasField(peer, f))
                slot = get_value<V>(peer, f);
            } else if constexpr (IsRepeated<M>::value) {
              const auto* f = peer_field<V>(peer, field.name, Shape::Repeated);
              for (int i = 0; i < r->FieldSize(peer, f); ++i) {
                slot.push_back(get_repeated<V>(peer, f, i));
              }
            } else {
              slot = get_value<V>(peer, peer_field<V>(peer, field.name, Shape::Plain));
            }
          }
        };
        (void)one;
        (one(fields), ...);
      },
      schema::Message<T>::fields);
  // The unknown fields are replaced as a whole with what the peer kept.
  ours.special_fields.unknown_fields = unknown_from_peer(peer);
  return ours;
}

// ---- Random messages ----

class Random {
 public:
  // A given seed always yields the same sequence of values, so a failing seed can be replayed.
  explicit Random(std::uint64_t seed) : engine_(seed) {}

  std::uint64_t bits() { return engine_(); }
  // A percent of 0 never returns true and a percent of 100 always does.
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
  // Returns 0 for n = 0 instead of taking a remainder by zero.
  std::uint64_t below(std::uint64_t n) { return n ? bits() % n : 0; }

  // Each of four cases is equally likely: zero, a small positive value from 0 to 299, a small
  // negative value from -1 to -300, or any 64-bit value.
  std::int64_t int64() {
    switch (below(4)) {
      case 0:
        return 0;
      case 1:
        return static_cast<std::int64_t>(below(300));
      case 2:
        return -static_cast<std::int64_t>(below(300)) - 1;
      default:
        return static_cast<std::int64_t>(bits());
    }
  }
  // Each of three cases is equally likely: zero, a value below 300, or any 32-bit value.
  std::uint32_t uint32() {
    switch (below(3)) {
      case 0:
        return 0;
      case 1:
        return static_cast<std::uint32_t>(below(300));
      default:
        return static_cast<std::uint32_t>(bits());
    }
  }
  // Each of five cases is equally likely: 0, a value from 0 to 9, -1, the minimum or maximum
  // int32, or any 32-bit value.
  std::int32_t int32() {
    switch (below(5)) {
      case 0:
        return 0;
      case 1:
        return static_cast<std::int32_t>(below(10));
      case 2:
        return -1;
      case 3:
        return below(2) ? std::numeric_limits<std::int32_t>::min()
                        : std::numeric_limits<std::int32_t>::max();
      default:
        return static_cast<std::int32_t>(bits());
    }
  }
  // The result is empty 25% of the time, and otherwise holds 0 to 9 pieces, so it can also be
  // empty on the other path. The pieces are 1 to 4 bytes long and include a quote, a backslash, a
  // newline and a control byte.
  std::string text() {
    static const char* pieces[] = {"a",
                                   "Z",
                                   "0",
                                   " ",
                                   "\"",
                                   "\\",
                                   "\n",
                                   "\x01",
                                   "\xC3\xA9",
                                   "\xE2\x82\xAC",
                                   "\xF0\x9F\x98\x80",
                                   "\xEF\xBF\xBF"};
    std::string out;
    const auto n = chance(25) ? 0 : below(10);
    for (std::uint64_t i = 0; i < n; ++i)
      out += pieces[below(std::size(pieces))];
    return out;
  }
  // The result is empty 25% of the time, and otherwise holds 0 to 19 random bytes.
  Bytes bytes() {
    Bytes out(chance(25) ? 0 : below(20));
    for (auto& b : out)
      b = static_cast<std::uint8_t>(bits());
    return out;
  }

 private:
  std::mt19937_64 engine_;
};

template <class T>
requires IsMessage<T>
void randomize(Random& rnd, T& message);

// An enum is a number from 0 to 9 80% of the time and any int32 otherwise, so numbers with no name
// and negative numbers both occur.
template <class V>
V random_value(Random& rnd) {
  if constexpr (std::is_same_v<V, bool>)
    return rnd.chance(50);
  else if constexpr (std::is_same_v<V, std::int64_t>)
    return rnd.int64();
  else if constexpr (std::is_same_v<V, std::uint32_t>)
    return rnd.uint32();
  else if constexpr (std::is_same_v<V, std::int32_t>)
    return rnd.int32();
  else if constexpr (std::is_enum_v<V>) {
    return static_cast<V>(rnd.chance(80) ? static_cast<std::int32_t>(rnd.below(10)) : rnd.int32());
  } else if constexpr (std::is_same_v<V, std::string>)
    return rnd.text();
  else if constexpr (std::is_same_v<V, Bytes>)
    return rnd.bytes();
  else {
    V message;
    randomize(rnd, message);
    return message;
  }
}

// Draws uniformly among "unset" and each alternative, then emplaces the chosen alternative through
// the same short-circuit fold as `oneof_to_peer`.
template <class V, std::size_t... I>
void random_oneof(Random& rnd, V& oneof, std::index_sequence<I...>) {
  const std::size_t pick = rnd.below(sizeof...(I) + 1);  // 0: unset
  (void)((pick == I + 1 &&
          (oneof.template emplace<I + 1>().value =
               random_value<typename std::variant_alternative_t<I + 1, V>::value_type>(rnd),
           true)) ||
         ...);
}

// Unknown fields with numbers and wire types that the message does not know (a known number with
// another wire type included).
template <class T>
void random_unknown(Random& rnd, UnknownFields& unknown) {
  std::set<std::uint32_t> known;
  schema::for_each_tag<T>([&](std::uint32_t tag) { known.insert(tag); });
  const auto count = rnd.chance(70) ? 0 : 1 + rnd.below(4);
  for (std::uint64_t i = 0; i < count; ++i) {
    static const schema::WireType types[] = {schema::WireType::Varint, schema::WireType::Fixed64,
                                             schema::WireType::LengthDelimited,
                                             schema::WireType::Fixed32};
    const auto number = static_cast<std::uint32_t>(1 + rnd.below(40));
    const auto type = types[rnd.below(4)];
    if (known.count(schema::make_tag(number, type)))
      continue;
    switch (type) {
      case schema::WireType::Varint:
        unknown.add_varint(number, rnd.bits() >> rnd.below(64));
        break;
      case schema::WireType::Fixed64:
        unknown.add_fixed64(number, rnd.bits());
        break;
      case schema::WireType::Fixed32:
        unknown.add_fixed32(number, static_cast<std::uint32_t>(rnd.bits()));
        break;
      default:
        unknown.add_length_delimited(number, rnd.bytes());
        break;
    }
  }
}

// An optional or owned field is set half the time, and a repeated field gets 0 to 3 elements. A
// plain field is left at its default 30% of the time, and otherwise gets a random value, which can
// also be the default. Nested messages are filled by recursing through `random_value`.
template <class T>
requires IsMessage<T>
void randomize(Random& rnd, T& message) {
  std::apply(
      [&](const auto&... fields) {
        auto one = [&](const auto& field) {
          using F = std::remove_cvref_t<decltype(field)>;
          using M = schema::MemberType<F>;
          M& slot = message.*F::member;
          if constexpr (IsOneof<M>::value) {
            random_oneof(rnd, slot, std::make_index_sequence<std::variant_size_v<M> - 1>{});
          } else {
            using V = schema::ValueType<M>;
            if constexpr (IsOptional<M>::value || IsOwned<M>::value) {
              if (rnd.chance(50))
                slot = random_value<V>(rnd);
            } else if constexpr (IsRepeated<M>::value) {
              const auto n = rnd.below(4);
              for (std::uint64_t i = 0; i < n; ++i)
                slot.push_back(random_value<V>(rnd));
            } else {
              slot = rnd.chance(30) ? V{} : random_value<V>(rnd);
            }
          }
        };
        (void)one;
        (one(fields), ...);
      },
      schema::Message<T>::fields);
  // Unknown fields are drawn after the known fields, using the tags of this message type.
  random_unknown<T>(rnd, message.special_fields.unknown_fields);
}

}  // namespace kestrano::protocol::peer
