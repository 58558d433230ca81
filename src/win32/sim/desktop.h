// Test API of the desktop model: the controls that a test or the demo uses to set up and drive the
// in-memory desktop behind win32/api.h on Linux. Production code never includes this header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/api.h"

namespace kestrano::win32::sim {

// An image of 32-bit pixels 0xAARRGGBB, rows from the top.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

struct MonitorSpec {
  std::u16string device = u"\\\\.\\DISPLAY1";
  RECT rect{0, 0, 1920, 1080};
  bool primary = true;
};

// Resets the whole desktop: windows, classes, GDI objects, timers, queues, input state, settings,
// hooks and injected failures are gone (their handles invalid); the monitors are the given ones.
// Without monitors the desktop has one primary 1920 x 1080 monitor \\.\DISPLAY1 at (0, 0).
void reset(std::vector<MonitorSpec> monitors = {});

HMONITOR add_monitor(const MonitorSpec& spec);
void remove_monitor(HMONITOR monitor);

// Process and thread ids of other applications, for windows added with add_window.
DWORD new_process_id();
DWORD new_thread_id();

struct WindowSpec {
  std::u16string class_name = u"TestWindowClass";
  std::u16string title;
  RECT rect{0, 0, 100, 100};
  DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  DWORD ex_style = 0;
  HWND owner = nullptr;
  DWORD process = 0;                 // 0: a new process
  DWORD thread = 0;                  // 0: a new thread
  std::uint32_t color = 0xFFFFFFFF;  // 0xAARRGGBB fill of the window's pixels
};

// Adds a window of another application on top of its band (topmost windows above the others).
// Its messages are answered by the model itself (WM_GETICON, WM_GETTEXT, WM_CLOSE closes it).
HWND add_window(const WindowSpec& spec);
void move_window(HWND hwnd, RECT rect);
// Z-order: to the top of its band, to the bottom, or directly below another window.
void raise_window(HWND hwnd);
void lower_window(HWND hwnd);
void place_below(HWND hwnd, HWND above);
void set_title(HWND hwnd, std::u16string_view title);
void set_minimized(HWND hwnd, bool minimized);
void set_visible(HWND hwnd, bool visible);
void set_cloaked(HWND hwnd, DWORD cloaked);  // DWM_CLOAKED_* flags, 0 for none
// The extended frame bounds that DWM reports; none means the window rectangle itself.
void set_frame_bounds(HWND hwnd, std::optional<RECT> frame);
void set_style(HWND hwnd, DWORD style, DWORD ex_style);
void close_window(HWND hwnd);
// A window that does not answer sent messages until it is un-hung.
void set_hung(HWND hwnd, bool hung);

void fill_window(HWND hwnd, std::uint32_t color);
// Pixels of the window's rectangle (width x height, 0xAARRGGBB).
void set_window_pixels(HWND hwnd, const Image& image);

// Icons: a colour image (straight alpha, 0xAARRGGBB) and an AND mask (true = transparent, same
// size); without a colour image the mask alone makes a black-and-white icon. The hot spot of an
// icon is its centre.
HICON make_icon(const Image& color, const std::vector<bool>& mask);
void set_window_icons(HWND hwnd, HICON big, HICON small);
void set_class_icons(HWND hwnd, HICON icon, HICON small);
// The pixels that DrawIconEx with DI_NORMAL paints over a fully transparent background.
Image icon_image(HICON icon);

// Input, routed like the system does: to the window that has the mouse capture, else to the
// topmost window under the cursor that is visible, not minimised or cloaked and not click-through
// (a layered window with WS_EX_TRANSPARENT, or a layered pixel of alpha 0); disabled windows get
// nothing. Keys go to the focus window, else the active window.
enum class Button { Left, Right, Middle };
void mouse_move(POINT screen);
void mouse_button(Button button, bool down);
void mouse_click(Button button, POINT screen);
void key_event(UINT vk, bool down);
void key_press(UINT vk);
HWND window_at(POINT screen);

// The screen as a screen capture with CAPTUREBLT sees it: windows composed in z-order, layered
// windows blended with their per-pixel alpha; alpha bytes are 255.
Image read_screen(RECT area);
Image read_screen();  // the whole virtual screen

// What a layered window last presented with UpdateLayeredWindow (premultiplied), if anything.
std::optional<Image> layered_content(HWND hwnd);
// One pixel of it, without copying the picture: for tests that poll a point while the window's
// thread presents (a copy of a screen-sized picture holds the model's lock for a long while).
std::optional<std::uint32_t> layered_pixel(HWND hwnd, int x, int y);

// The cursor shown by SetCursor: its image over a transparent background and its hot spot.
struct CursorInfo {
  HCURSOR handle = nullptr;
  Image image;
  POINT hotspot{0, 0};
  std::uint64_t changes = 0;  // SetCursor calls since the reset
};
CursorInfo current_cursor();

// Settings and the differences between systems.
int animation();
// Sets the setting of the session and of the user's profile.
void set_animation(int min_animate);
// The setting kept in the user's profile, which the next logon starts with: written by
// SPI_SETANIMATION only with SPIF_UPDATEINIFILE.
int profile_animation();
// Whether SPI_SETANIMATION keeps the value (as Windows does) or answers TRUE and keeps nothing.
void set_animation_stored(bool stored);
// Without DWM every DwmGetWindowAttribute answers E_NOTIMPL.
void set_dwm_enabled(bool enabled);
// Whether SetForegroundWindow is refused (the foreground lock of another application).
void set_refuse_foreground(bool refuse);

// After `skip` calls that go through, the next `count` calls of the named API function fail with
// `error` (HRESULT functions answer HRESULT_FROM_WIN32 of it) before they do anything.
void fail_next(std::string_view function, DWORD error, int count = 1, int skip = 0);
void clear_failures();
// A function run at the start of every API call, with the function's name, outside the model's
// lock; calls made by the hook itself do not run it again. Returns once no other thread runs the
// previous hook.
void set_call_hook(std::function<void(std::string_view function)> hook);

// A manual clock for timers: time stands still until advance_clock.
void use_manual_clock(bool manual);
void advance_clock(std::uint32_t milliseconds);

// Live objects, for leak checks.
struct ObjectCounts {
  int windows = 0;
  int classes = 0;
  int dcs = 0;
  int bitmaps = 0;
  int regions = 0;
  int brushes = 0;
  int icons = 0;
  int timers = 0;
};
ObjectCounts object_counts();

// Window state as the model keeps it.
HWND capture_window();
HWND focus_window();
HWND active_window();
HWND foreground_window();
std::vector<HWND> z_order();  // top-level windows, topmost first

}  // namespace kestrano::win32::sim
