// SipHash against the reference vectors of its authors (SipHash-2-4, 64- and 128-bit output) and,
// for every round count used here, against OpenSSL's independent SIPHASH implementation.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "shell/siphash.h"

namespace kestrano::shell {
namespace {

// The first word holds key bytes 00..07, least significant first, the same 16 bytes that
// message(16) gives OpenSSL below.
constexpr SipKey kReferenceKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};  // bytes 00..0f

// Fills the bytes with 0, 1, 2, …; lengths here stay under 64, so no value wraps.
std::vector<std::uint8_t> message(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// Writes the low word and then the high word, each least significant byte first, matching the byte
// order of the expected vectors and of OpenSSL's output.
std::array<std::uint8_t, 16> bytes_of(Hash128 h) {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(h.low >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(h.high >> (8 * i));
  }
  return out;
}

// OpenSSL's SIPHASH MAC with the given rounds and output size (8 or 16 bytes).
std::vector<std::uint8_t> openssl_siphash(int c, int d, std::size_t size,
                                          const std::vector<std::uint8_t>& data) {
  const std::vector<std::uint8_t> key = message(16);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EXPECT_NE(mac, nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // The parameters point at these locals, so the locals must stay alive until EVP_MAC_init has
  // read them.
  unsigned int c_rounds = c, d_rounds = d;
  std::size_t out_size = size;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &out_size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
  EXPECT_EQ(EVP_MAC_update(ctx, data.data(), data.size()), 1);
  std::vector<std::uint8_t> out(size);
  std::size_t written = 0;
  EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &written, out.size()), 1);
  // A written size equal to the request shows that the output-size parameter took effect.
  EXPECT_EQ(written, size);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return out;
}

TEST(SipHash, ReferenceVectorsOf128BitOutput) {
  // vectors_sip128 of the reference implementation: key 00..0f, message 00..(length-1).
  const std::vector<std::pair<std::size_t, std::array<std::uint8_t, 16>>> vectors = {
      {0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
      {1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
      {7, {0xa1, 0xf1, 0xeb, 0xbe, 0xd8, 0xdb, 0xc1, 0x53, 0xc0, 0xb8, 0x4a, 0xa6, 0x1f, 0xf0, 0x82, 0x39}},
      {8, {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83, 0xe2, 0x64, 0xf3, 0x14, 0x97, 0xb4}},
      {15, {0x54, 0x93, 0xe9, 0x99, 0x33, 0xb0, 0xa8, 0x11, 0x7e, 0x08, 0xec, 0x0f, 0x97, 0xcf, 0xc3, 0xd9}},
      {16, {0x6e, 0xe2, 0xa4, 0xca, 0x67, 0xb0, 0x54, 0xbb, 0xfd, 0x33, 0x15, 0xbf, 0x85, 0x23, 0x05, 0x77}},
      {63, {0x51, 0x50, 0xd1, 0x77, 0x2f, 0x50, 0x83, 0x4a, 0x50, 0x3e, 0x06, 0x9a, 0x97, 0x3f, 0xbd, 0x7c}},
  };
  for (const auto& [length, expected] : vectors)
    EXPECT_EQ(bytes_of(siphash128(2, 4, kReferenceKey, message(length))), expected) << length;
}

TEST(SipHash, PaperExampleOf64BitOutput) {
  // Appendix A of the SipHash paper: key 00..0f, the 15-byte message 00..0e.
  EXPECT_EQ(siphash64(2, 4, kReferenceKey, message(15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, AgreesWithOpenSslForBothRoundCountsAndWidths) {
  // Both round counts, each with every length from 0 to 63, cover the empty message and every tail
  // length 0 to 7 at both output widths.
  for (auto [c, d] : {std::pair{2, 4}, std::pair{1, 3}}) {
    for (std::size_t length = 0; length < 64; ++length) {
      const auto data = message(length);
      const auto wide = bytes_of(siphash128(c, d, kReferenceKey, data));
      EXPECT_EQ(std::vector<std::uint8_t>(wide.begin(), wide.end()), openssl_siphash(c, d, 16, data))
          << "SipHash-" << c << "-" << d << " 128, length " << length;
      const std::uint64_t narrow = siphash64(c, d, kReferenceKey, data);
      std::vector<std::uint8_t> narrow_bytes(8);
      // Lays out the 64-bit result least significant byte first, to compare it with OpenSSL's
      // bytes.
      for (int i = 0; i < 8; ++i)
        narrow_bytes[i] = static_cast<std::uint8_t>(narrow >> (8 * i));
      EXPECT_EQ(narrow_bytes, openssl_siphash(c, d, 8, data))
          << "SipHash-" << c << "-" << d << " 64, length " << length;
    }
  }
}

}  // namespace
}  // namespace kestrano::shell
