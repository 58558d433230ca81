#include "base/utf.h"

#include <cstring>

namespace kestrano::base {
namespace {

enum class SequenceStatus : std::uint8_t { Valid, Invalid, Truncated };

struct Sequence {
  std::size_t length;  // of the well-formed sequence, or of the maximal invalid subpart
  SequenceStatus status;
};

// Checks the sequence whose lead byte `data[i]` is not ASCII. The allowed range of the second byte
// depends on the lead byte (Unicode table 3-7); later bytes are any continuation byte.
inline Sequence sequence_at(const unsigned char* data, std::size_t size, std::size_t i) {
  const unsigned char lead = data[i];
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      low = 0xA0;  // no overlong forms
    if (lead == 0xED)
      high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      low = 0x90;  // no overlong forms
    if (lead == 0xF4)
      high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    // A continuation byte, an overlong lead (0xC0, 0xC1) or 0xF5 and up.
    return {1, SequenceStatus::Invalid};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= size)
      return {k, SequenceStatus::Truncated};
    const unsigned char next = data[i + k];
    if (next < low || next > high)
      return {k, SequenceStatus::Invalid};
    low = 0x80;
    high = 0xBF;
  }
  return {length, SequenceStatus::Valid};
}

}  // namespace

namespace detail {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace detail

Utf8CodePoint decode_utf8(std::string_view text, std::size_t pos) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char b0 = data[pos];
  if (b0 < 0x80)
    return {b0, 1, true};
  const Sequence sequence = sequence_at(data, text.size(), pos);
  if (sequence.status != SequenceStatus::Valid)
    return {U'\uFFFD', sequence.length, false};
  char32_t cp = b0 & (sequence.length == 2 ? 0x1F : sequence.length == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < sequence.length; ++k)
    cp = (cp << 6) | (data[pos + k] & 0x3F);
  return {cp, sequence.length, true};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8CodePoint read = decode_utf8(bytes, pos);
    detail::append_utf8(out, read.code_point);
    pos += read.length;
  }
  return out;
}

namespace detail {
std::optional<Utf8Fault> find_invalid_utf8_from(std::string_view bytes, std::size_t i) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  while (i < size) {
    // Runs of ASCII, eight bytes at a time.
    while (size - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (word & 0x8080808080808080ull)
        break;
      i += 8;
    }
    if (i >= size)
      break;
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    const Sequence sequence = sequence_at(data, size, i);
    if (sequence.status != SequenceStatus::Valid)
      return Utf8Fault{i, sequence.length, sequence.status == SequenceStatus::Truncated};
    i += sequence.length;
  }
  return std::nullopt;
}
}  // namespace detail

std::filesystem::path path_from_utf8(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  return std::filesystem::path(std::u8string(valid.begin(), valid.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace kestrano::base
