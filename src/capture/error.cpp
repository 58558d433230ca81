/*
 * Builds a capture error's display text from its Win32 error or its own text.
 */
#include "capture/error.h"

namespace kestrano::capture {

std::string CaptureError::text() const {
  if (const Win32Error* error = win32())
    return error->display();
  return std::get<std::string>(value_);
}

}  // namespace kestrano::capture
