// The error value of a failed Win32 call.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrano::win32 {

struct Win32Error {
  std::uint32_t code = 0;

  // The code GetLastError gives right now.
  static Win32Error last();

  // "Win32 error code: 6"
  std::string display() const;
  // "Win32Error { code: 6 }"
  std::string debug() const;
  static constexpr std::string_view kDescription = "An error occurred in win32 call";

  friend bool operator==(const Win32Error&, const Win32Error&) = default;
};

// The display text.
std::ostream& operator<<(std::ostream& out, const Win32Error& error);

template <class T>
using Win32Result = base::Result<T, Win32Error>;

// Ends the process with "<text>: Win32Error { code: N }".
[[noreturn]] void fatal_win32(std::string_view text, const Win32Error& error);

}  // namespace kestrano::win32
