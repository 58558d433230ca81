// Conversions between UTF-8 texts and the UTF-16 strings of the Win32 API.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "win32/api.h"

// A UTF-16 string literal of the API's character type: L"..." on Windows, u"..." elsewhere.
#if defined(_WIN32)
#define KESTRANO_W(text) L##text
#else
#define KESTRANO_W(text) u##text
#endif

namespace kestrano::win32 {

using WideString = std::basic_string<WCHAR>;

// The UTF-16 form of a UTF-8 text, or nothing when the text is not valid UTF-8 or holds a NUL
// character (it could not be passed as a NUL-terminated string).
std::optional<WideString> to_wide(std::string_view utf8);

// The UTF-8 form of UTF-16 units; unpaired surrogates become U+FFFD.
std::string from_wide(const WCHAR* units, std::size_t count);
inline std::string from_wide(const WideString& units) {
  return from_wide(units.data(), units.size());
}

}  // namespace kestrano::win32
