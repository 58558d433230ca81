// The flat store of unknown fields: decoding its records, writing them in the writer's order, and
// the grouped form for the debug text.

#include <algorithm>
#include <cstring>

#include "base/fatal.h"
#include "protocol/message_support.h"

namespace kestrano::protocol {
namespace {

// The buffer holds only records written by UnknownFields itself, so a record that does not decode
// is a broken invariant.
[[noreturn]] void corrupt() {
  base::fatal("Bug: unknown-field store holds a malformed record");
}

struct Cursor {
  const std::uint8_t* p;
  const std::uint8_t* end;

  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p == end)
        corrupt();
      const std::uint8_t byte = *p++;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (byte < 0x80)
        return value;
    }
    corrupt();
  }
  std::uint64_t fixed(int width) {
    if (end - p < width)
      corrupt();
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
      value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    p += width;
    return value;
  }
  const std::uint8_t* skip(std::uint64_t size) {
    if (static_cast<std::uint64_t>(end - p) < size)
      corrupt();
    const std::uint8_t* const begin = p;
    p += size;
    return begin;
  }
};

// One decoded record: its number, wire type and value (for length-delimited values, the bytes).
struct Decoded {
  std::uint32_t number;
  std::uint8_t type;
  std::uint64_t value;
  const std::uint8_t* data;
};

template <class F>
void for_each_record(const std::vector<std::uint8_t>& wire, F&& f) {
  Cursor c{wire.data(), wire.data() + wire.size()};
  while (c.p != c.end) {
    const std::uint8_t* const begin = c.p;
    const std::uint64_t tag = c.varint();
    Decoded d{static_cast<std::uint32_t>(tag >> 3), static_cast<std::uint8_t>(tag & 7), 0, nullptr};
    switch (d.type) {
      case 0:
        d.value = c.varint();
        break;
      case 1:
        d.value = c.fixed(8);
        break;
      case 5:
        d.value = c.fixed(4);
        break;
      case 2:
        d.value = c.varint();
        d.data = c.skip(d.value);
        break;
      default:
        corrupt();
    }
    f(d, static_cast<std::size_t>(begin - wire.data()), static_cast<std::size_t>(c.p - begin));
  }
}

void add_to(UnknownValues& values, const Decoded& d) {
  switch (d.type) {
    case 0:
      values.varint.push_back(d.value);
      break;
    case 1:
      values.fixed64.push_back(d.value);
      break;
    case 5:
      values.fixed32.push_back(static_cast<std::uint32_t>(d.value));
      break;
    default:
      values.length_delimited.emplace_back(d.data, d.data + d.value);
      break;
  }
}

}  // namespace

// Offsets grow with arrival, so sorting by key and then offset keeps arrival order within a key.
std::vector<UnknownFields::Record> UnknownFields::records_in_write_order() const {
  std::vector<Record> records;
  records.reserve(record_count_);
  for_each_record(wire_, [&](const Decoded& d, std::size_t offset, std::size_t size) {
    records.push_back(Record{write_key(d.number, d.type), offset, size});
  });
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return a.key != b.key ? a.key < b.key : a.offset < b.offset;
  });
  return records;
}

std::uint8_t* UnknownFields::write(std::uint8_t* out) const {
  if (wire_.empty())
    return out;
  if (in_write_order_) {
    std::memcpy(out, wire_.data(), wire_.size());
    return out + wire_.size();
  }
  for (const Record& r : records_in_write_order()) {
    std::memcpy(out, wire_.data() + r.offset, r.size);
    out += r.size;
  }
  return out;
}

UnknownFields::Grouped UnknownFields::grouped() const {
  Grouped grouped;
  for_each_record(
      wire_, [&](const Decoded& d, std::size_t, std::size_t) { add_to(grouped[d.number], d); });
  return grouped;
}

bool operator==(const UnknownFields& a, const UnknownFields& b) {
  if (a.wire_.size() != b.wire_.size())
    return false;
  if (a.in_write_order_ && b.in_write_order_)
    return a.wire_ == b.wire_;
  std::vector<std::uint8_t> a_bytes(a.wire_.size());
  std::vector<std::uint8_t> b_bytes(b.wire_.size());
  a.write(a_bytes.data());
  b.write(b_bytes.data());
  return a_bytes == b_bytes;
}

}  // namespace kestrano::protocol
