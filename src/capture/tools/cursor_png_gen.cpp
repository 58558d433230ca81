// Build-time generator of the embedded cursor image: turns the arrow's pixel table into a 32 x 32
// RGBA PNG and writes it as a C++ source file with the bytes in an array.
//
// It has no dependencies (its own deflate with the fixed Huffman codes and a plain LZ77 search), so
// that it runs on any build host, also under an emulator in a cross build.
//
// Usage: cursor_png_gen <output.cpp>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;

// Rows 2 to 17 from column 0: '.' transparent, 'o' opaque white, '#' opaque black; columns beyond a
// row's text and all other rows are transparent. The arrow's tip is pixel (2, 2).
constexpr const char* kRows[] = {
    "..oo",       "..o#o",       "..o##o",       "..o###o",       "..o####o",  "..o#####o",
    "..o######o", "..o#######o", "..o########o", "..o#####ooooo", "..o##o##o", "..o#o.o##o",
    "..oo..o##o", "..o....o##o", ".......o##o",  "........ooo",
};
constexpr int kFirstRow = 2;

std::vector<std::uint8_t> pixels() {
  std::vector<std::uint8_t> rgba(kSize * kSize * 4, 0);
  for (int r = 0; r < int(sizeof kRows / sizeof kRows[0]); ++r) {
    const std::string row = kRows[r];
    for (int x = 0; x < int(row.size()); ++x) {
      std::uint8_t* p = &rgba[((kFirstRow + r) * kSize + x) * 4];
      if (row[x] == 'o')
        p[0] = p[1] = p[2] = p[3] = 255;
      if (row[x] == '#')
        p[3] = 255;
    }
  }
  return rgba;
}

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
    if (used_ > 0)
      out_.push_back(current_);
    return out_;
  }

 private:
  void put(unsigned bit) {
    current_ |= std::uint8_t(bit << used_);
    if (++used_ == 8)
      out_.push_back(current_), current_ = 0, used_ = 0;
  }
  std::vector<std::uint8_t> out_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

void literal_code(BitWriter& w, int symbol) {
  if (symbol < 144) {
    w.code(0x30 + symbol, 8);
  } else if (symbol < 256) {
    w.code(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    w.code(symbol - 256, 7);
  } else {
    w.code(0xC0 + symbol - 280, 8);
  }
}

constexpr int kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                             33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// One final block with the fixed codes; greedy longest match within the 32 KiB window.
std::vector<std::uint8_t> deflate(const std::vector<std::uint8_t>& data) {
  BitWriter w;
  w.bits(1, 1);  // final block
  w.bits(1, 2);  // fixed Huffman codes
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t best_length = 0, best_distance = 0;
    const std::size_t window_start = pos > 32768 ? pos - 32768 : 0;
    for (std::size_t start = window_start; start < pos; ++start) {
      std::size_t length = 0;
      while (length < 258 && pos + length < data.size() &&
             data[start + length] == data[pos + length])
        ++length;
      if (length >= best_length)
        best_length = length, best_distance = pos - start;
    }
    if (best_length < 3) {
      literal_code(w, data[pos++]);
      continue;
    }
    int l = 28;
    while (kLengthBase[l] > int(best_length))
      --l;
    literal_code(w, 257 + l);
    w.bits(best_length - kLengthBase[l], kLengthExtra[l]);
    int d = 29;
    while (kDistBase[d] > int(best_distance))
      --d;
    w.code(d, 5);
    w.bits(best_distance - kDistBase[d], kDistExtra[d]);
    pos += best_length;
  }
  literal_code(w, 256);
  return w.finish();
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(std::uint8_t(value >> shift));
}

void chunk(std::vector<std::uint8_t>& png, const char* type,
           const std::vector<std::uint8_t>& data) {
  put32(png, std::uint32_t(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32(png, crc32(body.data(), body.size()));
}

std::vector<std::uint8_t> png() {
  const auto rgba = pixels();
  std::vector<std::uint8_t> raw;  // each row: filter type 0, then the row's bytes
  for (int y = 0; y < kSize; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + y * kSize * 4, rgba.begin() + (y + 1) * kSize * 4);
  }
  std::vector<std::uint8_t> zlib = {0x78, 0x01};
  const auto compressed = deflate(raw);
  zlib.insert(zlib.end(), compressed.begin(), compressed.end());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw)
    a = (a + byte) % 65521, b = (b + a) % 65521;
  put32(zlib, (b << 16) | a);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, kSize);
  put32(header, kSize);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, none
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", zlib);
  chunk(out, "IEND", {});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
    return 2;
  }
  const auto bytes = png();
  std::string text =
      "// Generated by cursor_png_gen from the arrow's pixel table; do not edit.\n"
      "#include \"capture/cursor_image.h\"\n\n"
      "namespace kestrano::capture {\n\n"
      "const unsigned char kCursorPng[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char item[16];
    std::snprintf(item, sizeof item, "%s0x%02x", i % 12 == 0 ? "\n    " : " ", bytes[i]);
    text += item;
    if (i + 1 < bytes.size())
      text += ",";
  }
  text +=
      "\n};\nconst std::size_t kCursorPngSize = sizeof kCursorPng;\n\n}  // namespace "
      "kestrano::capture\n";
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
      std::fclose(file) != 0) {
    std::fprintf(stderr, "cursor_png_gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
