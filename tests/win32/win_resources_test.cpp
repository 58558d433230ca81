// The Win32 resource wrappers, against the desktop model on Linux and the real Win32 API under
// Wine. Cases that need to make the system fail use the model's failure injection.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/fatal.h"
#include "base/log.h"
#include "win32/gdi.h"
#include "win32/win_region.h"
#include "win32/window.h"
#include "win32/api.h"
#include "win32/text.h"
#ifndef _WIN32
#include "win32/sim/desktop.h"
#endif

namespace kestrano::win32 {
namespace {

using ::testing::ExitedWithCode;

// Before each test on non-Windows builds, the fixture resets the model so that object counts and
// injected failures start fresh; on Windows it has nothing to reset.
class Win32Resources : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    sim::reset();
#endif
  }
};

// A failed rects() is recorded as a test failure and yields an empty list, so the caller's size
// checks fail instead of reading a missing value.
std::vector<RECT> rects_of(const WinRegion& region) {
  auto rects = region.rects();
  EXPECT_TRUE(rects.has_value());
  return rects.value_or(std::vector<RECT>{});
}

// RECTs are compared field by field, since the struct has no equality operator.
bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(Win32ErrorText, DisplayDebugAndFatalForms) {
  Win32Error error{6};
  EXPECT_EQ(error.display(), "Win32 error code: 6");
  EXPECT_EQ(error.debug(), "Win32Error { code: 6 }");
  EXPECT_EQ(Win32Error::kDescription, "An error occurred in win32 call");
  // The death-test message is a regular expression, which is why the braces of the debug form are
  // escaped.
  EXPECT_EXIT(fatal_win32("Unable to release DC", error), ExitedWithCode(base::kFatalExitCode),
              "Unable to release DC: Win32Error \\{ code: 6 \\}");
}

TEST_F(Win32Resources, RegionsOfRectanglesAndTheirCombination) {
  auto a = WinRegion::from_rect(RECT{0, 0, 10, 10});
  auto b = WinRegion::from_rect(RECT{5, 5, 15, 15});
  ASSERT_TRUE(a && b);
  auto u = WinRegion::combine(*a, *b, RGN_OR);
  ASSERT_TRUE(u);
  // GDI's band order: top to bottom, left to right.
  auto rects = rects_of(*u);
  // Three bands: rows 0 to 5 hold only a, rows 5 to 10 hold the merged span 0 to 15, and rows 10
  // to 15 hold only b.
  const RECT want[] = {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}};
  ASSERT_EQ(rects.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(same(rects[i], want[i])) << i;
  EXPECT_TRUE(same(u->bounding_box(), RECT{0, 0, 15, 15}));
  // The inputs are unchanged and still owned by their holders.
  ASSERT_EQ(rects_of(*a).size(), 1u);
  EXPECT_TRUE(same(rects_of(*a)[0], RECT{0, 0, 10, 10}));
  EXPECT_TRUE(same(rects_of(*b)[0], RECT{5, 5, 15, 15}));
  // Subtracting b from a leaves an L shape of two bands, {0,0,10,5} and {0,5,5,10}, whose box is
  // still a's 0 to 10 square.
  auto d = WinRegion::combine(*a, *b, RGN_DIFF);
  ASSERT_TRUE(d);
  EXPECT_EQ(rects_of(*d).size(), 2u);
  EXPECT_TRUE(same(d->bounding_box(), RECT{0, 0, 10, 10}));
}

TEST_F(Win32Resources, EmptyRegionHasZeroBoxAndNoRectangles) {
  auto e = WinRegion::empty();
  ASSERT_TRUE(e);
  EXPECT_TRUE(same(e->bounding_box(), RECT{0, 0, 0, 0}));
  EXPECT_TRUE(rects_of(*e).empty());
  auto pair = new_region_pair();
  ASSERT_TRUE(pair);
  // The two regions of a pair must be distinct objects, not one handle shared twice.
  EXPECT_NE(pair->first.handle(), pair->second.handle());
  EXPECT_TRUE(rects_of(pair->first).empty());
  EXPECT_TRUE(rects_of(pair->second).empty());
}

// Each block frees the resource behind its wrapper's back, so the wrapper's own release fails when
// it drops, and the process ends with the fatal code and the matching message.
TEST_F(Win32Resources, ReleasingAHandleTwiceEndsTheProcess) {
  EXPECT_EXIT(
      {
        auto r = WinRegion::empty();
        DeleteObject(r->handle());
      },
      ExitedWithCode(base::kFatalExitCode), "Unable to delete WinRegion object: Win32Error");
  EXPECT_EXIT(
      {
        HDC screen = GetDC(nullptr);
        auto bmp = WinBitmap::create_compatible(screen, 4, 4);
        DeleteObject(bmp->handle());
        ReleaseDC(nullptr, screen);
      },
      ExitedWithCode(base::kFatalExitCode), "Unable to delete WinBitmap object: Win32Error");
  EXPECT_EXIT(
      {
        auto dc = WindowDc::get(nullptr);
        ReleaseDC(nullptr, dc->dc());
      },
      ExitedWithCode(base::kFatalExitCode), "Unable to release DC: Win32Error");
  EXPECT_EXIT(
      {
        auto dc = MemoryDc::create_compatible(nullptr);
        DeleteDC(dc->dc());
      },
      ExitedWithCode(base::kFatalExitCode), "Unable to delete DC: Win32Error");
  // Here the DC is deleted first, so selecting the stock brush back fails inside
  // restore_selected_object before the wrapper drops.
  EXPECT_EXIT(
      {
        auto dc = MemoryDc::create_compatible(nullptr);
        HDC raw = dc->dc();
        DeleteDC(raw);
        restore_selected_object(raw, GetStockObject(WHITE_BRUSH));
      },
      ExitedWithCode(base::kFatalExitCode), "Bug: can't select object back: Win32Error");
}

TEST_F(Win32Resources, BitmapTakesPixelsAndRestoresTheSelection) {
  auto screen = WindowDc::get(nullptr);
  ASSERT_TRUE(screen);
  auto bmp = WinBitmap::create_compatible(screen->dc(), 3, 2);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->width(), 3);
  EXPECT_EQ(bmp->height(), 2);
  std::vector<std::uint32_t> pixels{0xFF010203, 0xFF040506, 0xFF070809,
                                    0xFF0A0B0C, 0xFF0D0E0F, 0xFF101112};
  auto lines = bmp->set_bits(screen->dc(), pixels);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, 2);
  auto mem = MemoryDc::create_compatible(screen->dc());
  ASSERT_TRUE(mem);
  HGDIOBJ previous = SelectObject(mem->dc(), bmp->handle());
  ASSERT_NE(previous, nullptr);
  BITMAPINFO info{};
  // The fields in order are size 40, width 3, height -2 for top-down rows, 1 plane, 32 bits and
  // BI_RGB, with the rest zero: the same header that top_down_dib builds.
  info.bmiHeader = {40, 3, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint32_t> back(6);
  ASSERT_EQ(GetDIBits(mem->dc(), bmp->handle(), 0, 2, back.data(), &info, DIB_RGB_COLORS), 2);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(back[i] & 0xFFFFFF, pixels[i] & 0xFFFFFF) << i;
  // The original bitmap goes back into mem before the wrappers drop, which is the restore the test
  // name refers to.
  restore_selected_object(mem->dc(), previous);
}

// A null source DC and an unknown display name both come back as empty results rather than ending
// the process.
TEST_F(Win32Resources, CreationFailuresAreReturnedNotFatal) {
  auto bmp = WinBitmap::create_compatible(nullptr, 4, 4);
  EXPECT_FALSE(bmp.has_value());
  auto dc = MemoryDc::create_for_display(KESTRANO_W("\\\\.\\NOSUCHDISPLAY"));
  EXPECT_FALSE(dc.has_value());
}

// Window class, window and timer: the drop order of a window is destroy, class share, user data.
struct DropProbe {
  HWND hwnd = nullptr;
  ATOM atom = 0;
  bool* window_gone = nullptr;
  bool* class_gone = nullptr;
  // This runs when the window drops its user data. If IsWindow is false, the window was already
  // destroyed. If UnregisterClassW fails, the class was already unregistered when the window
  // released its last share.
  ~DropProbe() {
    *window_gone = !IsWindow(hwnd);
    *class_gone = !UnregisterClassW(MAKEINTATOM(atom), GetModuleHandleW(nullptr));
  }
};

LRESULT CALLBACK plain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

std::shared_ptr<WindowClass> register_class(const WCHAR* name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = plain_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  ATOM atom = RegisterClassExW(&wc);
  EXPECT_NE(atom, 0);
  // The class is wrapped in a shared_ptr so that each window can hold its own share of it.
  return std::make_shared<WindowClass>(wc.hInstance, atom);
}

HWND create_window(const WindowClass& cls) {
  // The window is a 10 x 10 popup tool window with no WS_VISIBLE, so it never shows on the screen.
  return CreateWindowExW(WS_EX_TOOLWINDOW, MAKEINTATOM(cls.atom()), nullptr, WS_POPUP, 0, 0, 10, 10,
                         nullptr, nullptr, cls.instance(), nullptr);
}

TEST_F(Win32Resources, WindowDropsDestroyThenClassThenUserData) {
  bool window_gone = false, class_gone = false;
  {
    auto cls = register_class(KESTRANO_W("KestranoDropOrder"));
    HWND hwnd = create_window(*cls);
    ASSERT_NE(hwnd, nullptr);
    auto probe = std::make_unique<DropProbe>();
    probe->hwnd = hwnd;
    probe->atom = cls->atom();
    probe->window_gone = &window_gone;
    probe->class_gone = &class_gone;
    Win32Window window(cls, hwnd, std::move(probe));
    // After this reset, the window is the only holder of the class, so dropping it must unregister
    // the class, and the probe checks that this happened before the user data went.
    cls.reset();  // the window holds the last share
    EXPECT_EQ(window.user_data<DropProbe>()->hwnd, hwnd);
  }
  EXPECT_TRUE(window_gone);
  EXPECT_TRUE(class_gone);
}

// The bare window outlives the class's last share, so unregistering fails and the process ends.
TEST_F(Win32Resources, ClassWithAWindowLeftCannotBeUnregistered) {
  EXPECT_EXIT(
      {
        auto cls = register_class(KESTRANO_W("KestranoBusyClass"));
        create_window(*cls);
        cls.reset();
      },
      ExitedWithCode(base::kFatalExitCode),
      "Can't unregister window class, memory corruption\\?: Win32Error");
}

TEST_F(Win32Resources, TimerDropKillsTheTimerAndLogs) {
  auto cls = register_class(KESTRANO_W("KestranoTimerClass"));
  HWND hwnd = create_window(*cls);
  Win32Window window(cls, hwnd);
  // The drop is logged under the target its owner gave.
  for (std::string target : {"kestrano_lib::client::os::win32::timer", "some::other::owner"}) {
    base::ScopedLogCapture logs;
    // Timer id 5 at 66 ms; SetTimer with a window returns nonzero on success.
    UINT_PTR id = SetTimer(hwnd, 5, 66, nullptr);
    ASSERT_NE(id, 0u);
    { Win32Timer timer(id, hwnd, target); }
    // KillTimer failing here shows that dropping the Win32Timer already killed the timer.
    EXPECT_FALSE(KillTimer(hwnd, 5));  // already gone
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].level, base::Level::Debug);
    EXPECT_EQ(logs.records()[0].message, "Win32 timer dropped");
    EXPECT_EQ(logs.records()[0].target, target);
  }
}

#ifndef _WIN32
namespace sim = win32::sim;

// CreateRectRgn is made to fail, so the pair comes back as that error, and a live region count of
// zero shows that no region was left behind.
TEST_F(Win32Resources, FailedSecondRegionOfAPairReleasesTheFirst) {
  sim::fail_next("CreateRectRgn", ERROR_NOT_ENOUGH_MEMORY, 1, 1);
  auto pair = new_region_pair();
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error(), Win32Error{ERROR_NOT_ENOUGH_MEMORY});
  EXPECT_EQ(sim::object_counts().regions, 0);
}

TEST_F(Win32Resources, FailedCombinationReportsItsErrorAndDeletesTheNewRegion) {
  auto a = WinRegion::from_rect(RECT{0, 0, 5, 5});
  auto b = WinRegion::from_rect(RECT{1, 1, 6, 6});
  sim::fail_next("CombineRgn", ERROR_INVALID_PARAMETER);
  auto c = WinRegion::combine(*a, *b, RGN_OR);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code, static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
  // Only a and b remain after the failure, so the region made for the result was deleted.
  EXPECT_EQ(sim::object_counts().regions, 2);
  sim::fail_next("GetRegionData", ERROR_INVALID_HANDLE, 1, 1);
  // A failing GetRegionData makes rects() return no value instead of a list.
  EXPECT_FALSE(a->rects().has_value());
}

// DestroyWindow from a thread that does not own the window fails with code 5, and the window's
// drop treats that failure as fatal.
TEST_F(Win32Resources, WindowDroppedOnAnotherThreadEndsTheProcess) {
  EXPECT_EXIT(
      {
        auto cls = register_class(KESTRANO_W("KestranoForeignDrop"));
        auto window = std::make_unique<Win32Window>(cls, create_window(*cls));
        std::thread([&] { window.reset(); }).join();
      },
      ExitedWithCode(base::kFatalExitCode),
      "Can't destroy window, memory corruption\\?: Win32Error \\{ code: 5 \\}");
}
#endif

}  // namespace
}  // namespace kestrano::win32
