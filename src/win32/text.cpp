/*
 * Converts UTF-8 to the API's UTF-16 strings and back via the base UTF routines; to_wide refuses
 * embedded NULs before converting.
 */
#include "win32/text.h"

#include "base/utf.h"

namespace kestrano::win32 {

std::optional<WideString> to_wide(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos)
    return std::nullopt;
  return base::utf8_to_utf16<WCHAR>(utf8, base::InvalidUtf8::Reject);
}

std::string from_wide(const WCHAR* units, std::size_t count) {
  return base::utf16_to_utf8(std::basic_string_view<WCHAR>(units, count));
}

}  // namespace kestrano::win32
