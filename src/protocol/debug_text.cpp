// The debug text form, generic over the schema tables. The alternate form follows the usual layout
// of multi-line debug output: one entry per line, four spaces per level, a comma after each entry.

#include "protocol/debug_text.h"

#include <string_view>

#include "base/debug_text.h"
#include "protocol/schema.h"

namespace kestrano::protocol {
namespace {

using schema::IsMessage;
using schema::IsOneof;
using schema::IsOptional;
using schema::IsOwned;
using schema::IsRepeated;

struct Printer {
  std::string& out;
  bool alternate;

  void indent(int level) { out.append(static_cast<std::size_t>(level) * 4, ' '); }
};

// Name { field: value, ... }
class StructWriter {
 public:
  StructWriter(Printer& printer, int level, std::string_view name)
      : printer_(printer), level_(level) {
    printer_.out += name;
  }
  template <class PrintValue>
  void field(std::string_view name, PrintValue&& print_value) {
    std::string& out = printer_.out;
    if (printer_.alternate) {
      if (empty_)
        out += " {\n";
      printer_.indent(level_ + 1);
      out += name;
      out += ": ";
      print_value(level_ + 1);
      out += ",\n";
    } else {
      out += empty_ ? " { " : ", ";
      out += name;
      out += ": ";
      print_value(level_);
    }
    empty_ = false;
  }
  void finish() {
    if (empty_)
      return;
    if (printer_.alternate) {
      printer_.indent(level_);
      printer_.out += "}";
    } else {
      printer_.out += " }";
    }
  }

 private:
  Printer& printer_;
  int level_;
  bool empty_ = true;
};

// Name(value)
template <class PrintValue>
void print_tuple(Printer& p, int level, std::string_view name, PrintValue&& print_value) {
  p.out += name;
  p.out += "(";
  if (p.alternate) {
    p.out += "\n";
    p.indent(level + 1);
    print_value(level + 1);
    p.out += ",\n";
    p.indent(level);
  } else {
    print_value(level);
  }
  p.out += ")";
}

// open a, b, ... close
template <class Range, class PrintElement>
void print_sequence(Printer& p, int level, char open, char close, const Range& range,
                    PrintElement&& print_element) {
  p.out += open;
  bool first = true;
  for (const auto& element : range) {
    if (p.alternate) {
      if (first)
        p.out += "\n";
      p.indent(level + 1);
      print_element(element, level + 1);
      p.out += ",\n";
    } else {
      if (!first)
        p.out += ", ";
      print_element(element, level);
    }
    first = false;
  }
  if (p.alternate && !first)
    p.indent(level);
  p.out += close;
}

// [a, b, ...]
template <class Range, class PrintElement>
void print_list(Printer& p, int level, const Range& range, PrintElement&& print_element) {
  print_sequence(p, level, '[', ']', range, print_element);
}

// ---- Values ----

void print(Printer& p, int, bool v) {
  p.out += v ? "true" : "false";
}
void print(Printer& p, int, std::int64_t v) {
  p.out += std::to_string(v);
}
void print(Printer& p, int, std::int32_t v) {
  p.out += std::to_string(v);
}
void print(Printer& p, int, std::uint32_t v) {
  p.out += std::to_string(v);
}
void print(Printer& p, int, std::uint64_t v) {
  p.out += std::to_string(v);
}
void print(Printer& p, int, std::uint8_t v) {
  p.out += std::to_string(v);
}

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
void print(Printer& p, int, E v) {
  const std::string_view name = enum_name(v);
  if (name.empty()) {
    p.out += std::to_string(static_cast<std::int32_t>(v));
  } else {
    p.out += name;
  }
}

// In double quotes, escaped as base::debug_quote does.
void print(Printer& p, int, const std::string& v) {
  base::append_debug_quoted(p.out, v);
}

void print(Printer& p, int level, const Bytes& v) {
  print_list(p, level, v, [&](std::uint8_t b, int l) { print(p, l, b); });
}

template <class T>
requires IsMessage<T>
void print(Printer& p, int level, const T& message);

template <class V>
requires IsOneof<V>::value void print(Printer& p, int level, const V& oneof);

template <class T>
void print(Printer& p, int level, const std::optional<T>& v) {
  if (!v) {
    p.out += "None";
    return;
  }
  print_tuple(p, level, "Some", [&](int l) { print(p, l, *v); });
}

template <class T>
requires IsRepeated<std::vector<T>>::value void print(Printer& p, int level,
                                                      const std::vector<T>& v) {
  print_list(p, level, v, [&](const T& element, int l) { print(p, l, element); });
}

template <class T>
void print(Printer& p, int level, const Owned<T>& v) {
  print_tuple(p, level, "MessageField", [&](int l) {
    if (!v) {
      p.out += "None";
      return;
    }
    print_tuple(p, l, "Some", [&](int l2) { print(p, l2, *v); });
  });
}

void print(Printer& p, int level, const UnknownValues& v) {
  StructWriter s(p, level, "UnknownValues");
  s.field("fixed32", [&](int l) { print(p, l, v.fixed32); });
  s.field("fixed64", [&](int l) { print(p, l, v.fixed64); });
  s.field("varint", [&](int l) { print(p, l, v.varint); });
  s.field("length_delimited", [&](int l) { print(p, l, v.length_delimited); });
  s.finish();
}

// SpecialFields { unknown_fields: None | Some({number: UnknownValues {...}, ...}), cached_size: n }
void print(Printer& p, int level, const SpecialFields& v) {
  StructWriter s(p, level, "SpecialFields");
  s.field("unknown_fields", [&](int l) {
    if (v.unknown_fields.empty()) {
      p.out += "None";
      return;
    }
    const UnknownFields::Grouped grouped = v.unknown_fields.grouped();
    print_tuple(p, l, "Some", [&](int l2) {
      print_sequence(p, l2, '{', '}', grouped, [&](const auto& entry, int l3) {
        p.out += std::to_string(entry.first);
        p.out += ": ";
        print(p, l3, entry.second);
      });
    });
  });
  s.field("cached_size", [&](int l) { print(p, l, v.cached_size.get()); });
  s.finish();
}

// None, or Some(MemberName(value)).
template <class V>
requires IsOneof<V>::value void print(Printer& p, int level, const V& oneof) {
  if (oneof.index() == 0) {
    p.out += "None";
    return;
  }
  print_tuple(p, level, "Some", [&](int l) {
    std::visit(
        [&](const auto& member) {
          using A = std::remove_cvref_t<decltype(member)>;
          if constexpr (!std::is_same_v<A, std::monostate>) {
            print_tuple(p, l, schema::OneofNames<V>::names[oneof.index()],
                        [&](int l2) { print(p, l2, member.value); });
          }
        },
        oneof);
  });
}

template <class T>
requires IsMessage<T>
void print(Printer& p, int level, const T& message) {
  StructWriter s(p, level, schema::Message<T>::name);
  std::apply(
      [&](const auto&... fields) {
        (s.field(
             fields.name,
             [&](int l) { print(p, l, message.*std::remove_cvref_t<decltype(fields)>::member); }),
         ...);
      },
      schema::Message<T>::fields);
  s.field("special_fields", [&](int l) { print(p, l, message.special_fields); });
  s.finish();
}

}  // namespace

template <class T>
requires HasDebugText<T>::value std::string debug_string(const T& value, DebugStyle style) {
  std::string out;
  Printer printer{out, style == DebugStyle::Alternate};
  print(printer, 0, value);
  return out;
}

static_assert(std::is_same_v<OtherKind3::Msg, OtherKind13::Msg>);
static_assert(std::is_same_v<OtherKind5::Msg, OtherKind12::Msg>);

#define KESTRANO_PROTOCOL_INSTANTIATE(T) template std::string debug_string<T>(const T&, DebugStyle);
KESTRANO_PROTOCOL_DEBUG_TYPES(KESTRANO_PROTOCOL_INSTANTIATE)
#undef KESTRANO_PROTOCOL_INSTANTIATE

}  // namespace kestrano::protocol
