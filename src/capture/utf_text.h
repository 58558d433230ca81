// Small UTF-8 / UTF-16 helpers used by the capture code: walking UTF-8 text by code point, and
// converting the system's UTF-16 texts with U+FFFD in place of unpaired surrogates.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrano::capture::utf {

// Decodes the code point that starts at `pos` and moves `pos` behind it. An ill-formed sequence
// (stray continuation byte, overlong form, surrogate, value above U+10FFFF, cut-off sequence)
// yields false and moves `pos` by one byte.
bool next_code_point(std::string_view text, std::size_t& pos, char32_t& code_point);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point (which must be a scalar value).
void append_utf8(std::string& out, char32_t code_point);

// UTF-16 units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// UTF-8 to UTF-16; false when the text is not well-formed UTF-8.
bool utf8_to_utf16(std::string_view text, std::u16string& out);

// The units before the first NUL (all units when there is none).
std::u16string_view until_nul(std::u16string_view units);

}  // namespace kestrano::capture::utf
