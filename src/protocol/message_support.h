// Building blocks shared by every session protocol message: byte sequences, owned nested records,
// oneof members and the special fields (unknown fields kept while reading, cached encoded size).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace kestrano::protocol {

// The in-memory form of a `bytes` field.
using Bytes = std::vector<std::uint8_t>;

// One member of a oneof: its field number and the value it holds. The number is part of the type,
// so a oneof with several members of one value type (five `Unit` members, two int64 members) is
// still a std::variant of distinct alternatives that can be told apart by type.
template <std::uint32_t Number, class T>
struct Member {
  static constexpr std::uint32_t number = Number;
  using value_type = T;

  T value{};

  bool operator==(const Member&) const = default;
};

// A singular message field: absent, or a nested record held in an allocation of its own. Copies are
// deep, and two fields compare equal when both are absent or both hold equal records.
template <class T>
class Owned {
 public:
  Owned() = default;
  Owned(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Owned(const Owned& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Owned(Owned&&) noexcept = default;
  Owned& operator=(const Owned& other) {
    if (this != &other)
      ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Owned& operator=(Owned&&) noexcept = default;
  Owned& operator=(T value) {
    ptr_ = std::make_unique<T>(std::move(value));
    return *this;
  }

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T* get() { return ptr_.get(); }
  const T* get() const { return ptr_.get(); }
  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }

  // Replaces the held record (if any) by a new one built from `args`.
  template <class... Args>
  T& emplace(Args&&... args) {
    ptr_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *ptr_;
  }
  void reset() { ptr_.reset(); }

  friend bool operator==(const Owned& a, const Owned& b) {
    if (!a.ptr_ || !b.ptr_)
      return !a.ptr_ && !b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

// The values of one unknown field number, one ordered list per wire type: the decoded form of the
// unknown fields, for the debug text.
struct UnknownValues {
  std::vector<std::uint32_t> fixed32;
  std::vector<std::uint64_t> fixed64;
  std::vector<std::uint64_t> varint;
  std::vector<Bytes> length_delimited;

  bool operator==(const UnknownValues&) const = default;
};

// The unknown fields of one message, kept as one flat buffer of wire records (tag, then value) in
// the order they arrived. Every record is stored in its shortest encoding, which is what the writer
// writes back, so the buffer's size is the fields' encoded size. The writer's order groups the
// fields by ascending field number and, for one number, puts the 32-bit values first, then the
// 64-bit values, the varints and the length-delimited values, each in arrival order; a buffer that
// arrived in that order (the usual case) is written back as one copy, any other is reordered by a
// stable sort on the writer's key. Nothing is allocated until the first unknown field arrives, and
// reading a message with many distinct field numbers costs one append per field.
class UnknownFields {
 public:
  using Grouped = std::map<std::uint32_t, UnknownValues>;

  bool empty() const { return wire_.empty(); }

  void add_varint(std::uint32_t number, std::uint64_t value) {
    std::uint8_t record[20];
    std::uint8_t* p = put_tag(record, number, kVarint);
    append(record, put_varint(p, value));
  }
  void add_fixed64(std::uint32_t number, std::uint64_t value) {
    std::uint8_t record[18];
    std::uint8_t* p = put_tag(record, number, kFixed64);
    append(record, put_fixed(p, value, 8));
  }
  void add_fixed32(std::uint32_t number, std::uint32_t value) {
    std::uint8_t record[14];
    std::uint8_t* p = put_tag(record, number, kFixed32);
    append(record, put_fixed(p, value, 4));
  }
  void add_length_delimited(std::uint32_t number, const std::uint8_t* data, std::size_t size) {
    std::uint8_t record[20];
    std::uint8_t* p = put_tag(record, number, kLengthDelimited);
    append(record, put_varint(p, size));
    wire_.insert(wire_.end(), data, data + size);
  }
  void add_length_delimited(std::uint32_t number, const Bytes& value) {
    add_length_delimited(number, value.data(), value.size());
  }

  // The size of the fields when written.
  std::size_t encoded_size() const { return wire_.size(); }
  // Writes the fields in the writer's order at `out`, which has room for encoded_size() bytes, and
  // returns the end of what was written.
  std::uint8_t* write(std::uint8_t* out) const;

  // The decoded fields by number.
  Grouped grouped() const;

  void clear() {
    wire_.clear();
    wire_.shrink_to_fit();
    last_key_ = 0;
    record_count_ = 0;
    in_write_order_ = true;
  }

  // Equal when the writer writes the same bytes for both: the same values per number and wire type
  // in the same order, however the numbers were interleaved on arrival.
  friend bool operator==(const UnknownFields& a, const UnknownFields& b);

 private:
  static constexpr std::uint8_t kVarint = 0;
  static constexpr std::uint8_t kFixed64 = 1;
  static constexpr std::uint8_t kLengthDelimited = 2;
  static constexpr std::uint8_t kFixed32 = 5;

  // The writer's sort key: field number, then 32-bit, 64-bit, varint, length-delimited.
  static std::uint64_t write_key(std::uint32_t number, std::uint8_t type) {
    const std::uint64_t rank = type == kFixed32   ? 0
                               : type == kFixed64 ? 1
                               : type == kVarint  ? 2
                                                  : 3;
    return (static_cast<std::uint64_t>(number) << 2) | rank;
  }

  // Writes the tag of a record at `p`, noting whether the buffer stays in the writer's order.
  std::uint8_t* put_tag(std::uint8_t* p, std::uint32_t number, std::uint8_t type) {
    const std::uint64_t key = write_key(number, type);
    if (key < last_key_)
      in_write_order_ = false;
    last_key_ = key;
    ++record_count_;
    return put_varint(p, (static_cast<std::uint64_t>(number) << 3) | type);
  }
  static std::uint8_t* put_varint(std::uint8_t* p, std::uint64_t value) {
    while (value >= 0x80) {
      *p++ = static_cast<std::uint8_t>(value | 0x80);
      value >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(value);
    return p;
  }
  static std::uint8_t* put_fixed(std::uint8_t* p, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
      *p++ = static_cast<std::uint8_t>(value >> (8 * i));
    return p;
  }
  void append(const std::uint8_t* begin, const std::uint8_t* end) {
    if (wire_.capacity() == 0)
      wire_.reserve(64);
    wire_.insert(wire_.end(), begin, end);
  }

  // The records of the buffer in the writer's order, as spans of the buffer.
  struct Record {
    std::uint64_t key;
    std::size_t offset;
    std::size_t size;
  };
  std::vector<Record> records_in_write_order() const;

  std::vector<std::uint8_t> wire_;
  std::uint64_t last_key_ = 0;
  std::size_t record_count_ = 0;
  bool in_write_order_ = true;
};

// The encoded size of a message as computed by the writer's first pass and used as the length
// prefix by its second. Encoding takes the message by const reference and only writes this value;
// relaxed atomics keep that well-defined even if two threads were to encode one message at once.
class CachedSize {
 public:
  CachedSize() = default;
  CachedSize(const CachedSize& other) noexcept : size_(other.get()) {}
  CachedSize& operator=(const CachedSize& other) noexcept {
    set(other.get());
    return *this;
  }

  std::uint32_t get() const { return size_.load(std::memory_order_relaxed); }
  void set(std::uint32_t size) const { size_.store(size, std::memory_order_relaxed); }

 private:
  mutable std::atomic<std::uint32_t> size_{0};
};

// Held by every message besides its schema fields. Equality looks only at the unknown fields: the
// cached size is a by-product of encoding, not content.
struct SpecialFields {
  UnknownFields unknown_fields;
  CachedSize cached_size;

  friend bool operator==(const SpecialFields& a, const SpecialFields& b) {
    return a.unknown_fields == b.unknown_fields;
  }
};

// A message without fields, used where only the presence of a member or field carries meaning.
struct Unit {
  SpecialFields special_fields;

  bool operator==(const Unit&) const = default;
};

}  // namespace kestrano::protocol
