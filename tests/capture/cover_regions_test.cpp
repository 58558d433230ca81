#include "capture/cover_regions.h"

#include <gtest/gtest.h>

#include "win32/sim/desktop.h"

namespace kestrano::capture {
namespace {

namespace sim = win32::sim;

// Which pixels a region holds, read through its rectangles.
struct Pixels {
  std::vector<RECT> rects;
  explicit Pixels(const win32::WinRegion& region) : rects(region.rects().value()) {}
  bool has(LONG x, LONG y) const {
    for (const RECT& r : rects) {
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
        return true;
    }
    return false;
  }
  long long area() const {
    long long total = 0;
    for (const RECT& r : rects)
      total += (long long)(r.right - r.left) * (r.bottom - r.top);
    return total;
  }
};

class CoverRegionsTest : public testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override { sim::reset(); }

  static HWND add(std::u16string title, RECT rect, std::u16string class_name = u"App",
                  DWORD process = 0, DWORD thread = 0, HWND owner = nullptr, DWORD style = 0,
                  DWORD ex_style = 0) {
    sim::WindowSpec spec;
    spec.class_name = std::move(class_name);
    spec.title = std::move(title);
    spec.rect = rect;
    spec.process = process;
    spec.thread = thread;
    spec.owner = owner;
    if (style != 0)
      spec.style = style;
    spec.ex_style = ex_style;
    return sim::add_window(spec);
  }

  static ApplicationFilter filter(const char* block, const char* allow) {
    return create_application_filter(block, allow).value();
  }
};

TEST_F(CoverRegionsTest, AllowedWindowsRespectTheStackingOrder) {
  struct Case {
    const char* name;
    base::Generation generation;
  } generations[] = {{"current", base::Generation::Current}, {"legacy", base::Generation::Legacy}};
  for (const auto& g : generations) {
    SCOPED_TRACE(g.name);
    sim::reset();
    add(u"Program Manager", {0, 0, 1920, 1080}, u"Progman");
    HWND lower = add(u"Editor", {0, 0, 400, 300});
    add(u"", {350, 0, 450, 100});  // untitled, between the two allowed windows
    add(u"Editor 2", {300, 200, 600, 500});
    add(u"Secret", {500, 450, 700, 600});  // blocked, above the second allowed window
    auto shown = allowed_windows_region(filter("Secret", ""), g.generation);
    ASSERT_TRUE(shown.has_value());
    const Pixels pixels(*shown);
    EXPECT_TRUE(pixels.has(10, 10));    // lower window
    EXPECT_FALSE(pixels.has(360, 50));  // the untitled window cuts out of the lower one
    EXPECT_TRUE(pixels.has(420, 250));  // upper window, also where it overlaps the lower one
    EXPECT_TRUE(pixels.has(350, 250));
    EXPECT_FALSE(pixels.has(550, 480));   // under the blocked window
    EXPECT_FALSE(pixels.has(1000, 900));  // the desktop adds nothing
    const long long expected =
        400 * 300 - 50 * 100 + 300 * 300 - 100 * 100 /*overlap*/ - 100 * 50 /*blocked part*/;
    EXPECT_EQ(pixels.area(), expected);
    (void)lower;
  }
}

TEST_F(CoverRegionsTest, TheTaskSwitcherStartsBothRegionsAfresh) {
  add(u"Editor", {0, 0, 400, 300});
  add(u"Task switching", {0, 0, 1920, 1080}, u"TaskListOverlayWnd");
  add(u"", {0, 0, 200, 200});  // above the task switcher: hides nothing below it
  const auto all = filter("", "");
  auto current = allowed_windows_region(all, base::Generation::Current);
  ASSERT_TRUE(current.has_value());
  EXPECT_TRUE(Pixels(*current).has(100, 100));
  EXPECT_EQ(Pixels(*current).area(), 400 * 300);
  auto legacy = allowed_windows_region(all, base::Generation::Legacy);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(Pixels(*legacy).area(), 0);
}

TEST_F(CoverRegionsTest, BelongingWindows) {
  const DWORD process = sim::new_process_id();
  const DWORD thread = sim::new_thread_id();
  const DWORD other_thread = sim::new_thread_id();
  struct Case {
    const char* name;
    bool special = false;
    bool popup = false;
    DWORD ex_style = 0;
    bool same_thread = false;
    bool owned = false;
    bool belongs = false;
  } cases[] = {
      {.name = "owned dialog", .owned = true, .belongs = true},
      {.name = "popup tool window of the thread",
       .popup = true,
       .ex_style = WS_EX_TOOLWINDOW,
       .same_thread = true,
       .belongs = true},
      {.name = "popup topmost window of the thread",
       .popup = true,
       .ex_style = WS_EX_TOPMOST,
       .same_thread = true,
       .belongs = true},
      {.name = "plain popup of the thread", .popup = true, .same_thread = true},
      {.name = "tool window without popup style",
       .ex_style = WS_EX_TOOLWINDOW,
       .same_thread = true},
      {.name = "popup tool window of another thread", .popup = true, .ex_style = WS_EX_TOOLWINDOW},
      {.name = "another thread of a special window's process", .special = true, .belongs = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::reset();
    HWND shared =
        add(u"Shared", {0, 0, 400, 400}, c.special ? u"PARTSWindowPart" : u"App", process, thread);
    HWND other =
        add(u"Other", {300, 300, 500, 500}, u"App", process, c.same_thread ? thread : other_thread,
            c.owned ? shared : nullptr,
            c.popup ? WS_POPUP | WS_VISIBLE : WS_OVERLAPPEDWINDOW | WS_VISIBLE, c.ex_style);
    const WindowCapturer capturer{shared, c.special};
    EXPECT_EQ(belongs_to_shared_window(other, capturer), c.belongs);
    auto shown = shared_window_region(capturer, base::Generation::Current);
    ASSERT_TRUE(shown.has_value());
    const Pixels pixels(*shown);
    EXPECT_TRUE(pixels.has(100, 100));
    EXPECT_EQ(pixels.has(350, 350), c.belongs);
    EXPECT_EQ(pixels.has(450, 450), c.belongs);
  }
}

TEST_F(CoverRegionsTest, ABelongingWindowBelowAnotherApplicationShowsOnlyItsUncoveredPart) {
  HWND shared = add(u"Shared", {0, 0, 400, 400});
  add(u"Dialog", {100, 100, 300, 300}, u"App", 0, 0, shared);
  add(u"Other application", {200, 0, 600, 200});
  auto shown = shared_window_region(WindowCapturer{shared, false}, base::Generation::Current);
  ASSERT_TRUE(shown.has_value());
  const Pixels pixels(*shown);
  EXPECT_TRUE(pixels.has(150, 150));   // dialog, uncovered
  EXPECT_FALSE(pixels.has(250, 150));  // dialog under the other application
  EXPECT_FALSE(pixels.has(250, 50));   // shared window under the other application
  EXPECT_TRUE(pixels.has(250, 350));
  EXPECT_EQ(pixels.area(), 400 * 400 - 200 * 200);
}

TEST_F(CoverRegionsTest, TheLegacySharedWalkEndsAtTheSharedWindow) {
  const DWORD process = sim::new_process_id();
  HWND below = add(u"Below", {0, 0, 800, 800}, u"App", process);
  HWND shared = add(u"Shared", {100, 100, 300, 300}, u"App", process);
  // An owned window below the shared one (moved there after creation).
  HWND owned = add(u"Owned", {500, 500, 600, 600}, u"App", 0, 0, shared);
  sim::place_below(owned, shared);
  for (bool special : {false, true}) {
    SCOPED_TRACE(special);
    const WindowCapturer capturer{shared, special};
    const Pixels current(shared_window_region(capturer, base::Generation::Current).value());
    const Pixels legacy(shared_window_region(capturer, base::Generation::Legacy).value());
    EXPECT_TRUE(current.has(550, 550));
    EXPECT_EQ(legacy.has(550, 550), special);
    EXPECT_EQ(current.has(50, 50), special);  // the other window of the process
    EXPECT_EQ(legacy.has(50, 50), special);
  }
  (void)below;
}

TEST_F(CoverRegionsTest, ShellWindowsNeverShow) {
  HWND desktop = add(u"Program Manager", {0, 0, 1920, 1080}, u"Progman");
  auto shown = shared_window_region(WindowCapturer{desktop, false}, base::Generation::Current);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(Pixels(*shown).area(), 0);
}

TEST_F(CoverRegionsTest, ErrorsAreReturnedAndNoRegionLeaks) {
  add(u"Editor", {0, 0, 400, 300});
  add(u"Editor 2", {100, 100, 500, 400});
  const auto all = filter("", "");
  const int regions = sim::object_counts().regions;
  for (base::Generation g : {base::Generation::Current, base::Generation::Legacy}) {
    sim::fail_next("CombineRgn", ERROR_NOT_ENOUGH_MEMORY);
    auto shown = allowed_windows_region(all, g);
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error().code, DWORD{ERROR_NOT_ENOUGH_MEMORY});
    EXPECT_EQ(sim::object_counts().regions, regions);
  }
  {
    auto shown = allowed_windows_region(all, base::Generation::Current);
    ASSERT_TRUE(shown.has_value());
  }
  EXPECT_EQ(sim::object_counts().regions, regions);
}

TEST_F(CoverRegionsTest, AddWindowToRegionLeavesTheAccumulatingRegionUnchangedOnError) {
  HWND hwnd = add(u"Editor", {0, 0, 100, 100});
  auto leave_out = win32::WinRegion::empty().value();
  auto accumulating = win32::WinRegion::from_rect(RECT{500, 500, 510, 510}).value();
  ASSERT_TRUE(add_window_to_region(hwnd, leave_out, accumulating).has_value());
  EXPECT_EQ(Pixels(accumulating).area(), 100 * 100 + 100);
  sim::close_window(hwnd);
  ASSERT_FALSE(add_window_to_region(hwnd, leave_out, accumulating).has_value());
  EXPECT_EQ(Pixels(accumulating).area(), 100 * 100 + 100);
}

}  // namespace
}  // namespace kestrano::capture
