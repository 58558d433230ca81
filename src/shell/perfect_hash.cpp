/*
 * Builds and evaluates hash-and-displace tables. key_hashes splits one SipHash of a key into a
 * bucket selector and two slot hashes, and displaced_slot combines them with a displacement pair.
 * build_perfect_hash draws hash keys from a SplitMix64 sequence and hands each to try_hash_key.
 * Builder and lookup share both functions, and the number of pairs equals the bucket count, so g
 * picks the same pair at lookup as at build.
 */
#include "shell/perfect_hash.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "shell/siphash.h"

namespace kestrano::shell {

KeyHashes key_hashes(std::uint64_t hash_key, std::string_view key) {
  const Hash128 h = siphash13_128(SipKey{0, hash_key}, key);
  return {static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
          static_cast<std::uint32_t>(h.high)};
}

std::size_t displaced_slot(const KeyHashes& hashes, std::span<const Displacement> displacements,
                           std::size_t entry_count) {
  const Displacement& d = displacements[hashes.g % displacements.size()];
  // Example: f1 = 10, f2 = 5, d1 = 2 and d2 = 3 give 28; with 7 entries that is slot 0.
  const std::uint32_t mixed = d.d2 + hashes.f1 * d.d1 + hashes.f2;  // wraps modulo 2^32
  return mixed % entry_count;
}

namespace {

constexpr std::size_t kKeysPerBucket = 5;
constexpr int kMaxHashKeys = 4096;

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<PerfectHash> try_hash_key(std::span<const std::string> keys, std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  // This rounds up: 12 keys make 3 buckets.
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<KeyHashes> hashes;
  hashes.reserve(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(key_hashes(hash_key, keys[i]));
    buckets[hashes.back().g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // The largest buckets are placed first, while most slots are still free; ties keep bucket order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash result;
  result.hash_key = hash_key;
  result.displacements.resize(bucket_count);
  result.slots.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> trial;
  for (std::size_t bucket : order) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        const Displacement d{d1, d2};
        trial.clear();
        bool fits = true;
        for (std::size_t key : buckets[bucket]) {
          // A one-pair span makes g % 1 select this trial pair. The trial list also rejects two
          // keys of one bucket landing on the same slot.
          const std::size_t slot = displaced_slot(hashes[key], std::span(&d, 1), n);
          if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
            fits = false;
            break;
          }
          trial.push_back(slot);
        }
        if (!fits)
          continue;
        for (std::size_t j = 0; j < trial.size(); ++j) {
          taken[trial[j]] = true;
          result.slots[buckets[bucket][j]] = trial[j];
        }
        result.displacements[bucket] = d;
        placed = true;
      }
    }
    // No pair in the n by n search fits this bucket, so this hash key is abandoned and the caller
    // tries the next one.
    if (!placed)
      return std::nullopt;
  }
  return result;
}

}  // namespace

std::optional<PerfectHash> build_perfect_hash(std::span<const std::string> keys, std::uint64_t seed) {
  if (keys.empty())
    return std::nullopt;
  // Equal keys share every hash and so always land on one slot; no pair can separate them.
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size())
    return std::nullopt;
  std::uint64_t state = seed;
  for (int attempt = 0; attempt < kMaxHashKeys; ++attempt) {
    if (auto found = try_hash_key(keys, splitmix64(state)))
      return found;
  }
  return std::nullopt;
}

}  // namespace kestrano::shell
