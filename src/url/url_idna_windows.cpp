#include "url/url_idna.h"

#include <windows.h>

#include <string>

#include "base/utf.h"

namespace kestrano::url {

// Windows' own IDNA (normaliz's IdnToAscii, IDNA 2008 with the UTS 46 mapping): no STD3 rules, no
// unassigned code points. ASCII letters are lowered first, as the UTS 46 mapping does: IdnToAscii
// passes a label that is all ASCII ("XN--BCHER-KVA") through as written.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  std::wstring input = base::utf8_to_wide(domain);
  for (wchar_t& c : input) {
    if (c >= L'A' && c <= L'Z')
      c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  if (input.empty())
    return std::string();
  int length = IdnToAscii(0, input.data(), static_cast<int>(input.size()), nullptr, 0);
  if (length <= 0)
    return std::nullopt;
  std::wstring output(static_cast<std::size_t>(length), L'\0');
  length = IdnToAscii(0, input.data(), static_cast<int>(input.size()), output.data(), length);
  if (length <= 0)
    return std::nullopt;
  output.resize(static_cast<std::size_t>(length));
  return base::utf16_to_utf8(std::wstring_view(output));
}

}  // namespace kestrano::url
