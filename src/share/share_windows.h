// The windows of the share list: each allowed window with its icon and rectangle, and the icon
// drawing they need.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/rgba_image.h"
#include "capture/capture.h"
#include "geometry/region.h"
#include "capture/title_filter.h"
#include "win32/api.h"

namespace kestrano::share {

inline constexpr std::string_view kDefaultIconMissing =
    "Bug: The default icon should have been loaded";
inline constexpr std::string_view kIconReleaseFailed = "Unable to delete icon resource";
// How long one WM_GETICON query may take before the window counts as not answering.
inline constexpr UINT kIconQueryTimeoutMs = 200;

// One window offered for sharing.
class ShareableWindow {
 public:
  ShareableWindow(std::string class_name, std::string title, HWND hwnd, image::RgbaImage icon,
                  RECT rect, DWORD process_id)
      : class_name_(std::move(class_name)),
        title_(std::move(title)),
        hwnd_(hwnd),
        icon_(std::move(icon)),
        rect_(rect),
        process_id_(process_id) {}

  HWND id() const { return hwnd_; }
  const std::string& title() const { return title_; }
  const image::RgbaImage& icon() const { return icon_; }
  // GetWindowRect as {x0: left, x1: right, y0: top, y1: bottom}.
  geometry::Rect bounds() const { return {rect_.left, rect_.right, rect_.top, rect_.bottom}; }
  const std::string& class_name() const { return class_name_; }
  DWORD process_id() const { return process_id_; }

 private:
  std::string class_name_;
  std::string title_;
  HWND hwnd_;
  image::RgbaImage icon_;
  RECT rect_;
  DWORD process_id_;
};

struct ShareableWindows {
  // In z-order, topmost first.
  std::vector<std::shared_ptr<const ShareableWindow>> windows;
  // Titled windows that the filter blocks.
  std::uint32_t filtered_windows = 0;
};

// The icon handle of a window: the class icon, then WM_GETICON for the big, small and small2
// icons (each query answered within kIconQueryTimeoutMs, and none at all once one has timed out
// or the window is hung), the small class icon, and the system's default icon. The handle belongs
// to the window or the system.
HICON find_window_icon(HWND hwnd);

// The window's icon drawn at twice its hotspot in each direction. An icon without any alpha gets
// opaque pixels and a transparent background from its mask. Nothing when a GDI step fails.
std::optional<image::RgbaImage> draw_window_icon(HWND hwnd);

// The allowed windows of `enumerate_windows` with icon and rectangle, and the count of blocked
// ones; shell windows and untitled windows are neither offered nor counted. Logs at debug level
// when `current` shares a window that is not enumerated.
ShareableWindows gather_shareable_windows(const capture::ApplicationFilter& filter,
                                          const capture::SystemCapturer* current);

}  // namespace kestrano::share
