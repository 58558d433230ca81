// Perfect hashing of the hash-and-displace kind over SipHash-1-3 with 128-bit output. The keys of a
// fixed set are spread over a few buckets; each bucket has a displacement pair chosen so that every
// key of the set lands on its own slot. Lookups hash once and compare one stored key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano::shell {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
  bool operator==(const Displacement&) const = default;
};

// The three numbers taken from a key's hash: the bucket selector and the two slot hashes.
struct KeyHashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

// SipHash-1-3 (128 bits) of the key's bytes with the key words 0 and `hash_key`: g = bits 32..63 of
// the low word, f1 = bits 0..31 of the low word, f2 = bits 0..31 of the high word.
KeyHashes key_hashes(std::uint64_t hash_key, std::string_view key);

// The slot of a key: (d2 + f1 * d1 + f2) mod 2^32, then mod the number of entries, with the pair
// at g mod the number of pairs. `displacements` and `entry_count` must not be empty or zero.
std::size_t displaced_slot(const KeyHashes& hashes, std::span<const Displacement> displacements,
                           std::size_t entry_count);

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  // slots[i] is the slot of keys[i].
  std::vector<std::size_t> slots;
};

// Finds a hash key and displacement pairs for the distinct keys (five keys per bucket), trying
// hash keys drawn from a fixed sequence that starts at `seed`, so that a build is reproducible.
// Nothing for an empty set or duplicate keys.
std::optional<PerfectHash> build_perfect_hash(std::span<const std::string> keys,
                                              std::uint64_t seed = 0x4b657374726e6f21ULL);

// A read-only map over static data, looked up through its perfect hash. An empty map (no pairs)
// answers nothing without hashing.
template <class V>
struct PerfectHashEntry {
  std::string_view key;
  V value;
};

template <class V>
class PerfectHashMap {
 public:
  constexpr PerfectHashMap() = default;
  constexpr PerfectHashMap(std::uint64_t hash_key, std::span<const Displacement> displacements,
                           std::span<const PerfectHashEntry<V>> entries)
      : hash_key_(hash_key), displacements_(displacements), entries_(entries) {}

  const V* find(std::string_view key) const {
    if (entries_.empty() || displacements_.empty())
      return nullptr;
    const auto& entry =
        entries_[displaced_slot(key_hashes(hash_key_, key), displacements_, entries_.size())];
    return entry.key == key ? &entry.value : nullptr;
  }
  // Every entry, in stored (slot) order.
  std::span<const PerfectHashEntry<V>> entries() const { return entries_; }
  std::uint64_t hash_key() const { return hash_key_; }
  std::span<const Displacement> displacements() const { return displacements_; }

 private:
  std::uint64_t hash_key_ = 0;
  std::span<const Displacement> displacements_;
  std::span<const PerfectHashEntry<V>> entries_;
};

}  // namespace kestrano::shell
