/*
 * Writes RGBA pixels as a PNG file made of an IHDR chunk, one IDAT chunk and IEND. The IDAT holds
 * every row, zlib-compressed, each prefixed with filter byte 0, and write_png_chunk frames each
 * chunk with its length and CRC. Deflater feeds the rows through one zlib stream and collects the
 * output in memory. An image with zero width or height yields the built-in fallback file instead.
 */
#include "image/png_encode.h"

#include <array>
#include <cstring>

#include <zlib.h>

#include "base/fatal.h"

namespace kestrano::image {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};

// Signature; IHDR 24 x 24, 8 bits, truecolour; pHYs 2835 x 2835 per metre; tIME 2018-03-26
// 12:43:59; IDAT with 24 white rows (the first with the Sub filter, the others Up); IEND.
constexpr std::array<std::uint8_t, 131> kFallbackPng = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x18, 0x08, 0x02, 0x00, 0x00, 0x00, 0x6F,
    0x15, 0xAA, 0xAF, 0x00, 0x00, 0x00, 0x09, 0x70, 0x48, 0x59, 0x73, 0x00, 0x00, 0x0B, 0x13,
    0x00, 0x00, 0x0B, 0x13, 0x01, 0x00, 0x9A, 0x9C, 0x18, 0x00, 0x00, 0x00, 0x07, 0x74, 0x49,
    0x4D, 0x45, 0x07, 0xE2, 0x03, 0x1A, 0x0C, 0x2B, 0x3B, 0x21, 0x3D, 0x30, 0x2B, 0x00, 0x00,
    0x00, 0x22, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0xFC, 0xFF, 0xFF, 0x3F, 0x03, 0x35,
    0x00, 0x13, 0x03, 0x95, 0xC0, 0xA8, 0x41, 0xA3, 0x06, 0x8D, 0x1A, 0x34, 0x6A, 0xD0, 0xA8,
    0x41, 0xA3, 0x06, 0x91, 0x0F, 0x00, 0x19, 0xD1, 0x03, 0x2D, 0x30, 0xF3, 0x26, 0xA4, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Big-endian, as every PNG length and header field is.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// A zlib stream at the best compression, with lazy matching while a match is shorter than 128
// bytes and at most 1768 hash-chain probes per search.
class Deflater {
 public:
  // When deflateInit fails, started_ stays false and status_ holds the error, so each later write
  // and finish fails and nothing is released.
  Deflater() {
    std::memset(&stream_, 0, sizeof stream_);
    status_ = deflateInit(&stream_, Z_BEST_COMPRESSION);
    if (status_ == Z_OK) {
      started_ = true;
      status_ = deflateTune(&stream_, 32, 128, 258, 1768);
    }
  }
  ~Deflater() {
    if (started_)
      deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Returns false once any call has failed, with status_ keeping that error.
  bool write(std::span<const std::uint8_t> bytes) { return run(bytes, Z_NO_FLUSH); }
  // Moves the output out, so finish is meant to be called once.
  base::Result<std::vector<std::uint8_t>, std::string> finish() {
    if (!run({}, Z_FINISH))
      return base::unexpected(error_text());
    return std::move(out_);
  }
  std::string error_text() const {
    if (stream_.msg)
      return stream_.msg;
    return "zlib error " + std::to_string(status_);
  }

 private:
  // Output is drained in 16 KiB chunks until deflate leaves room in one, which means all input was
  // taken; with Z_FINISH the last call must also return Z_STREAM_END.
  bool run(std::span<const std::uint8_t> bytes, int flush) {
    if (status_ != Z_OK)
      return false;
    stream_.next_in = const_cast<Bytef*>(bytes.data());
    stream_.avail_in = static_cast<uInt>(bytes.size());
    int result = Z_OK;
    do {
      std::array<std::uint8_t, 16384> chunk{};
      stream_.next_out = chunk.data();
      stream_.avail_out = static_cast<uInt>(chunk.size());
      result = deflate(&stream_, flush);
      // Only Z_STREAM_ERROR is treated as failure inside the loop; a call without progress leaves
      // output room and so ends the loop.
      if (result == Z_STREAM_ERROR) {
        status_ = result;
        return false;
      }
      out_.insert(out_.end(), chunk.data(), chunk.data() + (chunk.size() - stream_.avail_out));
    } while (stream_.avail_out == 0);
    if (flush == Z_FINISH && result != Z_STREAM_END) {
      status_ = result;
      return false;
    }
    return true;
  }

  z_stream stream_;
  int status_ = Z_OK;
  bool started_ = false;
  std::vector<std::uint8_t> out_;
};

}  // namespace

std::span<const std::uint8_t> png_fallback_image() {
  return kFallbackPng;
}

void write_png_chunk(std::vector<std::uint8_t>& out, std::string_view type,
                     std::span<const std::uint8_t> data) {
  // The length counts only the data, while the CRC covers the type and the data.
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

base::Result<std::vector<std::uint8_t>, std::string> encode_png(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
  if (width == 0 || height == 0)
    return std::vector<std::uint8_t>(kFallbackPng.begin(), kFallbackPng.end());
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // Together the two checks demand exactly height full rows: width 2 (8-byte rows) with height 3
  // needs 24 bytes. A mismatch ends the program.
  if (pixels.size() / row != height || pixels.size() % row != 0)
    base::fatal(kPngSizeMismatch);

  std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
  std::vector<std::uint8_t> header;
  put_u32(header, width);
  put_u32(header, height);
  // 8 bits per sample, RGBA, deflate, adaptive filtering, no interlace.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  write_png_chunk(out, "IHDR", header);

  Deflater deflater;
  static constexpr std::uint8_t kFilterNone = 0;
  // Each row goes in as its filter byte plus width * 4 pixel bytes, so the stream takes height *
  // (1 + width * 4) bytes in all.
  for (std::size_t y = 0; y < height; ++y) {
    if (!deflater.write({&kFilterNone, 1}) || !deflater.write(pixels.subspan(y * row, row)))
      return base::unexpected(deflater.error_text());
  }
  auto compressed = deflater.finish();
  if (!compressed)
    return base::unexpected(std::move(compressed).error());
  write_png_chunk(out, "IDAT", *compressed);
  write_png_chunk(out, "IEND", {});
  return out;
}

}  // namespace kestrano::image
