// A small desktop for tests that runs the same test against the desktop model (Linux) and against
// real windows of the system (Windows, and Wine in CI). Tests create windows, move, restack,
// retitle, minimise and close them, and read the screen through the Win32 API itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32/api.h"

namespace kestrano::win32::testing {

// 32-bit pixels 0xAARRGGBB, rows from the top.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
  std::uint32_t at(int x, int y) const {
    return argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)];
  }
};

struct TestWindowSpec {
  std::string class_name = "KestranoTestWindow";
  std::string title;
  RECT rect{0, 0, 100, 100};
  std::uint32_t color = 0xFFFFFFFF;  // opaque 0xAARRGGBB fill
  // A popup by default, so that the window rectangle is the painted area.
  DWORD style = WS_POPUP | WS_VISIBLE;
  DWORD ex_style = 0;
  HWND owner = nullptr;
  // Logical process and thread of the window: windows with equal numbers share them. The real
  // desktop has one process (this one) and one thread per thread number.
  int process = 0;
  int thread = 0;
};

class TestDesktop {
 public:
  virtual ~TestDesktop() = default;

  // A window on top of its band (topmost windows above the others).
  virtual HWND add_window(const TestWindowSpec& spec) = 0;
  virtual void move_window(HWND hwnd, RECT rect) = 0;
  virtual void raise_window(HWND hwnd) = 0;
  virtual void place_below(HWND hwnd, HWND above) = 0;
  virtual void set_title(HWND hwnd, std::string_view title) = 0;
  virtual void set_minimized(HWND hwnd, bool minimized) = 0;
  virtual void fill_window(HWND hwnd, std::uint32_t color) = 0;
  virtual void set_window_icons(HWND hwnd, HICON big, HICON small) = 0;
  virtual void close_window(HWND hwnd) = 0;
  // Waits until what was changed shows on the screen.
  virtual void settle() = 0;

  // What the system underneath can do.
  // Whether screen captures (CAPTUREBLT) blend layered windows with their per-pixel alpha, as
  // Windows does; Wine's captures show a layered window's premultiplied pixels unblended.
  virtual bool blends_layered_windows() const = 0;
  virtual bool has_dwm() const = 0;             // DwmGetWindowAttribute answers
  virtual bool separate_processes() const = 0;  // process numbers give distinct process ids

  // The screen through GetDC(NULL), BitBlt with SRCCOPY | CAPTUREBLT and GetDIBits, alpha 255.
  Pixels read_screen(RECT area) const;
  // The windows of EnumWindows that this desktop made, in the order EnumWindows gives them.
  std::vector<HWND> own_windows_in_z_order() const;

 protected:
  std::vector<HWND> windows_;
};

// The model's desktop on Linux, real windows on Windows.
std::unique_ptr<TestDesktop> make_test_desktop();

// The header of a 32-bit top-down BI_RGB DIB of width x height, for GetDIBits and SetDIBits.
BITMAPINFO top_down_dib(int width, int height);

// An icon from straight-alpha pixels 0xAARRGGBB (without alpha the AND mask makes pixels whose
// mask entry is true transparent), through CreateIconIndirect. Destroy it with DestroyIcon.
HICON make_test_icon(const Pixels& color, const std::vector<bool>& mask);

}  // namespace kestrano::win32::testing
