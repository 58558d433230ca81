// The error of a capture operation: a Win32 error or one of the capture's own texts.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "capture/gdi.h"

namespace kestrano::capture {

class CaptureError {
 public:
  CaptureError(Win32Error error) : value_(error) {}
  CaptureError(std::string text) : value_(std::move(text)) {}

  bool is_win32() const { return std::holds_alternative<Win32Error>(value_); }
  // The Win32 error, or null for a text.
  const Win32Error* win32() const { return std::get_if<Win32Error>(&value_); }
  // The display text: "Win32 error code: N" or the text itself.
  std::string text() const;

  friend bool operator==(const CaptureError& a, const CaptureError& b) {
    return a.text() == b.text() && a.is_win32() == b.is_win32();
  }

 private:
  std::variant<Win32Error, std::string> value_;
};

}  // namespace kestrano::capture
