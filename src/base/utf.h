// The one strict UTF-8 decoder, UTF-8 validation, and UTF-16 and UTF-8 conversion. UTF-16 text
// arrives as code units of any 16-bit-or-wider character type (Win32's WCHAR, char16_t); unpaired
// surrogates become U+FFFD, invalid UTF-8 becomes U+FFFD or is refused, as the caller asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrano::base {

// One code point read from UTF-8 text. An ill-formed sequence (stray continuation byte, overlong
// form, surrogate, value beyond U+10FFFF, cut-off sequence) reads as U+FFFD with `valid` false;
// its `length` is then the maximal subpart (the longest prefix that could start a well-formed
// sequence, at least one byte), as the Unicode "replacement" rule counts it.
struct Utf8CodePoint {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;

  friend bool operator==(const Utf8CodePoint&, const Utf8CodePoint&) = default;
};

// Reads the code point that starts at `pos` (which must be inside `text`). Every UTF-8 reader of
// the program reads through this one strict decoder.
Utf8CodePoint decode_utf8(std::string_view text, std::size_t pos);

// What a conversion does with ill-formed UTF-8: replace each maximal subpart by U+FFFD, or refuse
// the whole text.
enum class InvalidUtf8 { Replace, Reject };

namespace detail {
void append_utf8(std::string& out, char32_t code_point);
}  // namespace detail

// Converts UTF-16 code units to UTF-8. An unpaired surrogate becomes U+FFFD; so does a unit that
// does not fit in 16 bits.
template <class CharT>
std::string utf16_to_utf8(std::basic_string_view<CharT> units) {
  static_assert(sizeof(CharT) >= 2, "UTF-16 code units need at least 16 bits");
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto unit = static_cast<std::uint32_t>(units[i]);
    if (unit > 0xFFFF) {
      detail::append_utf8(out, U'\uFFFD');
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() &&
               static_cast<std::uint32_t>(units[i + 1]) >= 0xDC00 &&
               static_cast<std::uint32_t>(units[i + 1]) <= 0xDFFF) {
      auto low = static_cast<std::uint32_t>(units[++i]);
      detail::append_utf8(
          out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      detail::append_utf8(out, U'\uFFFD');
    } else {
      detail::append_utf8(out, static_cast<char32_t>(unit));
    }
  }
  return out;
}

inline std::string utf16_to_utf8(std::u16string_view units) {
  return utf16_to_utf8<char16_t>(units);
}
inline std::string utf16_to_utf8(std::wstring_view units) {
  return utf16_to_utf8<wchar_t>(units);
}

// Converts UTF-8 to UTF-16 code units of type CharT (char16_t, or Win32's wchar_t). Ill-formed
// UTF-8 is replaced by U+FFFD or, with InvalidUtf8::Reject, gives nothing. NUL is a character.
template <class CharT = char16_t>
std::optional<std::basic_string<CharT>> utf8_to_utf16(std::string_view text, InvalidUtf8 policy) {
  static_assert(sizeof(CharT) >= 2, "UTF-16 code units need at least 16 bits");
  std::basic_string<CharT> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8CodePoint read = decode_utf8(text, pos);
    if (!read.valid && policy == InvalidUtf8::Reject)
      return std::nullopt;
    pos += read.length;
    char32_t cp = read.code_point;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<CharT>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<CharT>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<CharT>(cp));
    }
  }
  return out;
}

// Converts UTF-8 to UTF-16 code units of type CharT; invalid UTF-8 becomes U+FFFD.
template <class CharT = char16_t>
std::basic_string<CharT> utf8_to_utf16(std::string_view text) {
  return *utf8_to_utf16<CharT>(text, InvalidUtf8::Replace);
}

inline std::wstring utf8_to_wide(std::string_view text) {
  return utf8_to_utf16<wchar_t>(text);
}

// Cuts a buffer of UTF-16 units after its first NUL unit; the NUL stays as terminator. Without a
// NUL the whole buffer is taken.
template <class CharT>
std::basic_string_view<CharT> wide_until_nul(std::basic_string_view<CharT> buffer) {
  auto nul = buffer.find(CharT{0});
  return nul == std::basic_string_view<CharT>::npos ? buffer : buffer.substr(0, nul + 1);
}

// The text of the units before the first NUL (or of the whole buffer), converted to UTF-8.
template <class CharT>
std::string wide_buffer_to_utf8(std::basic_string_view<CharT> buffer) {
  auto cut = wide_until_nul(buffer);
  if (!cut.empty() && cut.back() == CharT{0})
    cut.remove_suffix(1);
  return utf16_to_utf8(cut);
}

// A path from UTF-8 text, and a path's UTF-8 text, the same on every platform: std::filesystem
// takes a narrow string for the ANSI code page on Windows, which would garble or refuse a path
// such as a user folder named "Jürgen". Invalid UTF-8 becomes U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Replaces every invalid UTF-8 sequence of `bytes` by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// An ill-formed UTF-8 sequence: the offset of its first byte and its length under the
// maximal-subpart rule (the longest prefix that could start a well-formed sequence, at least one
// byte). `truncated` tells that the input ended inside a sequence that was well-formed so far.
struct Utf8Fault {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool truncated = false;

  friend bool operator==(const Utf8Fault&, const Utf8Fault&) = default;
};

namespace detail {
// find_invalid_utf8 from byte `i` on, where a non-ASCII byte was met.
std::optional<Utf8Fault> find_invalid_utf8_from(std::string_view bytes, std::size_t i);
}  // namespace detail

// The first ill-formed sequence of `bytes` at or after `from`, or nullopt when the rest is
// well-formed UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF). Runs of ASCII are
// skipped eight bytes at a time; the leading run inline, so that ASCII text costs no call.
inline std::optional<Utf8Fault> find_invalid_utf8(std::string_view bytes, std::size_t from = 0) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = from;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word & 0x8080808080808080ull)
      return detail::find_invalid_utf8_from(bytes, i);
  }
  for (; i < size; ++i) {
    if (data[i] & 0x80)
      return detail::find_invalid_utf8_from(bytes, i);
  }
  return std::nullopt;
}

}  // namespace kestrano::base
