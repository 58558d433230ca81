// SipHash with a choice of rounds (SipHash-c-d) and 64- or 128-bit output, as defined by its authors.
// The asset table's perfect hash uses SipHash-1-3 with 128-bit output.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrano::shell {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// The two output words: `low` is the first word the algorithm produces, `high` the second. Written
// little-endian one after the other they give the 16 bytes of the reference implementation.
struct Hash128 {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(const Hash128&) const = default;
};

std::uint64_t siphash64(int c_rounds, int d_rounds, SipKey key, std::span<const std::uint8_t> data);
Hash128 siphash128(int c_rounds, int d_rounds, SipKey key, std::span<const std::uint8_t> data);

inline Hash128 siphash13_128(SipKey key, std::string_view text) {
  return siphash128(1, 3, key,
                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace kestrano::shell
