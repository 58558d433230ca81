// The application icon, drawn here at any size: a rounded blue tile with a white screen frame and an
// orange pointer. Its 32 x 32 image is the default window icon (and the tray icon).
#pragma once

#include <cstdint>

#include "image/rgba_image.h"

namespace kestrano::shell {

// Straight (not premultiplied) RGBA, rows from the top.
image::RgbaImage application_icon(std::uint32_t size);

}  // namespace kestrano::shell
