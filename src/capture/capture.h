// Screen and window capture: the pixels are copied from the screen with GDI into an RGBA image,
// and every part that the consultant must not see is painted opaque white. Windows may move
// between computing the hidden area and copying, so the area is computed again after the copy and
// the capture repeated until both agree (at most kMaxCaptureAttempts times).
#pragma once

#include <optional>
#include <variant>

#include "base/result.h"
#include "capture/error.h"
#include "capture/gdi.h"
#include "capture/generation.h"
#include "capture/image.h"
#include "capture/region.h"
#include "capture/title_filter.h"
#include "capture/win_error.h"
#include "capture/win_region.h"
#include "capture/window_capturer.h"
#include "win32/api.h"

namespace kestrano::capture {

// Log target of the capture code.
inline std::string capturer_log_target(Generation generation) {
  return module_target(generation, "capturer");
}

inline constexpr std::string_view kWindowGone = "The window does not exist anymore";
inline constexpr DWORD kCaptureRop = SRCCOPY | CAPTUREBLT;  // 0x40CC0020
// Attempts of one capture while the hidden area keeps changing; then no frame and a warning.
inline constexpr int kMaxCaptureAttempts = 10;

struct CapturedFrame {
  // Always opaque (A = 255).
  RgbaImage image;
  // The captured area in virtual-screen coordinates; its size is the image's.
  Rect rect;
};

// Nothing (no frame this time) or a frame; or an error.
using CaptureResult = base::Result<std::optional<CapturedFrame>, CaptureError>;

// BitBlt(destination, 0, 0, width, height, source, x, y, SRCCOPY | CAPTUREBLT).
base::Result<void, Win32Error> bit_blt(HDC destination, int width, int height, HDC source, int x,
                                       int y);

// The bitmap's pixels as an RGBA image of its size (GetDIBits, then BGRA to RGBA). With `opaque`
// the A byte of every pixel is set to 255 in the same pass.
RgbaImage read_bitmap_rgba(HDC dc, const WinBitmap& bitmap, bool opaque = false);

// Paints every rectangle of `area` minus `shown` opaque white, clipped to the image, whose top-left
// corner is `area`'s (screen coordinates).
base::Result<void, Win32Error> paint_hidden_white(RgbaImage& image, const RECT& area,
                                                  const WinRegion& shown);

// The whole monitor.
base::Result<CapturedFrame, CaptureError> capture_display(HMONITOR monitor);

// The whole monitor with everything outside the allowed windows white; nothing when no allowed
// window is visible anywhere.
CaptureResult capture_display_filtered(HMONITOR monitor, const ApplicationFilter& filter,
                                       Generation generation = Generation::Current);

// The window's rectangle with the parts that other windows cover white. Nothing when the window
// may not be shown (untitled, blocked, not allowed, fully covered; legacy also minimized, cloaked
// or hidden); the error "The window does not exist anymore" when it is gone (current client also
// when it is minimized, cloaked or hidden).
CaptureResult capture_window(const WindowCapturer& capturer, const ApplicationFilter& filter,
                             Generation generation = Generation::Current);

// The capture source of a session.
class SystemCapturer {
 public:
  enum class Kind { Window, Display, Full };

  static SystemCapturer window(WindowCapturer capturer) { return {Kind::Window, capturer}; }
  // A screen on which only the allowed windows are seen.
  static SystemCapturer display(DisplayCapturer capturer) { return {Kind::Display, capturer}; }
  // A whole screen; filtered all the same when the filter has a list.
  static SystemCapturer full(DisplayCapturer capturer) { return {Kind::Full, capturer}; }

  Kind kind() const { return kind_; }
  const WindowCapturer* window_capturer() const { return std::get_if<WindowCapturer>(&source_); }
  const DisplayCapturer* display_capturer() const { return std::get_if<DisplayCapturer>(&source_); }

  CaptureResult capture(const ApplicationFilter& filter,
                        Generation generation = Generation::Current) const;

 private:
  SystemCapturer(Kind kind, std::variant<WindowCapturer, DisplayCapturer> source)
      : kind_(kind), source_(source) {}
  Kind kind_;
  std::variant<WindowCapturer, DisplayCapturer> source_;
};

}  // namespace kestrano::capture
