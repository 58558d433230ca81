// The overlay window: one layered, topmost tool window over the whole virtual screen, its canvas
// and painter, its window procedure and event sink. Everything here runs on the overlay thread,
// except reading the overlay's rectangle, which painter threads do under the record's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/deadlock.h"
#include "base/log_targets.h"
#include "geometry/region.h"
#include "image/rgba_image.h"
#include "osd/canvas.h"
#include "osd/message.h"
#include "win32/api.h"
#include "win32/gdi.h"
#include "win32/win_error.h"
#include "win32/window.h"

namespace kestrano::osd {

using geometry::Rect;
using win32::Win32Error;
template <class T>
using Win32Result = win32::Win32Result<T>;

inline constexpr const char kWindowClassName[] = "Kestrano_OSD_Window";
inline constexpr const char kWindowTitle[] = "Kestrano Highlighter Window";
// WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST: the style without click-through.
inline constexpr DWORD kBaseExStyle = WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
// The redraw period.
inline constexpr UINT kRedrawMilliseconds = 66;

// The window's device context, a memory context compatible with it, and the canvas.
class WindowPainter {
 public:
  WindowPainter(win32::WindowDc window_dc, win32::MemoryDc memory_dc, HWND hwnd, Canvas canvas);
  WindowPainter(WindowPainter&&) noexcept = default;
  WindowPainter& operator=(WindowPainter&&) noexcept = default;
  ~WindowPainter() { release_contexts(); }

  // Fills the whole canvas, or the part of it that the rectangle names, with the clear pixel.
  void clear(std::optional<Rect> rect = std::nullopt);
  // Copies the canvas into the bitmap and hands it to the system with UpdateLayeredWindow.
  Win32Result<void> present(const win32::WinBitmap& bitmap);
  // Releases the window's context, then the memory context (when still held).
  void release_contexts();

  Canvas& canvas() { return canvas_; }
  const Canvas& canvas() const { return canvas_; }

 private:
  struct Contexts {
    win32::WindowDc window;
    win32::MemoryDc memory;
  };
  std::optional<Contexts> contexts_;
  HWND hwnd_;
  Canvas canvas_;
};

class OverlayWindow {
 public:
  OverlayWindow(WindowPainter painter, std::unique_ptr<win32::Win32Window> window,
                win32::WinBitmap bitmap, Rect rect);
  OverlayWindow(const OverlayWindow&) = delete;
  OverlayWindow& operator=(const OverlayWindow&) = delete;
  // Releases, in this order: the painter's contexts, the window, the bitmap, the canvas, the timer,
  // and then the tool cursor (the arrow is shown first if it is still the current cursor).
  ~OverlayWindow();

  // ShowWindow(SW_SHOW).
  void show();
  // Takes the mouse and the keyboard focus and presents a cleared canvas.
  Win32Result<void> activate();
  // Makes the overlay click-through again and releases the mouse.
  Win32Result<void> deactivate();
  // Shows the image (straight RGBA) as the mouse cursor, hot spot at its centre. The cursor is
  // kept until the next one is shown (a cursor is not destroyed while it is the current one).
  Win32Result<void> set_cursor(const image::RgbaImage& image);
  // The cursor that set_cursor made last, if any.
  HCURSOR cursor() const { return cursor_; }
  Win32Result<void> present() { return painter_->present(*bitmap_); }

  HWND hwnd() const { return window_->hwnd(); }
  // In virtual-screen coordinates: one more than the virtual screen's width and height.
  Rect rect() const { return rect_; }
  WindowPainter& painter() { return *painter_; }
  bool has_timer() const { return timer_ != nullptr; }
  void set_timer(std::unique_ptr<win32::Win32Timer> timer) { timer_ = std::move(timer); }
  void drop_timer() { timer_.reset(); }

 private:
  std::optional<WindowPainter> painter_;
  std::unique_ptr<win32::Win32Window> window_;
  std::optional<win32::WinBitmap> bitmap_;
  std::unique_ptr<win32::Win32Timer> timer_;
  HCURSOR cursor_ = nullptr;
  Rect rect_;
};

// The overlay window record behind its mutex, shared by the overlay thread's state and every tool
// (strong) and by the engine handles and painters (weak).
struct OverlayCell {
  template <class... Args>
  explicit OverlayCell(Args&&... args) : window(std::forward<Args>(args)...) {}
  base::Mutex mutex;
  OverlayWindow window;
};
using SharedOverlay = std::shared_ptr<OverlayCell>;

// The locked window record.
class OverlayLock {
 public:
  explicit OverlayLock(OverlayCell& cell) : lock_(cell.mutex), window_(cell.window) {}
  OverlayWindow* operator->() { return &window_; }
  OverlayWindow& operator*() { return window_; }

 private:
  std::unique_lock<base::Mutex> lock_;
  OverlayWindow& window_;
};
inline OverlayLock lock_overlay(const SharedOverlay& overlay) {
  return OverlayLock(*overlay);
}

// EnableWindow(FALSE), then the extended style with WS_EX_LAYERED | WS_EX_TRANSPARENT added.
Win32Result<void> make_click_through(HWND hwnd, DWORD base_ex_style);

// The window's event sink: turns window messages into events posted to the overlay thread's own
// queue. Its weak reference does not keep the message loop alive.
class OsdSink {
 public:
  explicit OsdSink(std::weak_ptr<MsgLoop> msgloop) : msgloop_(std::move(msgloop)) {}

  void on_paint(HWND) {}
  void quit() { PostQuitMessage(0); }
  void on_timer(WPARAM) { push(TimerEvent{}); }
  void on_mouse_down(bool right, std::int32_t x, std::int32_t y) { push(MouseDown{right, x, y}); }
  void on_mouse_up(bool right, std::int32_t, std::int32_t) { push(MouseUp{right}); }
  void on_mouse_move(std::int32_t x, std::int32_t y) { push(MouseMove{x, y}); }
  void on_key_down(WPARAM key) {
    if (key == VK_ESCAPE)
      push(Escape{});
  }

 private:
  void push(WindowEvent event);
  std::weak_ptr<MsgLoop> msgloop_;
};

LRESULT CALLBACK osd_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The overlay window and its class, made on the overlay thread on the creator's request.
struct CreatedOverlay {
  SharedOverlay overlay;
  std::shared_ptr<win32::WindowClass> window_class;
};
CreatedOverlay create_overlay_window(std::weak_ptr<MsgLoop> sink);

}  // namespace kestrano::osd
