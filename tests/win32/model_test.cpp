// Behaviour of the desktop model that the capture and overlay code relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "win32/api.h"
#include "win32/sim/desktop.h"

namespace kestrano::win32::sim {
namespace {

// Calls reset() before and after each test so the process-wide model starts empty. The tests drive
// it through free functions such as add_window and raise_window, which need no desktop object.
class Model : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
};

// Builds a WindowSpec with the given title and rectangle and an opaque white default colour; every
// other field keeps its WindowSpec default.
WindowSpec spec(std::u16string title, RECT rect, std::uint32_t color = 0xFFFFFFFF) {
  WindowSpec s;
  s.title = std::move(title);
  s.rect = rect;
  s.color = color;
  return s;
}

// Returns top-level windows in EnumWindows order. The callback receives the vector's address
// through LPARAM and returns TRUE so the enumeration runs to the end.
std::vector<HWND> enumerate() {
  std::vector<HWND> out;
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// A layered window of this process, presented with the given premultiplied pixels.
struct OwnLayered {
  HWND hwnd = nullptr;
  ATOM atom = 0;
  // Registers a class, creates a topmost layered popup over r, fills a w×h bitmap with the single
  // premultiplied value and presents it with UpdateLayeredWindow. The temporary GDI objects are
  // then released, and each step's result is checked.
  OwnLayered(RECT r, std::uint32_t premultiplied) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"ModelLayered";
    atom = RegisterClassExW(&wc);
    hwnd = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST, MAKEINTATOM(atom), u"layer",
                           WS_POPUP | WS_VISIBLE, r.left, r.top, r.right - r.left, r.bottom - r.top,
                           nullptr, nullptr, wc.hInstance, nullptr);
    int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w * h), premultiplied);
    BITMAPINFO bi{};
    // 40 is the size of BITMAPINFOHEADER. The negative height -h makes the DIB top-down, so row 0
    // is the top row. The format is 32 bits per pixel, uncompressed.
    bi.bmiHeader = {40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    EXPECT_EQ(SetDIBits(screen, bmp, 0, static_cast<UINT>(h), px.data(), &bi, DIB_RGB_COLORS), h);
    HGDIOBJ old = SelectObject(mem, bmp);
    SIZE size{w, h};
    POINT src{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    EXPECT_TRUE(
        UpdateLayeredWindow(hwnd, nullptr, nullptr, &size, mem, &src, 0, &blend, ULW_ALPHA));
    SelectObject(mem, old);
    EXPECT_TRUE(DeleteObject(bmp));
    EXPECT_TRUE(DeleteDC(mem));
    // ReleaseDC returns 1 when it releases the DC.
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  }
  // The window is destroyed first, because a class that still has windows cannot be unregistered
  // (see SetWindowLongKeepsTheLastErrorOnSuccessAndChecksExtraBytes).
  ~OwnLayered() {
    DestroyWindow(hwnd);
    UnregisterClassW(MAKEINTATOM(atom), GetModuleHandleW(nullptr));
  }
};

// Screen pixels as BitBlt with the given raster operation copies them.
std::vector<std::uint32_t> capture(RECT r, DWORD rop) {
  // Blits the screen rectangle into a compatible bitmap and reads it back top-down. rop decides
  // whether layered windows appear, since they are included only with CAPTUREBLT.
  int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  EXPECT_TRUE(BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, rop));
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w * h));
  BITMAPINFO bi{};
  bi.bmiHeader = {40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_EQ(GetDIBits(mem, bmp, 0, static_cast<UINT>(h), px.data(), &bi, DIB_RGB_COLORS), h);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  // Clearing the top byte makes every result compare as a bare 0xRRGGBB, whatever alpha byte the
  // blit leaves behind.
  for (auto& p : px)
    p &= 0x00FFFFFF;
  return px;
}

// t is added third but enumerates first because WS_EX_TOPMOST puts it in the band above all normal
// windows. The rest are newest first: c, b, a.
TEST_F(Model, EnumerationFollowsZOrderWithTopmostBandFirst) {
  HWND a = add_window(spec(u"a", {0, 0, 10, 10}));
  HWND b = add_window(spec(u"b", {0, 0, 10, 10}));
  WindowSpec top = spec(u"top", {0, 0, 10, 10});
  top.ex_style = WS_EX_TOPMOST;
  HWND t = add_window(top);
  HWND c = add_window(spec(u"c", {0, 0, 10, 10}));
  EXPECT_EQ(enumerate(), (std::vector<HWND>{t, c, b, a}));
  raise_window(a);
  place_below(c, b);
  // Raising a moves it to the top of the normal band only, still below t.
  EXPECT_EQ(enumerate(), (std::vector<HWND>{t, a, b, c}));
  close_window(b);
  EXPECT_EQ(enumerate(), (std::vector<HWND>{t, a, c}));
  EXPECT_FALSE(IsWindow(b));
  // A closed handle gives length 0 together with ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_EQ(GetWindowTextLengthW(b), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // FindWindowExW walks the same order.
  EXPECT_EQ(FindWindowExW(nullptr, nullptr, nullptr, nullptr), t);
  EXPECT_EQ(FindWindowExW(nullptr, t, nullptr, nullptr), a);
  EXPECT_EQ(FindWindowExW(nullptr, c, nullptr, nullptr), nullptr);
}

TEST_F(Model, WindowStateAndDwmAnswers) {
  HWND w = add_window(spec(u"w", {10, 20, 110, 220}));
  // Frame bounds are stored apart from the window rectangle: DWMWA_EXTENDED_FRAME_BOUNDS returns
  // them, while GetWindowRect keeps 10, 20, 110, 220.
  set_frame_bounds(w, RECT{17, 20, 103, 213});
  RECT r{};
  ASSERT_EQ(DwmGetWindowAttribute(w, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r), S_OK);
  EXPECT_EQ(r.left, 17);
  // The start value 7 makes sure a successful call overwrites it with 0 for an uncloaked window.
  DWORD cloaked = 7;
  ASSERT_EQ(DwmGetWindowAttribute(w, DWMWA_CLOAKED, &cloaked, sizeof cloaked), S_OK);
  EXPECT_EQ(cloaked, 0u);
  set_cloaked(w, DWM_CLOAKED_SHELL);
  ASSERT_EQ(DwmGetWindowAttribute(w, DWMWA_CLOAKED, &cloaked, sizeof cloaked), S_OK);
  EXPECT_EQ(cloaked, static_cast<DWORD>(DWM_CLOAKED_SHELL));
  EXPECT_TRUE(IsWindowVisible(w));  // cloaked windows still count as visible
  set_minimized(w, true);
  EXPECT_TRUE(IsIconic(w));
  // With DWM disabled, attribute queries answer E_NOTIMPL, while GetWindowRect still works and
  // keeps the original rectangle.
  set_dwm_enabled(false);
  EXPECT_EQ(DwmGetWindowAttribute(w, DWMWA_CLOAKED, &cloaked, sizeof cloaked), E_NOTIMPL);
  ASSERT_TRUE(GetWindowRect(w, &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 220);
}

// Blue covers x 0..40 and green x 20..60 above it. The layered strip covers y 20..40 across all 60
// columns and is topmost.
TEST_F(Model, ScreenComposesWindowsAndBlendsLayeredOnlyWithCaptureBlt) {
  add_window(spec(u"bottom", {0, 0, 40, 40}, 0xFF0000FF));
  add_window(spec(u"top", {20, 0, 60, 40}, 0xFF00FF00));
  // Half-transparent red, premultiplied: 0x80 alpha, red 0x80.
  OwnLayered layer({0, 20, 60, 40}, 0x80800000);
  auto plain = capture({0, 0, 60, 40}, SRCCOPY);
  auto blended = capture({0, 0, 60, 40}, SRCCOPY | CAPTUREBLT);
  // Row-major lookup in a 60-pixel-wide capture.
  auto px = [](const std::vector<std::uint32_t>& v, int x, int y) { return v[y * 60 + x]; };
  EXPECT_EQ(px(plain, 5, 5), 0x0000FFu);
  EXPECT_EQ(px(plain, 30, 5), 0x00FF00u);
  EXPECT_EQ(px(plain, 5, 30), 0x0000FFu);  // no layered window without CAPTUREBLT
  EXPECT_EQ(px(blended, 5, 5), 0x0000FFu);
  EXPECT_EQ(px(blended, 5, 30), 0x80007Fu);   // red over blue at half alpha
  // Green under half-alpha red: red 0x80 + 0 = 0x80, green 0xFF*127/255 = 0x7F, blue 0.
  EXPECT_EQ(px(blended, 50, 30), 0x807F00u);  // red over green
  // read_screen shows the blended colour with alpha 0xFF; it includes the layered window just as a
  // CAPTUREBLT capture does.
  EXPECT_EQ(read_screen(RECT{0, 0, 60, 40}).at(5, 30), 0xFF80007Fu);
}

// Captures of an unchanged desktop reuse one composition of the screen; every kind of change in
// between must show in the next capture.
TEST_F(Model, EveryChangeOfTheDesktopShowsInTheNextCapture) {
  // The expected value is compared at index 15 of the capture, i.e. column 15 of the top row,
  // which lies inside both windows.
  struct Case {
    const char* name;
    std::function<void(HWND back, HWND front)> change;
    std::uint32_t expected;  // at (15, 5): inside both windows
  };
  // desktop is the colour that shows where no window covers the screen.
  const std::uint32_t back_color = 0x0000FF, front_color = 0x00FF00, desktop = 0x3A6EA5;
  // Back covers x 0..20 and front covers x 10..30 on top, so x 15 shows front until a change
  // uncovers back. Each kind of removal of front (moving, hiding, minimizing, cloaking, closing)
  // shows back; closing both shows the desktop colour; changes to front's content show the new
  // content.
  const std::vector<Case> cases = {
      {"nothing", [](HWND, HWND) {}, front_color},
      {"move",
       [](HWND, HWND f) {
         move_window(f, RECT{30, 0, 40, 10});
       },
       back_color},
      {"z-order", [](HWND b, HWND) { raise_window(b); }, back_color},
      {"hidden", [](HWND, HWND f) { set_visible(f, false); }, back_color},
      {"minimized", [](HWND, HWND f) { set_minimized(f, true); }, back_color},
      {"cloaked", [](HWND, HWND f) { set_cloaked(f, DWM_CLOAKED_SHELL); }, back_color},
      {"closed", [](HWND, HWND f) { close_window(f); }, back_color},
      {"both closed",
       [](HWND b, HWND f) {
         close_window(f);
         close_window(b);
       },
       desktop},
      {"fill", [](HWND, HWND f) { fill_window(f, 0xFF123456); }, 0x123456},
      {"pixels",
       [](HWND, HWND f) {
         set_window_pixels(f, Image{20, 10, std::vector<std::uint32_t>(200, 0xFF654321)});
       },
       0x654321},
      {"icon drawn into",
       [](HWND, HWND f) {
         // Drawing at -11 puts the icon's centre (16, 16) at client (5, 5). With front's left edge
         // at x 10, that is screen column 15.
         HDC dc = GetDC(f);
         // The system icon is an opaque disc around its centre (16, 16).
         EXPECT_TRUE(DrawIconEx(dc, -11, -11, LoadIconW(nullptr, IDI_WINLOGO), 32, 32, 0, nullptr,
                                DI_NORMAL));
         ReleaseDC(f, dc);
       },
       0x2060C0},
      {"blitted into",
       [](HWND, HWND f) {
         HDC dc = GetDC(f);
         // WHITENESS needs no source, so the source DC may be null; the whole 20x10 client turns
         // white.
         EXPECT_TRUE(BitBlt(dc, 0, 0, 20, 10, nullptr, 0, 0, WHITENESS));
         ReleaseDC(f, dc);
       },
       0xFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case resets the model and builds the same two windows, so no case sees another's
    // changes.
    reset();
    HWND back = add_window(spec(u"back", {0, 0, 20, 10}, 0xFF000000 | back_color));
    HWND front = add_window(spec(u"front", {10, 0, 30, 10}, 0xFF000000 | front_color));
    // This first capture builds the composition that the change must invalidate; without it, a
    // stale reuse could not be detected.
    EXPECT_EQ(capture({0, 0, 40, 10}, SRCCOPY)[15], front_color);
    c.change(back, front);
    EXPECT_EQ(capture({0, 0, 40, 10}, SRCCOPY)[15], c.expected);
    // read_screen must agree with BitBlt, reporting the same colour as an opaque ARGB value.
    EXPECT_EQ(read_screen(RECT{0, 0, 40, 10}).at(15, 0), 0xFF000000 | c.expected);
  }
}

TEST_F(Model, RegionsAreBandedLikeGdi) {
  HRGN a = CreateRectRgn(0, 0, 10, 10);
  HRGN b = CreateRectRgn(5, 5, 15, 15);
  HRGN u = CreateRectRgn(0, 0, 0, 0);
  // The union of 0..10 and 5..15 splits into horizontal bands with equal x-spans: y 0..5 x 0..10,
  // y 5..10 x 0..15, y 10..15 x 5..15. That makes three rectangles and a non-rectangular result.
  ASSERT_EQ(CombineRgn(u, a, b, RGN_OR), COMPLEXREGION);
  // A zero size and a null buffer ask only for the number of bytes needed.
  DWORD size = GetRegionData(u, 0, nullptr);
  ASSERT_EQ(size, sizeof(RGNDATAHEADER) + 3 * sizeof(RECT));
  std::vector<unsigned char> bytes(size);
  auto* data = reinterpret_cast<RGNDATA*>(bytes.data());
  ASSERT_EQ(GetRegionData(u, size, data), size);
  ASSERT_EQ(data->rdh.nCount, 3u);
  const RECT* rects = reinterpret_cast<const RECT*>(bytes.data() + sizeof(RGNDATAHEADER));
  const RECT want[] = {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rects[i].left, want[i].left) << i;
    EXPECT_EQ(rects[i].top, want[i].top) << i;
    EXPECT_EQ(rects[i].right, want[i].right) << i;
    EXPECT_EQ(rects[i].bottom, want[i].bottom) << i;
  }
  HRGN d = CreateRectRgn(0, 0, 0, 0);
  // a minus a is empty. GetRgnBox then clears the box that started at 1s, and the data is just the
  // header.
  EXPECT_EQ(CombineRgn(d, a, a, RGN_DIFF), NULLREGION);
  RECT box{1, 1, 1, 1};
  EXPECT_EQ(GetRgnBox(d, &box), NULLREGION);
  EXPECT_EQ(box.left | box.top | box.right | box.bottom, 0);
  EXPECT_EQ(GetRegionData(d, 0, nullptr), sizeof(RGNDATAHEADER));
  // Two touching rectangles merge into one; the same shape built another way is equal.
  HRGN left = CreateRectRgn(0, 0, 5, 10);
  HRGN right = CreateRectRgn(5, 0, 10, 10);
  // The two halves touch at x 5 and merge into one 0..10 by 0..10 rectangle. That is SIMPLEREGION
  // and equal to a.
  ASSERT_EQ(CombineRgn(d, left, right, RGN_OR), SIMPLEREGION);
  EXPECT_TRUE(EqualRgn(d, a));
  EXPECT_FALSE(EqualRgn(d, b));
  for (HRGN r : {a, b, u, d, left, right})
    EXPECT_TRUE(DeleteObject(r));
  // Every region has been deleted, so combining them fails with ERROR and ERROR_INVALID_HANDLE.
  EXPECT_EQ(CombineRgn(d, a, b, RGN_OR), ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Model, ReleasedHandlesAreInvalidAndCannotBeReleasedTwice) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 4, 4);
  HGDIOBJ old = SelectObject(mem, bmp);
  ASSERT_NE(old, nullptr);
  EXPECT_FALSE(DeleteObject(bmp));  // still selected
  // Restoring the old bitmap returns bmp, which unselects it; only then can it be deleted, and
  // only once.
  EXPECT_EQ(SelectObject(mem, old), bmp);
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_FALSE(DeleteObject(bmp));
  EXPECT_TRUE(DeleteDC(mem));
  EXPECT_FALSE(DeleteDC(mem));
  // ReleaseDC answers 1 the first time and 0 for the already released DC.
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 0);
  // Zero live DCs and bitmaps show that every handle above was released.
  EXPECT_EQ(object_counts().dcs, 0);
  EXPECT_EQ(object_counts().bitmaps, 0);
}

TEST_F(Model, MessagesOfOneThreadArriveInPostingOrderPostedBeforeInputAndQuitLast) {
  MSG msg;
  // The PM_NOREMOVE peek gives this thread a message queue. Without it, the poster's
  // PostThreadMessageW would fail, as PostingToAThreadWithoutQueueFails shows.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  DWORD self = GetCurrentThreadId();
  std::thread poster([self] {
    for (int i = 0; i < 100; ++i)
      PostThreadMessageW(self, WM_USER, static_cast<WPARAM>(i), 0);
  });
  // Joining first makes all 100 messages precede the quit. WM_USER + 1, posted after
  // PostQuitMessage, still arrives before WM_QUIT.
  poster.join();
  PostQuitMessage(3);
  PostThreadMessageW(self, WM_USER + 1, 0, 0);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(i));
  }
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  // GetMessageW returns FALSE for WM_QUIT and passes the exit code 3 in wParam. Nothing is left
  // afterwards.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Model, PostingToAThreadWithoutQueueFails) {
  DWORD id = 0;
  // The thread ends without touching messages, so it never had a queue; posting to its id fails
  // with ERROR_INVALID_THREAD_ID.
  std::thread t([&id] { id = GetCurrentThreadId(); });
  t.join();
  EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(Model, TimersFireAfterTheirPeriodAndCoalesce) {
  // With the manual clock, time moves only through advance_clock, so the timer checks do not
  // depend on real time.
  use_manual_clock(true);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"TimerWindow";
  ATOM atom = RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, MAKEINTATOM(atom), u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // With a window, SetTimer returns the id it was given, 7.
  EXPECT_EQ(SetTimer(w, 7, 66, nullptr), 7u);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  advance_clock(65);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // 65 ms is one short of the 66 ms period. After 65 + 198 = 263 ms, three or more periods are
  // due, yet only one WM_TIMER is queued.
  advance_clock(66 * 3);  // three periods: one WM_TIMER
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(msg.hwnd, w);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // A blocked GetMessageW wakes when the clock reaches the next period.
  std::thread clock([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    advance_clock(66);
  });
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  clock.join();
  // A second KillTimer fails. Once the timer is killed, even 1000 ms brings no message.
  EXPECT_TRUE(KillTimer(w, 7));
  EXPECT_FALSE(KillTimer(w, 7));
  advance_clock(1000);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_TRUE(UnregisterClassW(MAKEINTATOM(atom), nullptr));
}

// A window of this thread with a window procedure that records what it receives.
struct Recorder {
  static inline std::vector<UINT>* seen = nullptr;
  // Records every message except WM_NCCREATE and WM_CREATE into *seen when seen is set, then
  // passes all of them on to DefWindowProcW.
  static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (seen != nullptr && m != WM_NCCREATE && m != WM_CREATE)
      seen->push_back(m);
    return DefWindowProcW(h, m, w, l);
  }
};

// Registers the Recorder class and creates a visible popup over r. The atom goes back through the
// out parameter so the caller can unregister the class.
HWND own_window(DWORD ex_style, RECT r, ATOM* atom) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Recorder::proc;
  wc.lpszClassName = u"Recorder";
  *atom = RegisterClassExW(&wc);
  return CreateWindowExW(ex_style, MAKEINTATOM(*atom), u"", WS_POPUP | WS_VISIBLE, r.left, r.top,
                         r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
}

// Removes every message queued for this thread and returns them in order.
std::vector<MSG> drain() {
  std::vector<MSG> out;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    out.push_back(msg);
  return out;
}

TEST_F(Model, MouseGoesToTheWindowUnderTheCursorSkippingClickThroughAndToTheCapture) {
  ATOM atom = 0;
  HWND w = own_window(WS_EX_LAYERED | WS_EX_TOPMOST, {0, 0, 100, 100}, &atom);
  // Not yet presented: a layered window without content lets the mouse through.
  HWND below = add_window(spec(u"below", {0, 0, 100, 100}));
  // The layered window is topmost, but until it is presented the hit test falls through to below.
  EXPECT_EQ(window_at({10, 10}), below);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 100, 100);
  // Alpha 0x01, the smallest non-zero value, is enough to catch the mouse.
  std::vector<std::uint32_t> px(100 * 100, 0x01010101);
  px[0] = 0;  // one fully transparent pixel
  BITMAPINFO bi{};
  bi.bmiHeader = {40, 100, -100, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  SetDIBits(screen, bmp, 0, 100, px.data(), &bi, DIB_RGB_COLORS);
  HGDIOBJ old = SelectObject(mem, bmp);
  SIZE size{100, 100};
  POINT src{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(w, nullptr, nullptr, &size, mem, &src, 0, &blend, ULW_ALPHA));
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(window_at({10, 10}), w);
  EXPECT_EQ(window_at({0, 0}), below);  // alpha 0 lets the mouse through
  // A click yields a move, a down and an up. lParam holds client x in the low word and y in the
  // high word; w sits at the origin, so these equal the screen point.
  mouse_click(Button::Left, {10, 20});
  auto msgs = drain();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].message, static_cast<UINT>(WM_MOUSEMOVE));
  EXPECT_EQ(msgs[1].message, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(msgs[1].hwnd, w);
  EXPECT_EQ(static_cast<short>(LOWORD(msgs[1].lParam)), 10);
  EXPECT_EQ(static_cast<short>(HIWORD(msgs[1].lParam)), 20);
  EXPECT_EQ(msgs[2].message, static_cast<UINT>(WM_LBUTTONUP));
  // Click-through: WS_EX_TRANSPARENT and disabled.
  SetWindowLongW(w, GWL_EXSTYLE, WS_EX_LAYERED | WS_EX_TRANSPARENT);
  EnableWindow(w, FALSE);
  EXPECT_EQ(window_at({10, 10}), below);
  mouse_click(Button::Left, {10, 20});
  EXPECT_TRUE(drain().empty());
  // The capture takes the mouse wherever it is, in client coordinates of the capturing window.
  SetWindowLongW(w, GWL_EXSTYLE, WS_EX_LAYERED);
  EnableWindow(w, TRUE);
  // While w holds the capture, the move at (-5, 300) outside it still reaches w. The short casts
  // keep the negative x.
  SetCapture(w);
  mouse_move({-5, 300});
  msgs = drain();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(static_cast<short>(LOWORD(msgs[0].lParam)), -5);
  EXPECT_EQ(static_cast<short>(HIWORD(msgs[0].lParam)), 300);
  EXPECT_TRUE(ReleaseCapture());
  // Keys go to the focus window.
  SetFocus(w);
  // The key press yields two messages, and the first is WM_KEYDOWN carrying the virtual key.
  key_press(VK_ESCAPE);
  msgs = drain();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(msgs[0].wParam, static_cast<WPARAM>(VK_ESCAPE));
  DestroyWindow(w);
  UnregisterClassW(MAKEINTATOM(atom), nullptr);
}

// The class reserves 16 extra bytes. Index 8 is still accepted, while 9 fails with
// ERROR_INVALID_INDEX.
TEST_F(Model, SetWindowLongKeepsTheLastErrorOnSuccessAndChecksExtraBytes) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.cbWndExtra = 16;
  wc.lpszClassName = u"Extra";
  ATOM atom = RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, MAKEINTATOM(atom), u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                           nullptr, nullptr);
  // A successful set returns the old value 0 and leaves the prior last error 1234 untouched.
  SetLastError(1234);
  EXPECT_EQ(SetWindowLongPtrW(w, 0, 42), 0);  // the old value was 0
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_EQ(GetWindowLongPtrW(w, 0), 42);
  EXPECT_EQ(SetWindowLongPtrW(w, 8, 7), 0);
  EXPECT_EQ(SetWindowLongPtrW(w, 9, 7), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  // Registering the same class again fails. Unregistering fails while a window of the class
  // exists; after the destroy (a second destroy fails), it succeeds.
  EXPECT_FALSE(RegisterClassExW(&wc));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  EXPECT_FALSE(UnregisterClassW(MAKEINTATOM(atom), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(DestroyWindow(w));
  EXPECT_TRUE(UnregisterClassW(MAKEINTATOM(atom), nullptr));
}

TEST_F(Model, HookRunsBetweenCallsAndCanMoveAWindow) {
  HWND w = add_window(spec(u"w", {0, 0, 10, 10}));
  int bitblts = 0;
  // The hook gets the name of each API call. On the first BitBlt it moves w, so the rectangle read
  // after capture differs from the one read before, and capture makes exactly one BitBlt.
  set_call_hook([&](std::string_view function) {
    if (function == "BitBlt" && ++bitblts == 1)
      move_window(w, RECT{50, 50, 60, 60});
  });
  RECT before{};
  GetWindowRect(w, &before);
  capture({0, 0, 10, 10}, SRCCOPY);
  RECT after{};
  GetWindowRect(w, &after);
  EXPECT_EQ(before.left, 0);
  EXPECT_EQ(after.left, 50);
  EXPECT_EQ(bitblts, 1);
}

TEST_F(Model, SentMessagesWaitForTheAnswerOrTheTimeLimit) {
  HWND w = add_window(spec(u"w", {0, 0, 10, 10}));
  HICON icon = LoadIconW(nullptr, IDI_WINLOGO);
  // Icons set on a model window are returned for WM_GETICON.
  set_window_icons(w, icon, nullptr);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_BIG, 0)), icon);
  set_hung(w, true);
  DWORD_PTR result = 0;
  // A hung window makes SMTO_ABORTIFHUNG fail with ERROR_TIMEOUT, and a 20 ms limit fails as well.
  // Plain SendMessageW instead blocks until the thread below clears the hung state.
  EXPECT_EQ(SendMessageTimeoutW(w, WM_GETICON, ICON_BIG, 0, SMTO_ABORTIFHUNG, 1000, &result), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(SendMessageTimeoutW(w, WM_GETICON, ICON_BIG, 0, SMTO_NORMAL, 20, &result), 0);
  std::thread unhang([w] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    set_hung(w, false);
  });
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_BIG, 0)), icon);
  unhang.join();
  // A window of another thread of this process answers through that thread's queue.
  std::atomic<HWND> other{nullptr};
  std::atomic<bool> stop{false};
  // The owner thread creates its own window, sets the icon, publishes the handle and then pumps
  // until stop. A message sent from here is answered only by that pumping.
  std::thread owner([&] {
    ATOM atom = 0;
    HWND h = own_window(0, {0, 0, 5, 5}, &atom);
    SendMessageW(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    other = h;
    MSG msg;
    while (!stop) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DestroyWindow(h);
  });
  // The handle is published after WM_SETICON, so once it is non-null the icon is in place.
  while (other == nullptr)
    std::this_thread::yield();
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(other, WM_GETICON, ICON_BIG, 0)), icon);
  stop = true;
  owner.join();
}

// A window procedure that answers WM_GETTEXT with its own text and counts the questions.
std::atomic<int> g_text_questions{0};
LRESULT CALLBACK answering_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Copies at most wp - 1 characters of "answered" plus a terminator and returns the count. A
  // zero-size buffer goes to DefWindowProcW.
  if (msg == WM_GETTEXT && wp > 0) {
    ++g_text_questions;
    const std::u16string answer = u"answered";
    const auto n = std::min<std::size_t>(answer.size(), wp - 1);
    std::copy_n(answer.data(), n, reinterpret_cast<LPWSTR>(lp));
    reinterpret_cast<LPWSTR>(lp)[n] = 0;
    return static_cast<LRESULT>(n);
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST_F(Model, TheTextOfThisProcessesWindowsIsAskedForWithASentMessage) {
  g_text_questions = 0;
  std::atomic<HWND> own{nullptr};
  std::atomic<bool> pumping{false};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = answering_proc;
    wc.lpszClassName = u"Answering";
    const ATOM atom = RegisterClassExW(&wc);
    // The stored title "stored" differs from the procedure's answer, so each read shows which
    // source it used.
    const HWND h = CreateWindowExW(0, MAKEINTATOM(atom), u"stored", WS_POPUP | WS_VISIBLE, 0, 0, 10,
                                   10, nullptr, nullptr, nullptr, nullptr);
    // On its own thread the procedure is called directly.
    WCHAR buffer[32] = {};
    // On the owning thread, GetWindowTextW calls the procedure directly: 8 is the length of
    // "answered", and this is the first counted question.
    EXPECT_EQ(GetWindowTextW(h, buffer, 32), 8);
    EXPECT_EQ(std::u16string(buffer), u"answered");
    own = h;
    // Until pumping is set, the owner does not dispatch, so a sent WM_GETTEXT stays unanswered;
    // the check that the reader is still waiting relies on this.
    while (!pumping)  // not answering sent messages yet
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MSG msg;
    while (!stop) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DestroyWindow(h);
    UnregisterClassW(MAKEINTATOM(atom), nullptr);
  });
  while (own == nullptr)
    std::this_thread::yield();
  // The stored title is there at once without a message; GetWindowTextW waits for the owner.
  WCHAR stored[32] = {};
  // InternalGetWindowText returns the stored 6-character title without sending a message.
  EXPECT_EQ(InternalGetWindowText(own, stored, 32), 6);
  EXPECT_EQ(std::u16string(stored), u"stored");
  std::atomic<bool> answered{false};
  std::thread reader([&] {
    WCHAR buffer[4] = {};
    EXPECT_EQ(GetWindowTextW(own, buffer, 4), 3);  // cut to the buffer by the procedure
    EXPECT_EQ(std::u16string(buffer), u"ans");
    answered = true;
  });
  // After 50 ms the reader is still blocked and only the owner's own read has been counted.
  // Setting pumping lets the owner answer, which brings the count to 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(answered);
  EXPECT_EQ(g_text_questions, 1);
  pumping = true;
  reader.join();
  EXPECT_EQ(g_text_questions, 2);
  // Other processes' windows are read by the system itself.
  HWND other = add_window(spec(u"another application", {0, 0, 10, 10}));
  WCHAR buffer[32] = {};
  EXPECT_EQ(GetWindowTextW(other, buffer, 32), 19);
  EXPECT_EQ(g_text_questions, 2);
  // Stopping ends the owner's loop, which then destroys its window and unregisters its class.
  stop = true;
  owner.join();
}

}  // namespace
}  // namespace kestrano::win32::sim
