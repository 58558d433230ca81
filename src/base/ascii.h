// ASCII letter case: only A-Z and a-z change, whatever the locale; every other unit (the bytes of
// UTF-8 sequences, UTF-16 units beyond ASCII) stays as it is. For the names that protocols and
// the Win32 API compare without regard to ASCII case: schemes, header names, charset labels.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrano::base {

template <class CharT>
constexpr CharT ascii_lower(CharT c) {
  return c >= CharT('A') && c <= CharT('Z') ? static_cast<CharT>(c - CharT('A') + CharT('a')) : c;
}

namespace detail {
template <class CharT>
std::basic_string<CharT> ascii_lowercase(std::basic_string_view<CharT> text) {
  std::basic_string<CharT> out(text);
  for (CharT& c : out)
    c = ascii_lower(c);
  return out;
}

template <class CharT>
constexpr bool ascii_iequals(std::basic_string_view<CharT> a, std::basic_string_view<CharT> b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i]))
      return false;
  }
  return true;
}
}  // namespace detail

inline std::string ascii_lowercase(std::string_view text) {
  return detail::ascii_lowercase(text);
}
inline std::u16string ascii_lowercase(std::u16string_view text) {
  return detail::ascii_lowercase(text);
}

// True when the texts are equal once ASCII letters are lowercased.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return detail::ascii_iequals(a, b);
}
constexpr bool ascii_iequals(std::u16string_view a, std::u16string_view b) {
  return detail::ascii_iequals(a, b);
}

// True when `text` starts with `prefix`, ASCII letter case ignored.
constexpr bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace kestrano::base
