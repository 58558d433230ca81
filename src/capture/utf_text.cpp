/*
 * Decodes UTF-8 strictly, one code point at a time, and checks a whole text through base's
 * validator.
 */
#include "capture/utf_text.h"

#include "base/utf.h"

namespace kestrano::capture::utf {

// Needs pos < text.size(), since the lead byte is read without a check.
bool next_code_point(std::string_view text, std::size_t& pos, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    code_point = lead;
    ++pos;
    return true;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // Leads C0, C1 and F5 to FF fall to the failure branch; overlong forms such as E0 80 80 (value
  // 0, below 0x800) are caught by the minimum check further down.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    // Each failure moves one byte, so a following stray continuation byte fails again on its own.
    ++pos;
    return false;
  }
  if (text.size() - pos < length) {
    ++pos;
    return false;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return false;
    }
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return false;
  }
  code_point = value;
  pos += length;
  return true;
}

bool is_valid_utf8(std::string_view text) {
  return !base::find_invalid_utf8(text);
}

}  // namespace kestrano::capture::utf
