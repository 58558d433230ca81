// The error of a capture operation: a Win32 error or one of the capture's own texts.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "win32/win_error.h"

namespace kestrano::capture {

class CaptureError {
 public:
  CaptureError(win32::Win32Error error) : win32_(error) {}
  CaptureError(std::string text) : text_(std::move(text)) {}

  bool is_win32() const { return win32_.has_value(); }
  // The Win32 error, or null for a text.
  const win32::Win32Error* win32() const { return win32_ ? &*win32_ : nullptr; }
  // The display text: "Win32 error code: N" or the text itself.
  std::string text() const { return win32_ ? win32_->display() : text_; }

  friend bool operator==(const CaptureError&, const CaptureError&) = default;

 private:
  std::optional<win32::Win32Error> win32_;
  std::string text_;
};

}  // namespace kestrano::capture
