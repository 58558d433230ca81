// Win32 behaviour that the capture code relies on, checked the same way on the desktop model and on
// real windows (Wine in CI).
#include <gtest/gtest.h>

#include <vector>

#include "win32/api.h"
#include "win32/test_desktop.h"
#include "win32/text.h"

namespace kestrano::win32::testing {
namespace {

// The colours are opaque ARGB values with alpha 0xFF in the top byte, so a screen read of a pixel
// covered by one plain window compares exactly equal to that window's constant.
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFF0000FF;

// Each test gets a fresh TestDesktop from make_test_desktop. has_dwm and blends_layered_windows
// let a test accept either of the answers that are allowed to differ between desktops.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override { desktop = make_test_desktop(); }
  // Dropping the desktop after each test, before the next SetUp makes a new one, keeps tests from
  // sharing one desktop.
  void TearDown() override { desktop.reset(); }

  // Windows given the same thread number report one thread id and those given different numbers
  // report different ones, as TitlesClassesThreadsAndRectangles checks with numbers 1, 1 and 2.
  HWND add(RECT rect, std::uint32_t color, std::string title = "window", int thread = 0) {
    TestWindowSpec spec;
    spec.rect = rect;
    spec.color = color;
    spec.title = std::move(title);
    spec.thread = thread;
    return desktop->add_window(spec);
  }
  // Reads a single screen pixel by capturing the 1x1 rectangle whose top-left is (x, y); that
  // capture holds only position (0, 0).
  std::uint32_t pixel(int x, int y) {
    return desktop->read_screen(RECT{x, y, x + 1, y + 1}).at(0, 0);
  }

  std::unique_ptr<TestDesktop> desktop;
};

// The newest window enumerates first, so a, b, c added in that order give c, b, a. raise_window(a)
// puts a on top; place_below(c, b) puts c directly under b, giving a, b, c. Closing b removes it
// from the list and makes its handle invalid.
TEST_F(Desktop, EnumerationGivesZOrderTopmostFirst) {
  HWND a = add({0, 0, 50, 50}, kRed, "a");
  HWND b = add({10, 10, 60, 60}, kGreen, "b");
  HWND c = add({20, 20, 70, 70}, kBlue, "c");
  EXPECT_EQ(desktop->own_windows_in_z_order(), (std::vector<HWND>{c, b, a}));
  desktop->raise_window(a);
  EXPECT_EQ(desktop->own_windows_in_z_order(), (std::vector<HWND>{a, c, b}));
  desktop->place_below(c, b);
  EXPECT_EQ(desktop->own_windows_in_z_order(), (std::vector<HWND>{a, b, c}));
  desktop->close_window(b);
  EXPECT_EQ(desktop->own_windows_in_z_order(), (std::vector<HWND>{a, c}));
  EXPECT_FALSE(IsWindow(b));
}

// The windows overlap on x 150..200. Point 120 lies only in a; point 170 lies in the overlap, so
// it shows the later green window until a is raised. settle() comes before every read so the
// screen reflects the preceding change.
TEST_F(Desktop, ScreenShowsTheUppermostWindow) {
  HWND a = add({100, 100, 200, 200}, kRed);
  add({150, 100, 250, 200}, kGreen);
  desktop->settle();
  EXPECT_EQ(pixel(120, 150), kRed);
  EXPECT_EQ(pixel(170, 150), kGreen);
  desktop->raise_window(a);
  desktop->settle();
  EXPECT_EQ(pixel(170, 150), kRed);
  desktop->move_window(a, RECT{300, 100, 400, 200});
  desktop->settle();
  EXPECT_EQ(pixel(170, 150), kGreen);
  EXPECT_EQ(pixel(350, 150), kRed);
  // After the move, a is alone at 350. Minimizing it must remove its red there, and IsIconic must
  // report the minimized state.
  desktop->set_minimized(a, true);
  desktop->settle();
  EXPECT_TRUE(IsIconic(a));
  EXPECT_NE(pixel(350, 150), kRed);
}

TEST_F(Desktop, TitlesClassesThreadsAndRectangles) {
  // 300 characters is more than the 256-slot buffer below holds, so the read has to cut the title.
  std::string long_title(300, 'x');
  HWND a = add({5, 6, 105, 206}, kRed, "first", 1);
  HWND b = add({0, 0, 10, 10}, kRed, "second", 1);
  HWND c = add({0, 0, 10, 10}, kRed, "third", 2);
  desktop->set_title(a, long_title);
  // The length query reports the full 300 even though any read into this buffer is shorter.
  ASSERT_EQ(GetWindowTextLengthW(a), 300);
  WCHAR buffer[256] = {};
  // The count excludes the terminator: 255 characters plus the NUL at index 255 fill the 256
  // slots.
  EXPECT_EQ(GetWindowTextW(a, buffer, 256), 255);  // cut to the buffer, NUL-terminated
  EXPECT_EQ(buffer[255], 0);
  WCHAR cls[256] = {};
  ASSERT_GT(GetClassNameW(a, cls, 256), 0);
  // The second GetClassNameW call supplies the length that from_wide needs. Windows added through
  // the desktop report the class KestranoTestWindow.
  EXPECT_EQ(from_wide(cls, static_cast<std::size_t>(GetClassNameW(a, cls, 256))),
            "KestranoTestWindow");
  // a and b were added with thread 1 and c with thread 2, so only a and b share a thread id, while
  // all three report the same process id.
  DWORD pa = 0, pb = 0, pc = 0;
  DWORD ta = GetWindowThreadProcessId(a, &pa);
  DWORD tb = GetWindowThreadProcessId(b, &pb);
  DWORD tc = GetWindowThreadProcessId(c, &pc);
  EXPECT_EQ(ta, tb);
  EXPECT_NE(ta, tc);
  EXPECT_EQ(pa, pb);
  EXPECT_EQ(pa != pc, false);  // one logical process
  RECT r{};
  ASSERT_TRUE(GetWindowRect(a, &r));
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, 6);
  EXPECT_EQ(r.right, 105);
  EXPECT_EQ(r.bottom, 206);
  // Empty titles answer 0 without an error; a closed window answers 0 with one.
  desktop->set_title(b, "");
  // Clearing the last error first means the 0 read afterwards shows that an empty title sets no
  // error, rather than reflecting a leftover value.
  SetLastError(0);
  EXPECT_EQ(GetWindowTextW(b, buffer, 256), 0);
  EXPECT_EQ(GetLastError(), 0u);
  // Once b is closed, the length is 0 again, but now the last error is non-zero; this tells a dead
  // handle apart from an empty title.
  desktop->close_window(b);
  EXPECT_EQ(GetWindowTextLengthW(b), 0);
  EXPECT_NE(GetLastError(), 0u);
}

TEST_F(Desktop, DwmAnswersOrNotImplemented) {
  HWND a = add({0, 0, 10, 10}, kRed);
  // The non-zero start value makes sure a successful call really writes the 0 that means "not
  // cloaked".
  DWORD cloaked = 5;
  HRESULT hr = DwmGetWindowAttribute(a, DWMWA_CLOAKED, &cloaked, sizeof cloaked);
  if (desktop->has_dwm()) {
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(cloaked, 0u);
  } else {
    EXPECT_TRUE(FAILED(hr));
  }
}

// An own layered window presented with per-pixel alpha over a blue window.
TEST_F(Desktop, LayeredWindowInScreenCaptures) {
  // This opaque blue window lies under the whole 100x100 area of the layered window.
  add({0, 0, 100, 100}, kBlue);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = KESTRANO_W("KestranoLayeredProbe");
  ATOM atom = RegisterClassExW(&wc);
  ASSERT_NE(atom, 0);
  // WS_EX_TOPMOST keeps the layer above the blue window. WS_EX_LAYERED lets UpdateLayeredWindow
  // present its content.
  HWND layer = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW, MAKEINTATOM(atom),
                               KESTRANO_W("layer"), WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                               nullptr, wc.hInstance, nullptr);
  ASSERT_NE(layer, nullptr);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 100, 100);
  std::vector<std::uint32_t> px(100 * 100, 0x80800000);  // red at half alpha, premultiplied
  BITMAPINFO bi = top_down_dib(100, 100);
  // SetDIBits returns the number of scan lines copied, so 100 means the whole bitmap was filled.
  ASSERT_EQ(SetDIBits(screen, bmp, 0, 100, px.data(), &bi, DIB_RGB_COLORS), 100);
  HGDIOBJ old = SelectObject(mem, bmp);
  SIZE size{100, 100};
  POINT origin{0, 0};
  // With AC_SRC_ALPHA and a constant alpha of 255, only the per-pixel alpha weights the blend, so
  // the bitmap must hold premultiplied values.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  EXPECT_TRUE(
      UpdateLayeredWindow(layer, nullptr, nullptr, &size, mem, &origin, 0, &blend, ULW_ALPHA));
  // The old bitmap goes back into the DC before DeleteObject, because a bitmap that is still
  // selected cannot be deleted.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  desktop->settle();
  std::uint32_t seen = pixel(50, 50);
  if (desktop->blends_layered_windows()) {
    // Premultiplied over: result = src + dst*(255-0x80)/255. Red is 0x80 + 0, and blue is 0 +
    // 0xFF*127/255 = 0x7F, giving an opaque 0xFF80007F.
    EXPECT_EQ(seen, 0xFF80007Fu);
  } else {
    // Wine: the capture shows the layered window's premultiplied pixels as they are, unblended.
    EXPECT_EQ(seen, 0xFF800000u);
  }
  // The window is destroyed before its class is unregistered, because a class that still has
  // windows cannot be unregistered.
  EXPECT_TRUE(DestroyWindow(layer));
  EXPECT_TRUE(UnregisterClassW(MAKEINTATOM(atom), wc.hInstance));
}

// What DrawIconEx gives for the two kinds of icons that the share list draws.
TEST_F(Desktop, IconsDrawnIntoACompatibleBitmap) {
  // Draws the icon at 4x4 into a screen-compatible bitmap and reads it back as 16 top-down 32-bit
  // pixels in row-major order. Index 0 is therefore the top-left pixel and index 5 is (1, 1).
  auto draw = [](HICON icon, UINT flags) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 4, 4);
    HGDIOBJ old = SelectObject(mem, bmp);
    EXPECT_TRUE(DrawIconEx(mem, 0, 0, icon, 4, 4, 0, nullptr, flags));
    std::vector<std::uint32_t> px(16);
    BITMAPINFO bi = top_down_dib(4, 4);
    EXPECT_EQ(GetDIBits(mem, bmp, 0, 4, px.data(), &bi, DIB_RGB_COLORS), 4);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return px;
  };
  // The mask marks only index 0 as transparent, matching the colour pixel set to 0 just below.
  std::vector<bool> mask(16, false);
  mask[0] = true;  // the top-left pixel is transparent
  Pixels alpha{4, 4, std::vector<std::uint32_t>(16, 0xFF00FF00)};
  alpha.argb[0] = 0;
  HICON with_alpha = make_test_icon(alpha, mask);
  ASSERT_NE(with_alpha, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(with_alpha, &info));
  EXPECT_TRUE(info.fIcon);
  // An icon's hotspot is its centre: 4 / 2 = 2 on both axes.
  EXPECT_EQ(info.xHotspot, 2u);
  EXPECT_EQ(info.yHotspot, 2u);
  // GetIconInfo hands out bitmaps that the caller deletes.
  EXPECT_TRUE(DeleteObject(info.hbmMask));
  EXPECT_TRUE(DeleteObject(info.hbmColor));
  // With a real alpha channel, the opaque pixel at (1, 1) keeps its green with alpha 0xFF, while
  // the transparent top-left pixel comes out with alpha 0.
  auto px = draw(with_alpha, DI_NORMAL);
  EXPECT_EQ(px[5], 0xFF00FF00u);
  EXPECT_EQ(px[0] >> 24, 0u);

  // Every top byte is 0 here, so transparency has to come from the mask. The drawn pixels then all
  // carry alpha 0, and only their low 24 bits hold colour.
  Pixels plain{4, 4, std::vector<std::uint32_t>(16, 0x0000FF00)};  // no alpha channel
  plain.argb[0] = 0;
  HICON without_alpha = make_test_icon(plain, mask);
  auto color = draw(without_alpha, DI_NORMAL);
  for (auto p : color)
    EXPECT_EQ(p >> 24, 0u);
  EXPECT_EQ(color[5] & 0xFFFFFF, 0x00FF00u);
  // DI_MASK draws only the AND mask: the transparent pixel comes out white (non-zero low byte) and
  // the opaque one black.
  auto mask_px = draw(without_alpha, DI_MASK);
  EXPECT_NE(mask_px[0] & 0xFF, 0u);  // transparent: white in the mask
  EXPECT_EQ(mask_px[5] & 0xFF, 0u);
  EXPECT_TRUE(DestroyIcon(with_alpha));
  EXPECT_TRUE(DestroyIcon(without_alpha));
}

}  // namespace
}  // namespace kestrano::win32::testing
