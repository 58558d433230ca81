/*
 * Decodes the embedded cursor PNG on the first dereference of CURSOR_IMAGE and returns that same
 * read-only image on every later call.
 */
#include "capture/cursor_image.h"

#include "base/fatal.h"

namespace kestrano::capture {

image::RgbaImage init_cursor_image() {
  auto image = image::decode_png(kCursorPng, kCursorPngSize);
  if (!image)
    base::fatal("Bug: `CURSOR_IMAGE` cannot be decoded");
  return std::move(*image);
}

const image::RgbaImage& CursorImage::operator*() const {
  // A function-local static is initialised only once, even under concurrent first calls.
  static const image::RgbaImage image = init_cursor_image();
  return image;
}

}  // namespace kestrano::capture
