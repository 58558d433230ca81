// The viewer-pointer animation: the frames the program carries and the painter that shows them on
// the overlay where the consultant points.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "image/rgba_image.h"
#include "base/log_targets.h"

namespace kestrano::osd {

struct Win32Osd;

// 138 PNG images of 186 x 186 pixels (indexed colour with a transparency table), shown in order.
extern const std::array<std::span<const std::uint8_t>, 138> VIEWER_POINTER_FRAMES;

struct ViewerPointerFrame {
  image::RgbaImage image;
  std::chrono::milliseconds display_time{30};
  // Half the width and height, rounded down.
  std::int32_t half_width = 0;
  std::int32_t half_height = 0;
};

// The frames in table order, each decoded when it is asked for (nothing is cached).
class ViewerPointerFrames {
 public:
  // Nothing after the last frame. A frame that does not decode ends the process.
  std::optional<ViewerPointerFrame> next();

 private:
  std::size_t index_ = 0;
};

// The body of one painter thread: shows the animation centred on the virtual-screen point (x, y)
// through the overlay's pointer commands and returns when it is over, or at once when there is no
// overlay or the point lies outside it.
void paint_viewer_pointer(std::chrono::steady_clock::time_point start,
                          std::shared_ptr<Win32Osd> osd, std::int32_t x, std::int32_t y);

// The log line about the first frame's delay: a warning above 300 ms, else a debug line (an info
// line for the legacy client).
void log_first_frame_time(base::Generation generation, std::chrono::milliseconds elapsed);

}  // namespace kestrano::osd
