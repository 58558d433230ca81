/*
 * Builds Win32Error values from the thread's last error and formats them as display text for
 * streams and as debug text for fatal messages.
 */
#include "win32/win_error.h"

#include "base/fatal.h"
#include "win32/api.h"

namespace kestrano::win32 {

// Call right after the failing API call, since any later Win32 call may overwrite the last error.
Win32Error Win32Error::last() {
  return Win32Error{static_cast<std::uint32_t>(GetLastError())};
}

std::string Win32Error::display() const {
  return "Win32 error code: " + std::to_string(code);
}

std::string Win32Error::debug() const {
  return "Win32Error { code: " + std::to_string(code) + " }";
}

std::ostream& operator<<(std::ostream& out, const Win32Error& error) {
  return out << error.display();
}

void fatal_win32(std::string_view text, const Win32Error& error) {
  std::string message(text);
  message += ": ";
  message += error.debug();
  base::fatal(message);
}

}  // namespace kestrano::win32
