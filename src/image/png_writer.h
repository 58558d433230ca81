// A small PNG encoder with no dependencies beyond the standard library: DEFLATE with the fixed
// Huffman codes and an LZ77 search over hash chains, the zlib wrapper (Adler-32), CRC-32 and the
// chunk layout. Rows are stored unfiltered. It is meant for build-time generators of embedded
// images, which must run on any build host, also under an emulator in a cross build; the images
// are small, so the compression ratio matters little.
//
// Bad arguments (sizes that do not match, a palette too large for the bit depth, an index outside
// the palette) throw std::invalid_argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace kestrano::image {

namespace png_detail {

class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {  // least significant bit first
    for (int i = 0; i < count; ++i)
      put((value >> i) & 1);
  }
  void code(std::uint32_t code, int length) {  // Huffman codes go most significant bit first
    for (int i = length - 1; i >= 0; --i)
      put((code >> i) & 1);
  }
  std::vector<std::uint8_t> finish() {
    if (used_ > 0) {
      out_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
    return std::move(out_);
  }

 private:
  void put(unsigned bit) {
    current_ |= static_cast<std::uint8_t>(bit << used_);
    if (++used_ == 8) {
      out_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  std::vector<std::uint8_t> out_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

// Symbol of the fixed literal/length code.
inline void literal_code(BitWriter& w, int symbol) {
  if (symbol < 144)
    w.code(static_cast<std::uint32_t>(0x30 + symbol), 8);
  else if (symbol < 256)
    w.code(static_cast<std::uint32_t>(0x190 + symbol - 144), 9);
  else if (symbol < 280)
    w.code(static_cast<std::uint32_t>(symbol - 256), 7);
  else
    w.code(static_cast<std::uint32_t>(0xC0 + symbol - 280), 8);
}

inline constexpr int kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                        15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                        67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr int kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A back reference: length 3 to 258, distance 1 to 32768.
inline void match_code(BitWriter& w, int length, int distance) {
  int l = 28;
  while (kLengthBase[l] > length)
    --l;
  literal_code(w, 257 + l);
  w.bits(static_cast<std::uint32_t>(length - kLengthBase[l]), kLengthExtra[l]);
  int d = 29;
  while (kDistBase[d] > distance)
    --d;
  w.code(static_cast<std::uint32_t>(d), 5);
  w.bits(static_cast<std::uint32_t>(distance - kDistBase[d]), kDistExtra[d]);
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

}  // namespace png_detail

// Raw DEFLATE stream of `data`: one final block with the fixed Huffman codes; the LZ77 search
// takes the longest match among the most recent 128 candidates of the 32 KiB window.
inline std::vector<std::uint8_t> png_deflate(std::span<const std::uint8_t> data) {
  constexpr std::ptrdiff_t kWindow = 32768;
  constexpr std::size_t kHashSize = 1 << 15;
  constexpr int kMaxChain = 128;
  constexpr int kMaxMatch = 258;
  const std::size_t size = data.size();
  std::vector<std::ptrdiff_t> head(kHashSize, -1);
  std::vector<std::ptrdiff_t> previous(size, -1);
  auto hash = [&](std::size_t i) {
    return ((std::size_t{data[i]} << 10) ^ (std::size_t{data[i + 1]} << 5) ^ data[i + 2]) &
           (kHashSize - 1);
  };
  auto insert = [&](std::size_t i) {
    if (i + 2 < size) {
      const std::size_t h = hash(i);
      previous[i] = head[h];
      head[h] = static_cast<std::ptrdiff_t>(i);
    }
  };
  png_detail::BitWriter w;
  w.bits(1, 1);  // the last block
  w.bits(1, 2);  // fixed Huffman codes
  std::size_t i = 0;
  while (i < size) {
    int best_length = 0;
    std::ptrdiff_t best_distance = 0;
    if (i + 2 < size) {
      std::ptrdiff_t candidate = head[hash(i)];
      for (int chain = 0; candidate >= 0 && chain < kMaxChain; ++chain) {
        const std::ptrdiff_t distance = static_cast<std::ptrdiff_t>(i) - candidate;
        if (distance > kWindow)
          break;
        const auto from = static_cast<std::size_t>(candidate);
        int length = 0;
        while (length < kMaxMatch && i + length < size && data[from + length] == data[i + length])
          ++length;
        if (length > best_length) {
          best_length = length;
          best_distance = distance;
        }
        candidate = previous[from];
      }
    }
    if (best_length >= 3) {
      png_detail::match_code(w, best_length, static_cast<int>(best_distance));
      for (int k = 0; k < best_length; ++k)
        insert(i + k);
      i += static_cast<std::size_t>(best_length);
    } else {
      png_detail::literal_code(w, data[i]);
      insert(i);
      ++i;
    }
  }
  png_detail::literal_code(w, 256);  // end of block
  return w.finish();
}

inline std::uint32_t png_crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::uint8_t byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline std::uint32_t png_adler32(std::span<const std::uint8_t> data) {
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// zlib stream of `data`: header (deflate, 32 KiB window, no dictionary), deflate data, Adler-32.
inline std::vector<std::uint8_t> png_zlib(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out = {0x78, 0x01};
  const auto compressed = png_deflate(data);
  out.insert(out.end(), compressed.begin(), compressed.end());
  png_detail::put32(out, png_adler32(data));
  return out;
}

// Appends one chunk: length, the four-letter type, the data and the CRC of type and data.
inline void png_chunk(std::vector<std::uint8_t>& out, const char (&type)[5],
                      std::span<const std::uint8_t> data) {
  png_detail::put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t body = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  png_detail::put32(out, png_crc32(std::span<const std::uint8_t>(out).subspan(body)));
}

namespace png_detail {

struct Header {
  int width;
  int height;
  int bit_depth;
  int color_type;  // 6: RGBA, 3: indexed
  int channels;
};

inline std::size_t row_bytes(const Header& h) {
  return (static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.bit_depth * h.channels) +
          7) /
         8;
}

inline void check_size(int width, int height) {
  if (width <= 0 || height <= 0)
    throw std::invalid_argument("png: the width and the height must be positive");
}

// Signature and IHDR; the caller adds the chunks between IHDR and IDAT, then calls finish().
inline std::vector<std::uint8_t> start(const Header& h) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, static_cast<std::uint32_t>(h.width));
  put32(ihdr, static_cast<std::uint32_t>(h.height));
  // Bit depth, colour type, deflate, adaptive filtering, no interlace.
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(h.bit_depth),
                           static_cast<std::uint8_t>(h.color_type), 0, 0, 0});
  png_chunk(out, "IHDR", ihdr);
  return out;
}

// `raw` holds the image rows, each behind its filter byte.
inline void finish(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> raw) {
  png_chunk(out, "IDAT", png_zlib(raw));
  png_chunk(out, "IEND", {});
}

}  // namespace png_detail

// PNG of an 8-bit RGBA image: `rgba` holds width * height * 4 bytes, rows from the top.
inline std::vector<std::uint8_t> png_encode_rgba(int width, int height,
                                                 std::span<const std::uint8_t> rgba) {
  png_detail::check_size(width, height);
  const png_detail::Header h{width, height, 8, 6, 4};
  const std::size_t row = png_detail::row_bytes(h);
  if (rgba.size() != row * static_cast<std::size_t>(height))
    throw std::invalid_argument("png: the RGBA data does not match the image size");
  std::vector<std::uint8_t> raw;
  raw.reserve((row + 1) * static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    raw.push_back(0);  // filter type none
    raw.insert(raw.end(), rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
               rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  auto out = png_detail::start(h);
  png_detail::finish(out, raw);
  return out;
}

// PNG of an indexed-colour image with 1, 2, 4 or 8 bits per pixel. `palette_rgb` holds three bytes
// per palette entry (1 to 2^bit_depth entries); `alphas` the alpha of the first entries (none: no
// tRNS chunk, the image is opaque); `indices` one palette index per pixel, rows from the top. The
// indices are packed into the rows, the first pixel in the most significant bits.
inline std::vector<std::uint8_t> png_encode_indexed(int width, int height, int bit_depth,
                                                    std::span<const std::uint8_t> palette_rgb,
                                                    std::span<const std::uint8_t> alphas,
                                                    std::span<const std::uint8_t> indices) {
  png_detail::check_size(width, height);
  if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4 && bit_depth != 8)
    throw std::invalid_argument("png: the bit depth of an indexed image must be 1, 2, 4 or 8");
  const std::size_t entries = palette_rgb.size() / 3;
  if (palette_rgb.size() % 3 != 0 || entries == 0 || entries > (std::size_t{1} << bit_depth))
    throw std::invalid_argument("png: the palette must have 1 to 2^bit_depth RGB entries");
  if (alphas.size() > entries)
    throw std::invalid_argument("png: more alphas than palette entries");
  const auto w = static_cast<std::size_t>(width);
  if (indices.size() != w * static_cast<std::size_t>(height))
    throw std::invalid_argument("png: the indices do not match the image size");
  const png_detail::Header h{width, height, bit_depth, 3, 1};
  const std::size_t row = png_detail::row_bytes(h);
  const int per_byte = 8 / bit_depth;
  std::vector<std::uint8_t> raw;
  raw.reserve((row + 1) * static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    raw.push_back(0);  // filter type none
    for (std::size_t x = 0; x < w; x += static_cast<std::size_t>(per_byte)) {
      unsigned byte = 0;
      for (int k = 0; k < per_byte; ++k) {
        unsigned index = 0;
        if (x + k < w) {
          index = indices[y * w + x + k];
          if (index >= entries)
            throw std::invalid_argument("png: a palette index outside the palette");
        }
        byte = (byte << bit_depth) | index;
      }
      raw.push_back(static_cast<std::uint8_t>(byte));
    }
  }
  auto out = png_detail::start(h);
  png_chunk(out, "PLTE", palette_rgb);
  if (!alphas.empty())
    png_chunk(out, "tRNS", alphas);
  png_detail::finish(out, raw);
  return out;
}

}  // namespace kestrano::image
