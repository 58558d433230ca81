/*
 * Checks encode_png by taking its output apart rather than relying on a decoder alone. chunks_of
 * walks the chunk stream and checks the signature and every CRC. inflate_all unpacks IDAT back to
 * filtered scanlines. read_with_libpng decodes the whole file through libpng's simplified API for
 * a round trip. The tests cover the exact layout of a one-pixel file, filter type none on every
 * row, lossless RGBA including alpha, the fixed fallback file for zero-sized images, and the abort
 * on a pixel buffer of the wrong length.
 */
#include "image/png_encode.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <optional>

#include "image/random_image.h"

namespace kestrano::image {
namespace {

// Reads a big-endian 32-bit value starting at byte `at`, the order PNG uses for chunk lengths and
// CRCs; four bytes must remain from `at`.
std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// Splits a PNG file into its chunks, checking the signature and every CRC on the way.
std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& file) {
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  EXPECT_GE(file.size(), 8u);
  EXPECT_EQ(0, std::memcmp(file.data(), kSignature, 8));
  std::vector<Chunk> out;
  std::size_t at = 8;
  // Each chunk carries 12 bytes besides its data: length, type and CRC. The loop stops once fewer
  // than 12 remain, and the check after it requires that no stray bytes are left.
  while (at + 12 <= file.size()) {
    const std::uint32_t length = be32(file, at);
    Chunk chunk{std::string(file.begin() + at + 4, file.begin() + at + 8),
                std::vector<std::uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + length)};
    // The CRC covers the four type bytes and the data (length + 4 bytes from the type), not the
    // length field.
    const uLong crc = crc32(0L, file.data() + at + 4, length + 4);
    EXPECT_EQ(crc, be32(file, at + 8 + length)) << chunk.type;
    out.push_back(std::move(chunk));
    at += 12 + length;
  }
  EXPECT_EQ(at, file.size());
  return out;
}

std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& data) {
  // uncompress needs its output space up front. 1 << 20 bytes is far above the largest stream
  // inflated here (24 rows of 73 bytes), and `size` comes back as the count actually written.
  std::vector<std::uint8_t> out(1 << 20);
  uLongf size = out.size();
  EXPECT_EQ(Z_OK, uncompress(out.data(), &size, data.data(), data.size()));
  out.resize(size);
  return out;
}

// libpng's reading of the file as 8-bit RGBA.
std::optional<RgbaImage> read_with_libpng(const std::vector<std::uint8_t>& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
    return std::nullopt;
  // Setting the format after begin_read makes libpng convert any colour type to 8-bit RGBA,
  // RgbaImage's layout. A row stride of 0 means tightly packed rows.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out(image.width, image.height);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
    return std::nullopt;
  return out;
}

TEST(EncodePng, OnePixelFileHasTheFixedLayout) {
  const std::vector<std::uint8_t> pixel = {255, 0, 0, 255};
  auto file = encode_png(1, 1, pixel);
  ASSERT_TRUE(file);
  const auto chunks = chunks_of(*file);
  ASSERT_EQ(3u, chunks.size());
  EXPECT_EQ("IHDR", chunks[0].type);
  // Width 1 and height 1 as big-endian 32-bit values, bit depth 8, colour type 6 (RGBA), then
  // compression, filter and interlace methods all 0.
  EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}), chunks[0].data);
  EXPECT_EQ("IDAT", chunks[1].type);
  // 8 signature bytes + 25 for IHDR (12 + 13) + IDAT's 12 plus its data + 12 for the empty IEND,
  // so the file holds no other chunk.
  EXPECT_EQ(8u + 25 + 12 + chunks[1].data.size() + 12, file->size());
  // One scanline: filter byte 0, then the pixel's four bytes unchanged.
  EXPECT_EQ((std::vector<std::uint8_t>{0, 255, 0, 0, 255}), inflate_all(chunks[1].data));
  EXPECT_EQ("IEND", chunks[2].type);
  EXPECT_TRUE(chunks[2].data.empty());
}

TEST(EncodePng, EveryRowStartsWithFilterTypeNone) {
  const auto image = random_image(2, 2, 7);
  auto file = encode_png(2, 2, image.pixels);
  ASSERT_TRUE(file);
  const auto raw = inflate_all(chunks_of(*file)[1].data);
  // 2 rows of 1 filter byte + 2 × 4 pixel bytes = 18, which puts the row filter bytes at 0 and 9.
  ASSERT_EQ(18u, raw.size());
  EXPECT_EQ(0, raw[0]);
  EXPECT_EQ(0, raw[9]);
  EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.begin() + 8, raw.begin() + 1));
  EXPECT_TRUE(std::equal(image.pixels.begin() + 8, image.pixels.end(), raw.begin() + 10));
}

TEST(EncodePng, LibpngReadsBackTheSameRgbaAlphaIncluded) {
  struct Case {
    std::uint32_t width, height;
  };
  // Icon sizes, odd sizes, and one large enough to need several compressor output blocks.
  for (const Case c : {Case{32, 32}, Case{64, 64}, Case{1, 7}, Case{13, 3}, Case{300, 200}}) {
    // The seed follows the size, so each case gets different bytes; for example, 13x3 uses seed 13
    // × 31 + 3 = 406.
    const auto image = random_image(c.width, c.height, c.width * 31 + c.height);
    auto file = encode_png(c.width, c.height, image.pixels);
    ASSERT_TRUE(file);
    // Called only for its checks on signature, CRCs and chunk framing; the chunks are not used.
    chunks_of(*file);
    const auto decoded = read_with_libpng(*file);
    ASSERT_TRUE(decoded) << c.width << "x" << c.height;
    EXPECT_EQ(image, *decoded) << c.width << "x" << c.height;
  }
}

TEST(EncodePng, AnEmptyImageGivesTheWhiteFallbackFile) {
  const std::vector<std::uint8_t> junk = {1, 2, 3};
  // Any zero side selects the fallback, whatever the pixel bytes; these three bytes fit none of
  // the sizes.
  for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}, std::pair{0u, 0u}}) {
    auto file = encode_png(w, h, junk);
    ASSERT_TRUE(file);
    EXPECT_EQ(131u, file->size());
    EXPECT_TRUE(std::equal(file->begin(), file->end(), png_fallback_image().begin()));
  }
  const std::vector<std::uint8_t> fallback(png_fallback_image().begin(),
                                           png_fallback_image().end());
  const auto chunks = chunks_of(fallback);
  ASSERT_EQ(5u, chunks.size());
  EXPECT_EQ("IHDR", chunks[0].type);
  // The fallback's header: 24 × 24, bit depth 8, colour type 2 (RGB with no alpha).
  EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 24, 0, 0, 0, 24, 8, 2, 0, 0, 0}), chunks[0].data);
  EXPECT_EQ("pHYs", chunks[1].type);
  // The last byte, 1, gives the unit as the metre; both axes carry the same density.
  EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}), chunks[1].data);
  EXPECT_EQ("tIME", chunks[2].type);
  EXPECT_EQ((std::vector<std::uint8_t>{0x07, 0xE2, 3, 26, 12, 43, 59}), chunks[2].data);
  EXPECT_EQ("IDAT", chunks[3].type);
  EXPECT_EQ(34u, chunks[3].data.size());
  const auto raw = inflate_all(chunks[3].data);
  // 24 rows, each of 1 filter byte + 24 × 3 RGB bytes = 73.
  ASSERT_EQ(24u * 73, raw.size());
  // Unlike the encoder's own output, the fallback's rows use filter 1 (Sub) and then 2 (Up).
  EXPECT_EQ(1, raw[0]);
  EXPECT_EQ(2, raw[73]);
  const auto decoded = read_with_libpng(fallback);
  ASSERT_TRUE(decoded);
  // RGB without alpha decodes as opaque, so every byte of the RGBA result, alpha included, is 255.
  EXPECT_EQ(RgbaImage(24, 24, 255), *decoded);
}

TEST(EncodePngDeathTest, PixelsOfTheWrongLengthEndTheProcess) {
  const std::vector<std::uint8_t> short_pixels(15);
  // A 2x2 RGBA image needs exactly 16 bytes; being one byte short and one byte over both end the
  // process with this message.
  EXPECT_DEATH((void)encode_png(2, 2, short_pixels), "Buffer size does not match image dimensions");
  const std::vector<std::uint8_t> long_pixels(17);
  EXPECT_DEATH((void)encode_png(2, 2, long_pixels), "Buffer size does not match image dimensions");
}

}  // namespace
}  // namespace kestrano::image
