// The debug text form, generic over the schema tables, written with base::DebugWriter's appending
// forms into one string. The alternate form is the writer's: one entry per line, four spaces per
// level, a comma after each entry.

#include "protocol/debug_text.h"

#include <string_view>

#include "base/debug_text.h"
#include "base/debug_writer.h"
#include "protocol/schema.h"

namespace kestrano::protocol {
namespace {

using schema::IsMessage;
using schema::IsOneof;
using schema::IsOptional;
using schema::IsOwned;
using schema::IsRepeated;

using Writer = base::DebugWriter;

// [a, b, ...]
template <class Range, class PrintElement>
void print_list(std::string& out, const Writer& w, const Range& range,
                PrintElement&& print_element) {
  w.append_sequence(out, '[', ']', range, print_element);
}

// ---- Values ----

void print(std::string& out, const Writer&, bool v) {
  out += v ? "true" : "false";
}
void print(std::string& out, const Writer&, std::int64_t v) {
  out += std::to_string(v);
}
void print(std::string& out, const Writer&, std::int32_t v) {
  out += std::to_string(v);
}
void print(std::string& out, const Writer&, std::uint32_t v) {
  out += std::to_string(v);
}
void print(std::string& out, const Writer&, std::uint64_t v) {
  out += std::to_string(v);
}
void print(std::string& out, const Writer&, std::uint8_t v) {
  out += std::to_string(v);
}

// Gives an empty view for a number outside the enumerators, and the enum printer turns that empty
// view into the bare number.
std::string_view enum_name(HelperClientKind kind) {
  switch (kind) {
    case HelperClientKind::HELPER_CLIENT_KIND_UNSPECIFIED:
      return "HELPER_CLIENT_KIND_UNSPECIFIED";
    case HelperClientKind::HELPER_CLIENT_KIND_DESKTOP:
      return "HELPER_CLIENT_KIND_DESKTOP";
    case HelperClientKind::HELPER_CLIENT_KIND_IOS:
      return "HELPER_CLIENT_KIND_IOS";
  }
  return {};
}

std::string_view enum_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::GENERAL_ERROR:
      return "GENERAL_ERROR";
    case ErrorCode::UNKNOWN_PROTOBUF_FORMAT:
      return "UNKNOWN_PROTOBUF_FORMAT";
    case ErrorCode::MESSAGE_TOO_LONG:
      return "MESSAGE_TOO_LONG";
    case ErrorCode::INVALID_FILENAME:
      return "INVALID_FILENAME";
    case ErrorCode::INVALID_IDENTIFIER:
      return "INVALID_IDENTIFIER";
    case ErrorCode::WRONG_STATE:
      return "WRONG_STATE";
    case ErrorCode::NO_PERMISSION:
      return "NO_PERMISSION";
    case ErrorCode::BAD_REQUEST:
      return "BAD_REQUEST";
  }
  return {};
}

// The value's name, or the number when it names no value.
template <class E>
requires std::is_enum_v<E>
void print(std::string& out, const Writer&, E v) {
  // An ErrorCode holding 42 names no value, so it prints as "42".
  const std::string_view name = enum_name(v);
  if (name.empty()) {
    out += std::to_string(static_cast<std::int32_t>(v));
  } else {
    out += name;
  }
}

// In double quotes, escaped as base::debug_quote does.
void print(std::string& out, const Writer&, const std::string& v) {
  base::append_debug_quoted(out, v);
}

void print(std::string& out, const Writer& w, const Bytes& v) {
  // Bytes print as a list of decimal numbers rather than as a string, so the bytes {1, 255} print
  // as a list of 1 and 255.
  print_list(out, w, v, [&](std::uint8_t b, const Writer& l) { print(out, l, b); });
}

// Declared ahead so that the optional, vector and Owned printers, which are defined before these
// two, can find them by ordinary lookup when they are instantiated for nested messages and oneofs.
template <class T>
requires IsMessage<T>
void print(std::string& out, const Writer& w, const T& message);

template <class V>
requires IsOneof<V>::value void print(std::string& out, const Writer& w, const V& oneof);

template <class T>
void print(std::string& out, const Writer& w, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  w.append_tuple(out, "Some", [&](const Writer& l) { print(out, l, *v); });
}

template <class T>
requires IsRepeated<std::vector<T>>::value void print(std::string& out, const Writer& w,
                                                      const std::vector<T>& v) {
  print_list(out, w, v, [&](const T& element, const Writer& l) { print(out, l, element); });
}

template <class T>
void print(std::string& out, const Writer& w, const Owned<T>& v) {
  // The MessageField wrapper is printed even when the field is absent, which gives
  // MessageField(None).
  w.append_tuple(out, "MessageField", [&](const Writer& l) {
    if (!v) {
      out += "None";
      return;
    }
    l.append_tuple(out, "Some", [&](const Writer& l2) { print(out, l2, *v); });
  });
}

void print(std::string& out, const Writer& w, const UnknownValues& v) {
  Writer::Record s(w, out, "UnknownValues");
  s.field("fixed32", [&](const Writer& l) { print(out, l, v.fixed32); });
  s.field("fixed64", [&](const Writer& l) { print(out, l, v.fixed64); });
  s.field("varint", [&](const Writer& l) { print(out, l, v.varint); });
  s.field("length_delimited", [&](const Writer& l) { print(out, l, v.length_delimited); });
  s.finish();
}

// SpecialFields { unknown_fields: None | Some({number: UnknownValues {...}, ...}), cached_size: n }
void print(std::string& out, const Writer& w, const SpecialFields& v) {
  Writer::Record s(w, out, "SpecialFields");
  s.field("unknown_fields", [&](const Writer& l) {
    // An empty buffer prints as None without decoding it.
    if (v.unknown_fields.empty()) {
      out += "None";
      return;
    }
    // The map decodes the flat buffer and orders it by field number, so entries print in ascending
    // number order however they arrived.
    const UnknownFields::Grouped grouped = v.unknown_fields.grouped();
    l.append_tuple(out, "Some", [&](const Writer& l2) {
      l2.append_sequence(out, '{', '}', grouped, [&](const auto& entry, const Writer& l3) {
        out += std::to_string(entry.first);
        out += ": ";
        print(out, l3, entry.second);
      });
    });
  });
  // This shows 0 until the message has been encoded, and afterwards the size from the last
  // encoding.
  s.field("cached_size", [&](const Writer& l) { print(out, l, v.cached_size.get()); });
  s.finish();
}

// None, or Some(MemberName(value)).
template <class V>
requires IsOneof<V>::value void print(std::string& out, const Writer& w, const V& oneof) {
  // Index 0 is the monostate slot, meaning no member is set.
  if (oneof.index() == 0) {
    out += "None";
    return;
  }
  w.append_tuple(out, "Some", [&](const Writer& l) {
    std::visit(
        [&](const auto& member) {
          using A = std::remove_cvref_t<decltype(member)>;
          // The monostate alternative has no `value`, so this branch must be discarded at compile
          // time even though the index check above keeps it from running.
          if constexpr (!std::is_same_v<A, std::monostate>) {
            // The names are indexed by variant position, so names[0] belongs to the monostate slot
            // and real members start at 1.
            l.append_tuple(out, schema::OneofNames<V>::names[oneof.index()],
                           [&](const Writer& l2) { print(out, l2, member.value); });
          }
        },
        oneof);
  });
}

template <class T>
requires IsMessage<T>
void print(std::string& out, const Writer& w, const T& message) {
  // Fields print in the order of the schema's field table, and special_fields always comes last.
  Writer::Record s(w, out, schema::Message<T>::name);
  std::apply(
      [&](const auto&... fields) {
        (s.field(fields.name,
                 [&](const Writer& l) {
                   // Each schema entry carries a member pointer, which selects the field from the
                   // message.
                   print(out, l, message.*std::remove_cvref_t<decltype(fields)>::member);
                 }),
         ...);
      },
      schema::Message<T>::fields);
  s.field("special_fields", [&](const Writer& l) { print(out, l, message.special_fields); });
  s.finish();
}

}  // namespace

template <class T>
requires HasDebugText<T>::value std::string debug_string(const T& value, DebugStyle style) {
  std::string out;
  // The Writer's flag chooses the multi-line layout only for DebugStyle::Alternate.
  print(out, Writer(style == DebugStyle::Alternate), value);
  return out;
}

// These checks hold the header's claim that these kinds share a oneof type; listing the shared
// type twice would instantiate debug_string twice for one type.
static_assert(std::is_same_v<OtherKind3::Msg, OtherKind13::Msg>);
static_assert(std::is_same_v<OtherKind5::Msg, OtherKind12::Msg>);

#define KESTRANO_PROTOCOL_INSTANTIATE(T) template std::string debug_string<T>(const T&, DebugStyle);
// Explicitly instantiates debug_string for each listed type; because the template body exists only
// in this file, any other type would fail to link.
KESTRANO_PROTOCOL_DEBUG_TYPES(KESTRANO_PROTOCOL_INSTANTIATE)
#undef KESTRANO_PROTOCOL_INSTANTIATE

}  // namespace kestrano::protocol
