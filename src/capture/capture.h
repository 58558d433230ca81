// Screen and window capture: the pixels are copied from the screen with GDI into an RGBA image,
// and every part that the consultant must not see is painted opaque white. Windows may move
// between computing the hidden area and copying, so the area is computed again after the copy and
// the capture repeated until both agree (at most kMaxCaptureAttempts times).
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "base/log_targets.h"
#include "base/result.h"
#include "capture/error.h"
#include "capture/title_filter.h"
#include "capture/window_capturer.h"
#include "geometry/region.h"
#include "image/image.h"
#include "win32/api.h"
#include "win32/gdi.h"
#include "win32/win_error.h"
#include "win32/win_region.h"

namespace kestrano::capture {

// Log target of the capture code.
inline std::string capturer_log_target(base::Generation generation) {
  return std::string(base::module_target(generation, base::Module::Capturer));
}

inline constexpr std::string_view kWindowGone = "The window does not exist anymore";
inline constexpr DWORD kCaptureRop = SRCCOPY | CAPTUREBLT;  // 0x40CC0020
// Attempts of one capture while the hidden area keeps changing; then no frame and a warning.
inline constexpr int kMaxCaptureAttempts = 10;

struct CapturedFrame {
  // Always opaque (A = 255).
  image::RgbaImage image;
  // The captured area in virtual-screen coordinates; its size is the image's.
  geometry::Rect rect;
};

// Nothing (no frame this time) or a frame; or an error.
using CaptureResult = base::Result<std::optional<CapturedFrame>, CaptureError>;

// BitBlt(destination, 0, 0, width, height, source, x, y, SRCCOPY | CAPTUREBLT).
base::Result<void, win32::Win32Error> bit_blt(HDC destination, int width, int height, HDC source,
                                              int x, int y);

// The bitmap's pixels as an RGBA image of its size (GetDIBits, then BGRA to RGBA). With `opaque`
// the A byte of every pixel is set to 255 in the same pass.
image::RgbaImage read_bitmap_rgba(HDC dc, const win32::WinBitmap& bitmap, bool opaque = false);
// The same into `image`, which takes the bitmap's size: its pixel memory is kept when it has that
// size already, and GetDIBits writes every byte of it, so nothing is cleared first.
void read_bitmap_rgba_into(HDC dc, const win32::WinBitmap& bitmap, image::RgbaImage& image,
                           bool opaque = false);

namespace detail {
class Copy;
}

// What a capture keeps for the next one, so that a capture of the same size as the last allocates
// nothing: the bitmap of that size selected into its memory context, and the pixel memory of the
// last image. The frame tick keeps one per session and gives each image back once it has been
// converted. Every source is a display context of the one desktop, so one bitmap serves them all.
// A failed copy drops the bitmap; the next capture makes it anew.
class CaptureBuffers {
 public:
  CaptureBuffers();
  CaptureBuffers(CaptureBuffers&&) noexcept;
  CaptureBuffers& operator=(CaptureBuffers&&) noexcept;
  ~CaptureBuffers();

  // The pixel memory of a captured image, for the next capture to write into.
  void give_back(image::RgbaImage image) { spare_ = std::move(image); }
  // Frees the bitmap and the pixel memory.
  void clear();

 private:
  friend class detail::Copy;
  struct Surface;
  std::unique_ptr<Surface> surface_;
  image::RgbaImage spare_;
};

// Paints every rectangle of `area` minus `shown` opaque white, clipped to the image, whose top-left
// corner is `area`'s (screen coordinates).
base::Result<void, win32::Win32Error> paint_hidden_white(image::RgbaImage& image, const RECT& area,
                                                         const win32::WinRegion& shown);

// Every capture copies through `buffers` when given (see CaptureBuffers); without them it makes its
// bitmap and image for this capture alone.

// The whole monitor.
base::Result<CapturedFrame, CaptureError> capture_display(HMONITOR monitor,
                                                          CaptureBuffers* buffers = nullptr);

// The whole monitor with everything outside the allowed windows white; nothing when no allowed
// window is visible anywhere.
CaptureResult capture_display_filtered(HMONITOR monitor, const ApplicationFilter& filter,
                                       base::Generation generation = base::Generation::Current,
                                       CaptureBuffers* buffers = nullptr);

// The window's rectangle with the parts that other windows cover white. Nothing when the window
// may not be shown (untitled, blocked, not allowed, fully covered, without area; legacy also
// minimized, cloaked or hidden); the error "The window does not exist anymore" when it is gone
// (current client also when it is minimized, cloaked or hidden).
CaptureResult capture_window(const WindowCapturer& capturer, const ApplicationFilter& filter,
                             base::Generation generation = base::Generation::Current,
                             CaptureBuffers* buffers = nullptr);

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
                        base::Generation generation = base::Generation::Current,
                        CaptureBuffers* buffers = nullptr) const;

 private:
  SystemCapturer(Kind kind, std::variant<WindowCapturer, DisplayCapturer> source)
      : kind_(kind), source_(source) {}
  Kind kind_;
  std::variant<WindowCapturer, DisplayCapturer> source_;
};

}  // namespace kestrano::capture
