// Helpers of the protocol tests: hex byte strings and short builders of envelopes.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/debug_text.h"
#include "protocol/session_message.h"

namespace kestrano::protocol::test {

// "4A 01 61" -> {0x4A, 0x01, 0x61}; blanks are ignored.
inline Bytes hex(std::string_view text) {
  // Collects the decoded bytes; a lone trailing digit never completes a pair and is dropped.
  Bytes out;
  // Holds the first digit of the byte being read, or -1 while no digit is pending.
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)))
      continue;
    // Decimal digits map to 0-9 and letters to 10 and up without regard to case, so 'A' and 'a'
    // both give 10.
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      // The pending digit is the upper nibble: for "4A", high is 4 and the 'A' adds 10, giving 4 *
      // 16 + 10 = 0x4A.
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

// Writes the same form hex() reads, upper case with single spaces, so expected and actual bytes
// compare as readable strings in failure output.
inline std::string to_hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i)
      out += ' ';
    // Upper nibble first: 0x4A gives '4' from 0x4A >> 4 and 'A' from 0x4A & 15.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

inline Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline FromDesktopClientMsg envelope(std::string id, FromDesktopClientMsg::Msg msg = {}) {
  FromDesktopClientMsg e;
  e.Id = std::move(id);
  e.msg = std::move(msg);
  return e;
}

// Wraps the member in a NativeClientMsg and that in the envelope; desktop() reaches the envelope
// through here.
inline FromDesktopClientMsg native(NativeClientMsg::Msg msg, std::string id = "") {
  NativeClientMsg n;
  n.msg = std::move(msg);
  return envelope(std::move(id), FromDesktopClientMsg::NativeClientMsg{std::move(n)});
}

inline FromDesktopClientMsg desktop(DesktopClientMsg::Msg msg, std::string id = "") {
  DesktopClientMsg d;
  d.msg = std::move(msg);
  return native(NativeClientMsg::DesktopClientMsg{std::move(d)}, std::move(id));
}

inline FromDesktopClientMsg communication(CommunicationMsg::Msg msg, std::string id = "") {
  CommunicationMsg c;
  c.msg = std::move(msg);
  return envelope(std::move(id), FromDesktopClientMsg::CommunicationMsg{std::move(c)});
}

inline Bytes encode(const FromDesktopClientMsg& message) {
  auto result = encode_session_message(message);
  // A failed encoding comes back as empty bytes, the same bytes the default envelope encodes to.
  return result.has_value() ? std::move(result).value() : Bytes{};
}

inline base::Result<FromDesktopClientMsg, ParseError> parse(const Bytes& bytes) {
  return parse_session_message(bytes);
}

}  // namespace kestrano::protocol::test
