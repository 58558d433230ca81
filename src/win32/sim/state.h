// Internal state of the desktop model: one desktop per process, guarded by one mutex. Only the
// model's own sources include this header.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/api.h"
#include "win32/sim/desktop.h"

namespace kestrano::win32::sim::detail {

using Clock = std::chrono::steady_clock;

// 32-bit pixels, 0xAARRGGBB in a uint32_t (bytes B, G, R, A in memory, as GDI stores them).
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t& at(int x, int y) { return px[static_cast<std::size_t>(y) * width + x]; }
};

struct Bitmap {
  Pixels pixels;
  int bpp = 32;  // 1 (monochrome: pixels are 0x00000000 or 0x00FFFFFF) or 32
  HDC selected_in = nullptr;
  bool stock = false;
};

struct Region {
  std::vector<RECT> rects;  // y-x banded, as GetRegionData reports them
};

struct Brush {
  COLORREF color = 0;
  bool stock = false;
};

enum class DcKind { Screen, Window, Display, Memory };

struct Dc {
  DcKind kind = DcKind::Memory;
  HWND hwnd = nullptr;       // Window DCs
  POINT origin{0, 0};        // screen position of pixel (0, 0) for Screen, Window and Display DCs
  HBITMAP bitmap = nullptr;  // Memory DCs: the selected bitmap
  HBRUSH brush = nullptr;
};

struct Icon {
  int width = 0;
  int height = 0;
  DWORD hot_x = 0;
  DWORD hot_y = 0;
  BOOL is_icon = TRUE;
  // AND mask, 1 = transparent; width x height, or width x 2 height for a monochrome icon (AND
  // mask above the XOR mask) when there is no colour image.
  Pixels mask;
  std::optional<Pixels> color;
  bool shared = false;
};

struct WindowClass {
  std::u16string name;
  ATOM atom = 0;
  HINSTANCE instance = nullptr;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int wnd_extra = 0;
  HICON icon = nullptr;
  HICON icon_small = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  DWORD process = 0;
  int windows = 0;
};

struct Window {
  ATOM class_atom = 0;  // 0 for windows of other processes added by the test API
  std::u16string class_name;
  std::u16string title;
  HWND owner = nullptr;
  DWORD process = 0;
  DWORD thread = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  RECT rect{};
  DWORD cloaked = 0;
  std::optional<RECT> frame;  // extended frame bounds when they differ from the rectangle
  WNDPROC proc = nullptr;
  std::vector<std::uint8_t> extra;
  LONG_PTR user_data = 0;
  LONG_PTR id = 0;
  std::uint32_t fill = 0xFFFFFFFF;
  Pixels pixels;                  // content of a plain window; empty means `fill`
  std::optional<Pixels> layered;  // premultiplied content of a layered window once presented
  HICON icon_big = nullptr;
  HICON icon_small = nullptr;
  HICON class_icon = nullptr;
  HICON class_icon_small = nullptr;
  bool test_window = false;
  bool hung = false;
  bool message_only = false;
  bool destroying = false;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  TIMERPROC proc = nullptr;
  Clock::time_point due;
  DWORD thread = 0;
};

struct SentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  LRESULT result = 0;
  bool done = false;
  DWORD sender = 0;
};

struct Queue {
  DWORD thread = 0;
  std::deque<MSG> posted;
  std::deque<MSG> input;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quit_code = 0;
  std::condition_variable cv;
};

struct Monitor {
  std::u16string device;
  RECT rect{};
  RECT work{};
  bool primary = false;
};

struct CursorShape {
  HCURSOR handle = nullptr;
  Icon icon;
};

// The last screen composition, kept while nothing it depends on changes: captures of an unchanged
// desktop copy it by rows instead of composing the windows again.
struct ScreenCache {
  // What the composition depends on: the area, whether layered windows take part, the count of
  // pixel writes into windows, and per window in z-order its handle and the fields compose reads.
  std::vector<std::uint64_t> signature;
  Pixels pixels;
};

struct State {
  std::mutex mu;
  std::condition_variable changed;  // windows un-hung or destroyed
  std::uintptr_t next_handle = 0x10000;
  DWORD next_fake_id = 0x20000;

  std::map<std::uintptr_t, Window> windows;
  std::vector<HWND> zorder;  // top-level windows, topmost first
  std::map<std::uintptr_t, Dc> dcs;
  std::map<std::uintptr_t, Bitmap> bitmaps;
  std::map<std::uintptr_t, Region> regions;
  std::map<std::uintptr_t, Brush> brushes;
  std::map<std::uintptr_t, Icon> icons;
  std::map<ATOM, WindowClass> classes;
  ATOM next_atom = 0xC000;
  std::map<std::uintptr_t, Monitor> monitors;
  std::vector<HMONITOR> monitor_order;
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::vector<Timer> timers;
  UINT_PTR next_thread_timer = 0x7FF0;

  HBITMAP stock_bitmap = nullptr;
  std::vector<HGDIOBJ> stock_brushes;
  HICON system_icon = nullptr;
  HCURSOR arrow_cursor = nullptr;

  HWND capture = nullptr;
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND foreground = nullptr;
  POINT cursor_pos{0, 0};
  bool left_down = false;
  bool right_down = false;
  bool middle_down = false;
  CursorShape cursor;
  std::uint64_t cursor_changes = 0;

  int animation = 1;
  // The value in the user's profile, which the next logon starts with (SPIF_UPDATEINIFILE).
  int profile_animation = 1;
  bool animation_stored = true;
  bool dwm_enabled = true;
  bool refuse_foreground = false;
  std::uint32_t desktop_color = 0xFF3A6EA5;
  // Counts every change of a window's pixel content (drawing into a window, layered content, the
  // test API's fills); never reset, so that a composition is not reused across changes.
  std::uint64_t window_pixel_writes = 0;
  ScreenCache screen_cache;
  std::map<std::string, std::deque<DWORD>, std::less<>> failures;
  std::function<void(std::string_view)> hook;
  // Calls of a hook under way on any thread (each runs a copy, outside `mu`), and the signal that
  // one has returned: replacing the hook waits for them, since the hook's captures may end with it.
  int hook_calls = 0;
  std::condition_variable hook_returned;
  bool manual_clock = false;
  Clock::time_point manual_now;
};

State& state();

// Called first by every API function: runs the test hook, then answers an injected failure.
std::optional<DWORD> enter(std::string_view function);
// Whether this thread is running the test hook now.
bool in_call_hook();

DWORD own_process_id();
DWORD current_thread_id();
Clock::time_point now(const State& st);

template <class H>
std::uintptr_t key(H handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}
template <class H>
H make_handle(State& st) {
  std::uintptr_t value = st.next_handle;
  st.next_handle += 4;
  return reinterpret_cast<H>(value);
}

Window* find_window(State& st, HWND hwnd);
// find_window that sets ERROR_INVALID_WINDOW_HANDLE when there is no such window.
Window* own_window(State& st, HWND hwnd);
Queue& queue_for(State& st, DWORD thread);  // creates it when missing
Queue* find_queue(State& st, DWORD thread);
void post_locked(Queue& q, const MSG& msg, bool input);
void destroy_window_locked(State& st, HWND hwnd);
void drop_thread(DWORD thread);

// Windows (windows.cpp, classes.cpp): the class of that name registered by the process; the
// z-order moves; what DefWindowProcW answers.
WindowClass* find_class(State& st, LPCWSTR name, DWORD process);
void insert_top_of_band(State& st, HWND hwnd);
void insert_bottom(State& st, HWND hwnd);
void insert_below(State& st, HWND hwnd, HWND above);
LRESULT default_answer(Window& w, UINT msg, WPARAM wp, LPARAM lp, bool* destroy);

// Messages (messages.cpp): the message time; sending a message and waiting for its answer.
DWORD tick_count(const State& st);
bool send_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT flags,
                  std::optional<std::chrono::milliseconds> timeout, LRESULT* result);

// Pixels, raster operations and the lookups of GDI objects (pixels.cpp, bitmaps.cpp, icons.cpp).
inline constexpr std::uint32_t kWhite = 0x00FFFFFF;
Pixels make_pixels(int w, int h, std::uint32_t value);
std::uint32_t to_mono(std::uint32_t c);
std::uint32_t blend_premultiplied(std::uint32_t src, std::uint32_t dst);
std::uint32_t blend_straight(std::uint32_t src, std::uint32_t dst);
Dc* find_dc(State& st, HDC hdc);
Bitmap* find_bitmap(State& st, HBITMAP h);
Pixels* target_pixels(State& st, Dc& dc, int* bpp);
std::optional<Pixels> source_pixels(State& st, Dc& dc, int x, int y, int w, int h,
                                    bool with_layered);
std::uint32_t apply_rop(DWORD rop, std::uint32_t src, std::uint32_t dst);
bool known_rop(DWORD rop);
void put(Pixels& dst, int bpp, int x, int y, std::uint32_t value);
HBITMAP new_bitmap(State& st, int w, int h, int bpp);
Icon* find_icon(State& st, HICON h);
void draw_icon(const Icon& icon, Pixels& dst, int dst_bpp, int x0, int y0, int w, int h,
               UINT flags);

// Regions.
std::vector<RECT> region_normalize(const std::vector<RECT>& rects);
std::vector<RECT> region_combine(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode);
RECT region_box(const std::vector<RECT>& rects);
// Clips `r` to `with`; whether anything is left.
bool intersect(RECT& r, const RECT& with);

// The screen composed from the windows in z-order: the area's pixels with alpha bytes as given.
// The reference stays valid until the next composition or change of the desktop.
const Pixels& compose(State& st, const RECT& area, bool with_layered);
// Icons.
void install_system_objects(State& st);
Icon copy_icon(const Icon& icon);

}  // namespace kestrano::win32::sim::detail

// The start of an API function that sets the last error of an injected failure and returns
// `failure`.
#define SIM_ENTER(name, failure)                               \
  if (auto e_ = ::kestrano::win32::sim::detail::enter(name)) { \
    SetLastError(*e_);                                         \
    return failure;                                            \
  }

// The start of an API function that works on the state: SIM_ENTER, then `st` locked by `lk` for the
// rest of the function.
#define SIM_ENTER_LOCKED(name, failure)                                                \
  SIM_ENTER(name, failure)                                                             \
  ::kestrano::win32::sim::detail::State& st = ::kestrano::win32::sim::detail::state(); \
  std::lock_guard lk(st.mu)

// SIM_ENTER_LOCKED for a function on one window: `w` is the window `hwnd` names; without one the
// function returns `failure` with ERROR_INVALID_WINDOW_HANDLE.
#define SIM_ENTER_WINDOW(name, failure, hwnd)               \
  SIM_ENTER_LOCKED(name, failure);                          \
  ::kestrano::win32::sim::detail::Window* w =               \
      ::kestrano::win32::sim::detail::own_window(st, hwnd); \
  if (w == nullptr)                                         \
  return failure
