/*
 * Computes SipHash-c-d over a byte span. `compress` seeds four state words from the key, absorbs
 * each 8-byte little-endian block with `c_rounds` rounds, then absorbs a last word carrying the
 * tail bytes and the length. `siphash64` and `siphash128` then finalise with `d_rounds` rounds and
 * fold the words.
 */
#include "shell/siphash.h"

#include <bit>

namespace kestrano::shell {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i)
      round();
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Reads n bytes (at most 8) little-endian, so bytes 01 02 give 0x0201.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i)
    value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return value;
}

// Initialisation and compression, shared by both output widths.
State compress(int c_rounds, SipKey key, std::span<const std::uint8_t> data, bool wide) {
  State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
          key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  if (wide)
    s.v1 ^= 0xee;
  // Rounds down to whole blocks: 13 bytes gives full = 8 and a 5-byte tail.
  const std::size_t full = data.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    const std::uint64_t m = load_le(data.data() + i, 8);
    s.v3 ^= m;
    s.rounds(c_rounds);
    s.v0 ^= m;
  }
  // The top byte holds the length mod 256 (the shift drops the higher bits), so empty data gives a
  // last word of 0.
  const std::uint64_t last =
      (static_cast<std::uint64_t>(data.size()) << 56) | load_le(data.data() + full, data.size() - full);
  s.v3 ^= last;
  s.rounds(c_rounds);
  s.v0 ^= last;
  return s;
}

}  // namespace

std::uint64_t siphash64(int c_rounds, int d_rounds, SipKey key, std::span<const std::uint8_t> data) {
  State s = compress(c_rounds, key, data, false);
  s.v2 ^= 0xff;
  s.rounds(d_rounds);
  return s.fold();
}

Hash128 siphash128(int c_rounds, int d_rounds, SipKey key, std::span<const std::uint8_t> data) {
  State s = compress(c_rounds, key, data, true);
  s.v2 ^= 0xee;
  s.rounds(d_rounds);
  Hash128 out;
  out.low = s.fold();
  // The second word is squeezed from the state left by the first word's rounds.
  s.v1 ^= 0xdd;
  s.rounds(d_rounds);
  out.high = s.fold();
  return out;
}

}  // namespace kestrano::shell
