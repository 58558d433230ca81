// Building blocks shared by every session protocol message: byte sequences, owned nested records,
// oneof members and the special fields (unknown fields kept while reading, cached encoded size).
#pragma once

#include <atomic>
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

// The values of one unknown field number, one ordered list per wire type.
struct UnknownValues {
  std::vector<std::uint32_t> fixed32;
  std::vector<std::uint64_t> fixed64;
  std::vector<std::uint64_t> varint;
  std::vector<Bytes> length_delimited;

  bool operator==(const UnknownValues&) const = default;
};

// The unknown fields of one message by field number. Nothing is allocated until the first unknown
// field arrives.
class UnknownFields {
 public:
  using Map = std::map<std::uint32_t, UnknownValues>;

  bool empty() const { return !map_ || map_->empty(); }
  // Null while no unknown field is stored.
  const Map* fields() const { return map_.get(); }
  const UnknownValues* find(std::uint32_t number) const {
    if (!map_)
      return nullptr;
    auto it = map_->find(number);
    return it == map_->end() ? nullptr : &it->second;
  }
  // The lists of `number`, created empty when missing.
  UnknownValues& values_for(std::uint32_t number) {
    if (!map_)
      map_.emplace();
    return (*map_)[number];
  }
  void clear() { map_.reset(); }

  friend bool operator==(const UnknownFields& a, const UnknownFields& b) {
    if (a.empty() || b.empty())
      return a.empty() && b.empty();
    return *a.map_ == *b.map_;
  }

 private:
  Owned<Map> map_;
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
