// Strict UTF-8 reading for the title filter, which must tell ill-formed input apart from a real
// U+FFFD (conversions live in base/utf.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrano::capture::utf {

// Decodes the code point that starts at `pos` and moves `pos` behind it. An ill-formed sequence
// (stray continuation byte, overlong form, surrogate, value above U+10FFFF, cut-off sequence)
// yields false and moves `pos` by one byte.
bool next_code_point(std::string_view text, std::size_t& pos, char32_t& code_point);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace kestrano::capture::utf
