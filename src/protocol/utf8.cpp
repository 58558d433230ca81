#include "protocol/utf8.h"

#include <cstring>

namespace kestrano::protocol::detail {

const std::uint8_t* find_invalid_utf8(const std::uint8_t* p, const std::uint8_t* end) {
  while (p < end) {
    // Runs of ASCII, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull)
        break;
      p += 8;
    }
    if (p == end)
      break;
    const std::uint8_t lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // The allowed range of the second byte depends on the lead byte (Unicode table 3-7).
    int length;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0)
        low = 0xA0;
      if (lead == 0xED)
        high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0)
        low = 0x90;
      if (lead == 0xF4)
        high = 0x8F;
    } else {
      return p;
    }
    if (end - p < length)
      return p;
    if (p[1] < low || p[1] > high)
      return p;
    for (int i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80)
        return p;
    }
    p += length;
  }
  return nullptr;
}

}  // namespace kestrano::protocol::detail
