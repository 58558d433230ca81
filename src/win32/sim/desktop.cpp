// The test API of the desktop model (desktop.h): monitors, processes, settings, injected
// failures, the clock, windows and input, and what the screen shows.
#include <algorithm>
#include <cstring>

#include "win32/sim/state.h"

using namespace kestrano::win32::sim::detail;

namespace kestrano::win32::sim {

// A primary spec clears the flag on every existing monitor, so the new one becomes the only
// primary. A non-primary spec leaves the current primary as it is. The work area starts equal to
// the monitor rect.
HMONITOR add_monitor(const MonitorSpec& spec) {
  State& st = state();
  std::lock_guard lk(st.mu);
  auto h = make_handle<HMONITOR>(st);
  if (spec.primary)
    for (auto& [k, m] : st.monitors)
      m.primary = false;
  st.monitors[key(h)] = Monitor{spec.device, spec.rect, spec.rect, spec.primary};
  st.monitor_order.push_back(h);
  return h;
}

// Unknown handles are ignored. Removing the primary leaves no primary, and SM_CXSCREEN then reads
// 0.
void remove_monitor(HMONITOR monitor) {
  State& st = state();
  std::lock_guard lk(st.mu);
  st.monitors.erase(key(monitor));
  std::erase(st.monitor_order, monitor);
}

// The same counter feeds add_window's made-up ids, and each value is 4 above the previous one it
// handed out.
DWORD new_process_id() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return st.next_fake_id += 4;
}
// Thread ids come from the process counter, so a made-up thread id never equals a made-up process
// id.
DWORD new_thread_id() {
  return new_process_id();
}

int animation() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return st.animation;
}
// Sets both the live and the profile value, as given, without the 0/1 reduction that
// SPI_SETANIMATION applies.
void set_animation(int min_animate) {
  State& st = state();
  std::lock_guard lk(st.mu);
  st.animation = min_animate;
  st.profile_animation = min_animate;
}
int profile_animation() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return st.profile_animation;
}
// With false, SPI_SETANIMATION still succeeds but stores nothing.
void set_animation_stored(bool stored) {
  State& st = state();
  std::lock_guard lk(st.mu);
  st.animation_stored = stored;
}
void set_dwm_enabled(bool enabled) {
  State& st = state();
  std::lock_guard lk(st.mu);
  st.dwm_enabled = enabled;
}
void set_refuse_foreground(bool refuse) {
  State& st = state();
  std::lock_guard lk(st.mu);
  st.refuse_foreground = refuse;
}

// The entries are appended to whatever is already queued for the function. For example,
// fail_next("GetMonitorInfoW", 5, 2, 1) lets the next call through, fails the two after it with 5,
// and then lets calls through again.
void fail_next(std::string_view function, DWORD error, int count, int skip) {
  State& st = state();
  std::lock_guard lk(st.mu);
  auto& q = st.failures[std::string(function)];
  for (int i = 0; i < skip; ++i)
    q.push_back(ERROR_SUCCESS);  // calls that go through
  for (int i = 0; i < count; ++i)
    q.push_back(error);
}
void clear_failures() {
  State& st = state();
  std::lock_guard lk(st.mu);
  st.failures.clear();
}
void set_call_hook(std::function<void(std::string_view function)> hook) {
  State& st = state();
  std::unique_lock lk(st.mu);
  st.hook = std::move(hook);
  // Calls of the previous hook on other threads may still run it; once this returns none does, so
  // that the caller may end what the previous hook captured. (A hook that replaces the hook waits
  // for the others only.)
  const int own = in_call_hook() ? 1 : 0;
  // hook_calls counts the hook copies running in enter. A call made from inside a hook counts
  // itself, so it waits only until its own copy is the one left.
  st.hook_returned.wait(lk, [&] { return st.hook_calls == own; });
}

void use_manual_clock(bool manual) {
  State& st = state();
  std::lock_guard lk(st.mu);
  // Turning the manual clock on freezes it at the current real time, so timers neither jump nor
  // fire at the switch.
  if (manual && !st.manual_clock)
    st.manual_now = Clock::now();
  if (!manual && st.manual_clock) {
    // Timers keep their remaining time.
    auto shift = Clock::now() - st.manual_now;
    for (auto& t : st.timers)
      t.due += shift;
  }
  st.manual_clock = manual;
  // Wakes every queue so threads waiting on timer deadlines re-check against the new clock.
  for (auto& [id, q] : st.queues)
    q->cv.notify_all();
}
// Moves manual_now forward and wakes every queue, so waiting threads see timers that have now come
// due.
void advance_clock(std::uint32_t milliseconds) {
  State& st = state();
  std::lock_guard lk(st.mu);
  st.manual_now += std::chrono::milliseconds(milliseconds);
  for (auto& [id, q] : st.queues)
    q->cv.notify_all();
}

// Stock bitmaps and brushes and shared icons are not counted, matching what reset keeps.
ObjectCounts object_counts() {
  State& st = state();
  std::lock_guard lk(st.mu);
  ObjectCounts c;
  c.windows = static_cast<int>(st.windows.size());
  c.classes = static_cast<int>(st.classes.size());
  c.dcs = static_cast<int>(st.dcs.size());
  for (auto& [k, b] : st.bitmaps)
    c.bitmaps += b.stock ? 0 : 1;
  c.regions = static_cast<int>(st.regions.size());
  for (auto& [k, b] : st.brushes)
    c.brushes += b.stock ? 0 : 1;
  for (auto& [k, i] : st.icons)
    c.icons += i.shared ? 0 : 1;
  c.timers = static_cast<int>(st.timers.size());
  return c;
}

HWND capture_window() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return st.capture;
}
HWND focus_window() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return st.focus;
}
HWND active_window() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return st.active;
}
HWND foreground_window() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return st.foreground;
}
std::vector<HWND> z_order() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return st.zorder;
}

// Queues survive because their threads still own them, but their messages are dropped. Their
// pending sends are marked done and their waiters woken. An empty `monitors` list gives one
// default monitor. The hook is cleared directly, without the wait that set_call_hook does.
void reset(std::vector<MonitorSpec> monitors) {
  State& st = state();
  std::lock_guard lk(st.mu);
  st.windows.clear();
  st.zorder.clear();
  st.dcs.clear();
  std::erase_if(st.bitmaps, [](auto& kv) { return !kv.second.stock; });
  st.regions.clear();
  std::erase_if(st.brushes, [](auto& kv) { return !kv.second.stock; });
  std::erase_if(st.icons, [](auto& kv) { return !kv.second.shared; });
  st.classes.clear();
  st.timers.clear();
  for (auto& [id, q] : st.queues) {
    q->posted.clear();
    q->input.clear();
    for (auto& s : q->sent)
      s->done = true;
    q->sent.clear();
    q->quit = false;
    q->cv.notify_all();
  }
  st.capture = st.focus = st.active = st.foreground = nullptr;
  st.cursor_pos = POINT{0, 0};
  st.left_down = st.right_down = st.middle_down = false;
  st.cursor = CursorShape{};
  st.cursor_changes = 0;
  st.animation = 1;
  st.profile_animation = 1;
  st.animation_stored = true;
  st.dwm_enabled = true;
  st.refuse_foreground = false;
  st.failures.clear();
  st.hook = nullptr;
  st.manual_clock = false;
  st.monitors.clear();
  st.monitor_order.clear();
  if (monitors.empty())
    monitors.push_back(MonitorSpec{});
  for (auto& spec : monitors) {
    auto h = make_handle<HMONITOR>(st);
    st.monitors[key(h)] = Monitor{spec.device, spec.rect, spec.rect, spec.primary};
    st.monitor_order.push_back(h);
  }
  st.changed.notify_all();
}

// Windows and input.

namespace {
// Any handle that is not a window stops the process at once, so a mistyped handle in a test cannot
// go unnoticed.
Window& test_window(State& st, HWND hwnd) {
  Window* w = find_window(st, hwnd);
  if (w == nullptr)
    std::abort();  // a test passed a handle that is not a window
  return *w;
}

// Hidden, minimized, cloaked and message-only windows never hit. The rect is half-open: with
// {0,0,100,100}, x = 99 hits but x = 100 does not.
bool hit(const Window& w, POINT p) {
  if ((w.style & WS_VISIBLE) == 0 || (w.style & WS_MINIMIZE) != 0 || w.cloaked != 0 ||
      w.message_only)
    return false;
  if (p.x < w.rect.left || p.x >= w.rect.right || p.y < w.rect.top || p.y >= w.rect.bottom)
    return false;
  // A layered window is hit only where its content has non-zero alpha. A transparent flag, missing
  // content, or a point past the content's size all let the mouse through.
  if ((w.ex_style & WS_EX_LAYERED) != 0) {
    if ((w.ex_style & WS_EX_TRANSPARENT) != 0 || !w.layered)
      return false;
    int x = p.x - w.rect.left, y = p.y - w.rect.top;
    if (x >= w.layered->width || y >= w.layered->height)
      return false;
    return (w.layered->at(x, y) >> 24) != 0;  // fully transparent pixels let the mouse through
  }
  return true;
}

// The first window in st.zorder that the point hits wins.
HWND window_at_locked(State& st, POINT p) {
  for (HWND h : st.zorder)
    if (hit(st.windows[key(h)], p))
      return h;
  return nullptr;
}

WPARAM mouse_keys(const State& st) {
  return (st.left_down ? MK_LBUTTON : 0) | (st.right_down ? MK_RBUTTON : 0) |
         (st.middle_down ? MK_MBUTTON : 0);
}

void post_mouse(State& st, UINT message) {
  // A capture window gets every mouse message wherever the cursor is. Otherwise the message goes
  // to the window under the cursor.
  HWND target = st.capture != nullptr ? st.capture : window_at_locked(st, st.cursor_pos);
  Window* w = find_window(st, target);
  // Test windows and disabled windows get no mouse messages.
  if (w == nullptr || w->test_window || (w->style & WS_DISABLED) != 0)
    return;
  // Coordinates are relative to the window rect and packed as 16 bits each. A cursor at (150,80)
  // over a rect with left 100 and top 50 gives (50,30), and a negative offset survives as a SHORT.
  auto cx = static_cast<SHORT>(st.cursor_pos.x - w->rect.left);
  auto cy = static_cast<SHORT>(st.cursor_pos.y - w->rect.top);
  LPARAM lp = MAKELPARAM(static_cast<WORD>(cx), static_cast<WORD>(cy));
  post_locked(queue_for(st, w->thread),
              MSG{target, message, mouse_keys(st), lp, tick_count(st), st.cursor_pos}, true);
}
}  // namespace

HWND add_window(const WindowSpec& spec) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window w;
  w.class_name = spec.class_name;
  w.title = spec.title;
  w.owner = spec.owner;
  // A zero process or thread in the spec gets a fresh made-up id, so the window belongs to no real
  // thread.
  w.process = spec.process != 0 ? spec.process : (st.next_fake_id += 4);
  w.thread = spec.thread != 0 ? spec.thread : (st.next_fake_id += 4);
  w.style = spec.style;
  w.ex_style = spec.ex_style;
  w.rect = spec.rect;
  w.fill = spec.color;
  w.test_window = true;
  HWND h = make_handle<HWND>(st);
  st.windows[key(h)] = std::move(w);
  // The window starts at the top of its band, so it hits before earlier windows of the same band.
  insert_top_of_band(st, h);
  return h;
}

void move_window(HWND hwnd, RECT rect) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd).rect = rect;
}
void raise_window(HWND hwnd) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd);
  insert_top_of_band(st, hwnd);
}
void lower_window(HWND hwnd) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd);
  insert_bottom(st, hwnd);
}
void place_below(HWND hwnd, HWND above) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd);
  test_window(st, above);
  insert_below(st, hwnd, above);
}
void set_title(HWND hwnd, std::u16string_view title) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd).title = std::u16string(title);
}
void set_minimized(HWND hwnd, bool minimized) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  if (minimized)
    w.style |= WS_MINIMIZE;
  else
    w.style &= ~static_cast<DWORD>(WS_MINIMIZE);
}
void set_visible(HWND hwnd, bool visible) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  if (visible)
    w.style |= WS_VISIBLE;
  else
    w.style &= ~static_cast<DWORD>(WS_VISIBLE);
}
void set_cloaked(HWND hwnd, DWORD cloaked) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd).cloaked = cloaked;
}
void set_frame_bounds(HWND hwnd, std::optional<RECT> frame) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd).frame = frame;
}
void set_style(HWND hwnd, DWORD style, DWORD ex_style) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  // Only a change of the topmost bit moves the window, to the top of its new band; other style
  // changes keep its place.
  bool topmost_changed = ((w.ex_style ^ ex_style) & WS_EX_TOPMOST) != 0;
  w.style = style;
  w.ex_style = ex_style;
  if (topmost_changed)
    insert_top_of_band(st, hwnd);
}
void close_window(HWND hwnd) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd);
  destroy_window_locked(st, hwnd);
}
void set_hung(HWND hwnd, bool hung) {
  State& st = state();
  std::lock_guard lk(st.mu);
  // Wakes waiters so they re-check whether the window now answers.
  test_window(st, hwnd).hung = hung;
  st.changed.notify_all();
}
void fill_window(HWND hwnd, std::uint32_t color) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  w.fill = color;
  // Clearing the pixels makes the plain fill what the window shows. window_pixel_writes counts
  // every content change.
  w.pixels = Pixels{};
  ++st.window_pixel_writes;
}
void set_window_pixels(HWND hwnd, const Image& image) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  w.pixels.width = image.width;
  w.pixels.height = image.height;
  w.pixels.px = image.pixels;
  ++st.window_pixel_writes;
}
void set_window_icons(HWND hwnd, HICON big, HICON small) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  w.icon_big = big;
  w.icon_small = small;
}
void set_class_icons(HWND hwnd, HICON icon, HICON small) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  // With a registered class, the icons change on the class, and so for every window of it.
  // Otherwise they are kept on this window alone.
  if (auto it = st.classes.find(w.class_atom); w.class_atom != 0 && it != st.classes.end()) {
    it->second.icon = icon;
    it->second.icon_small = small;
  } else {
    w.class_icon = icon;
    w.class_icon_small = small;
  }
}

HWND window_at(POINT screen) {
  State& st = state();
  std::lock_guard lk(st.mu);
  return window_at_locked(st, screen);
}

void mouse_move(POINT screen) {
  State& st = state();
  std::lock_guard lk(st.mu);
  st.cursor_pos = screen;
  post_mouse(st, WM_MOUSEMOVE);
}

void mouse_button(Button button, bool down) {
  State& st = state();
  std::lock_guard lk(st.mu);
  UINT message = 0;
  switch (button) {
    case Button::Left:
      st.left_down = down;
      message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      break;
    case Button::Right:
      st.right_down = down;
      message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      break;
    case Button::Middle:
      st.middle_down = down;
      message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
      break;
  }
  post_mouse(st, message);
}

// Posts three messages to the target: a move, then a button down, then a button up.
void mouse_click(Button button, POINT screen) {
  mouse_move(screen);
  mouse_button(button, true);
  mouse_button(button, false);
}

void key_event(UINT vk, bool down) {
  State& st = state();
  std::lock_guard lk(st.mu);
  // Keys go to the focus window, or to the active window when nothing has focus.
  HWND target = st.focus != nullptr ? st.focus : st.active;
  Window* w = find_window(st, target);
  if (w == nullptr || w->test_window || (w->style & WS_DISABLED) != 0)
    return;
  // In the keyboard lParam the repeat count is 1. Key-up also sets bit 30 (key was down) and bit
  // 31 (being released).
  LPARAM lp = down ? 1 : static_cast<LPARAM>(0xC0000001u);
  post_locked(queue_for(st, w->thread),
              MSG{target, static_cast<UINT>(down ? WM_KEYDOWN : WM_KEYUP), vk, lp, tick_count(st),
                  st.cursor_pos},
              true);
}

void key_press(UINT vk) {
  key_event(vk, true);
  key_event(vk, false);
}

// The screen, layered content, icons and the cursor.

namespace {
Image to_image(const Pixels& p) {
  return Image{p.width, p.height, p.px};
}
}  // namespace

Image read_screen(RECT area) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Pixels p = compose(st, area, true);
  // Every pixel is forced fully opaque, whatever alpha composing left.
  for (auto& v : p.px)
    v |= 0xFF000000;
  return to_image(p);
}

Image read_screen() {
  // Goes through GetSystemMetrics, so an injected GetSystemMetrics failure or the call hook also
  // applies here, and a failure gives 0 for that bound.
  RECT v{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
  v.right = v.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  v.bottom = v.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  return read_screen(v);
}

std::optional<Image> layered_content(HWND hwnd) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = find_window(st, hwnd);
  if (w == nullptr || !w->layered)
    return std::nullopt;
  return to_image(*w->layered);
}

std::optional<std::uint32_t> layered_pixel(HWND hwnd, int x, int y) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = find_window(st, hwnd);
  // Points outside the content, or windows without layered content, give no value rather than a
  // pixel.
  if (w == nullptr || !w->layered || x < 0 || y < 0 || x >= w->layered->width ||
      y >= w->layered->height)
    return std::nullopt;
  return w->layered->at(x, y);
}

HICON make_icon(const Image& color, const std::vector<bool>& mask) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Icon icon;
  icon.width = color.width;
  icon.height = color.height;
  // The hotspot is the centre: a 32x32 image gives (16,16).
  icon.hot_x = static_cast<DWORD>(color.width / 2);
  icon.hot_y = static_cast<DWORD>(color.height / 2);
  icon.mask = make_pixels(color.width, color.height, 0);
  // A mask shorter than the image leaves the remaining pixels 0; extra mask entries are ignored.
  for (std::size_t i = 0; i < icon.mask.px.size() && i < mask.size(); ++i)
    icon.mask.px[i] = mask[i] ? kWhite : 0;
  if (!color.pixels.empty()) {
    Pixels c = make_pixels(color.width, color.height, 0);
    c.px = color.pixels;
    icon.color = std::move(c);
  } else {
    // Black and white: the XOR half is black.
    Pixels m = make_pixels(color.width, color.height * 2, 0);
    std::copy(icon.mask.px.begin(), icon.mask.px.end(), m.px.begin());
    icon.mask = std::move(m);
  }
  auto h = make_handle<HICON>(st);
  st.icons[key(h)] = std::move(icon);
  return h;
}

Image icon_image(HICON hicon) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Icon* icon = find_icon(st, hicon);
  // An unknown icon gives an empty image.
  if (icon == nullptr)
    return {};
  Pixels p = make_pixels(icon->width, icon->height, 0);
  draw_icon(*icon, p, 32, 0, 0, icon->width, icon->height, DI_NORMAL);
  return to_image(p);
}

CursorInfo current_cursor() {
  State& st = state();
  std::lock_guard lk(st.mu);
  CursorInfo info;
  info.handle = st.cursor.handle;
  info.changes = st.cursor_changes;
  const Icon& icon = st.cursor.icon;
  // A cursor without an image (width 0) reports only its handle and change count, with no image or
  // hotspot.
  if (icon.width > 0) {
    Pixels p = make_pixels(icon.width, icon.height, 0);
    draw_icon(icon, p, 32, 0, 0, icon.width, icon.height, DI_NORMAL);
    info.image = to_image(p);
    info.hotspot = POINT{static_cast<LONG>(icon.hot_x), static_cast<LONG>(icon.hot_y)};
  }
  return info;
}

}  // namespace kestrano::win32::sim
