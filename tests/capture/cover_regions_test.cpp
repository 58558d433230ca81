#include "capture/cover_regions.h"

#include <gtest/gtest.h>

#include "capture/window_list.h"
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

// Above the task switcher what the windows show is dropped, but what they cover stays hidden:
// the windows below do not claim it (current client); the legacy client shows nothing.
TEST_F(CoverRegionsTest, AboveTheTaskSwitcherWhatIsCoveredStaysHidden) {
  HWND editor = add(u"Editor", {0, 0, 400, 300});
  add(u"Task switching", {0, 0, 1920, 1080}, u"TaskListOverlayWnd");
  add(u"", {0, 0, 200, 200});            // untitled
  add(u"Secret", {300, 200, 500, 400});  // blocked
  add(u"Mail", {350, 0, 450, 50});       // allowed
  const auto block = filter("Secret", "");
  auto current = allowed_windows_region(block, base::Generation::Current);
  ASSERT_TRUE(current.has_value());
  const Pixels screen(*current);
  EXPECT_FALSE(screen.has(100, 100));
  EXPECT_FALSE(screen.has(350, 250));
  EXPECT_TRUE(screen.has(375, 25));   // the editor claims it below Mail
  EXPECT_FALSE(screen.has(425, 25));  // Mail's own part is not shown
  EXPECT_EQ(screen.area(), 400 * 300 - 200 * 200 - 100 * 100);
  auto shared =
      shared_window_region(WindowCapturer{editor, false}, block, base::Generation::Current);
  ASSERT_TRUE(shared.has_value());
  EXPECT_FALSE(Pixels(*shared).has(100, 100));
  EXPECT_FALSE(Pixels(*shared).has(350, 250));
  EXPECT_FALSE(Pixels(*shared).has(375, 25));  // Mail is another application's window
  EXPECT_EQ(Pixels(*shared).area(), 400 * 300 - 200 * 200 - 100 * 100 - 50 * 50);
  for (bool window_share : {false, true}) {
    auto legacy = window_share ? shared_window_region(WindowCapturer{editor, false}, block,
                                                      base::Generation::Legacy)
                               : allowed_windows_region(block, base::Generation::Legacy);
    ASSERT_TRUE(legacy.has_value());
    EXPECT_EQ(Pixels(*legacy).area(), 0);
  }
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
  // A belonging window shows unless the block list matches its title (or the filter is the
  // block-everything fallback); a title that only misses the allow list shows (the application's
  // "Save As"); an untitled one shows.
  const struct {
    const char* block;
    const char* allow;
    std::u16string title;
    bool shows;
    bool shared_shows = true;  // the fallback hides the shared window too
  } titles[] = {
      {"Secret*", "", u"Other", true},
      {"Secret*", "", u"", true},
      {"Secret*", "", u"Secret report", false},
      {"", "Shared", u"Save As", true},
      {"", "Shared", u"Secret report", true},
      {"", "Shared", u"", true},
      {"Secret*", "Shared", u"Save As", true},
      {"Secret*", "Shared", u"Secret report", false},
      {"*", "", u"Save As", false, false},
      {"*", "", u"", true, false},
  };
  for (const auto& c : cases) {
    for (const auto& t : titles) {
      const auto lists = filter(t.block, t.allow);
      for (base::Generation g : {base::Generation::Current, base::Generation::Legacy}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", block '" << t.block << "', allow '" << t.allow << "', title '"
                     << std::string(t.title.begin(), t.title.end())
                     << (g == base::Generation::Legacy ? "', legacy" : "'"));
        sim::reset();
        HWND shared = add(u"Shared", {0, 0, 400, 400}, c.special ? u"PARTSWindowPart" : u"App",
                          process, thread);
        HWND other =
            add(t.title, {300, 300, 500, 500}, u"App", process,
                c.same_thread ? thread : other_thread, c.owned ? shared : nullptr,
                c.popup ? WS_POPUP | WS_VISIBLE : WS_OVERLAPPEDWINDOW | WS_VISIBLE, c.ex_style);
        const WindowCapturer capturer{shared, c.special};
        EXPECT_EQ(belongs_to_shared_window(other, capturer), c.belongs);
        auto shown = shared_window_region(capturer, lists, g);
        ASSERT_TRUE(shown.has_value());
        const Pixels pixels(*shown);
        EXPECT_EQ(pixels.has(100, 100), t.shared_shows);
        EXPECT_EQ(pixels.has(350, 350), c.belongs && t.shows);
        EXPECT_EQ(pixels.has(450, 450), c.belongs && t.shows);
      }
    }
  }
}

// The walk passes over the windows of the skip list unless the filter blocks their title: then
// they are hidden like every blocked window. The client's own overlay windows never hide anything,
// whatever their title; a window of another process with the overlay's class does.
TEST_F(CoverRegionsTest, ABlockedWindowOfASkipListedClassIsHidden) {
  const struct {
    std::u16string class_name;
    bool own = false;
  } classes[] = {{u"IME"},
                 {u"MSCTFIME UI"},
                 {u"SysShadow"},
                 {u"Kestrano_OSD_Window"},
                 {u"Kestrano_OSD_Window", true}};
  const auto block = filter("Secret*,Kestrano Highlighter Window", "");
  for (const auto& c : classes) {
    for (base::Generation g : {base::Generation::Current, base::Generation::Legacy}) {
      SCOPED_TRACE(testing::Message()
                   << std::string(c.class_name.begin(), c.class_name.end())
                   << (c.own ? " (own)" : "") << (g == base::Generation::Legacy ? ", legacy" : ""));
      sim::reset();
      HWND editor = add(u"Editor", {0, 0, 400, 400});
      const std::u16string blocked_title =
          c.class_name == u"Kestrano_OSD_Window" ? u"Kestrano Highlighter Window" : u"Secret";
      HWND over = nullptr;
      if (c.own) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = reinterpret_cast<LPCWSTR>(c.class_name.c_str());
        ASSERT_NE(RegisterClassExW(&wc), 0);
        over =
            CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST,
                            reinterpret_cast<LPCWSTR>(c.class_name.c_str()),
                            reinterpret_cast<LPCWSTR>(blocked_title.c_str()), WS_POPUP | WS_VISIBLE,
                            0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(over, nullptr);
      } else {
        over = add(blocked_title, {0, 0, 200, 200}, c.class_name);
      }
      add(u"Default IME", {200, 200, 300, 300}, c.class_name);  // not blocked
      const bool hides = !c.own;
      // The legacy skip list lacks the input-method classes: there they are other applications'
      // windows.
      const std::string class_name(c.class_name.begin(), c.class_name.end());
      const bool passed_over = is_skipped_window_class(class_name, g);
      for (bool window_share : {false, true}) {
        auto shown = window_share ? shared_window_region(WindowCapturer{editor, false}, block, g)
                                  : allowed_windows_region(block, g);
        ASSERT_TRUE(shown.has_value());
        const Pixels pixels(*shown);
        EXPECT_EQ(pixels.has(100, 100), !hides) << (window_share ? "window share" : "screen");
        EXPECT_EQ(pixels.has(250, 250), passed_over || !window_share)
            << (window_share ? "window share" : "screen");
      }
      (void)over;
    }
  }
}

// Under an allow list alone a titled window of the skip list (an input-method window, a shadow)
// is passed over like the untitled ones: a miss of the allow list does not make it hide what lies
// below it. Block-listed, it hides (the test above).
TEST_F(CoverRegionsTest, UnderAnAllowListASkipListedWindowHidesNothing) {
  for (const std::u16string class_name : {u"IME", u"SysShadow"}) {
    for (base::Generation g : {base::Generation::Current, base::Generation::Legacy}) {
      const std::string name(class_name.begin(), class_name.end());
      if (!is_skipped_window_class(name, g))
        continue;  // the legacy skip list lacks "IME"
      SCOPED_TRACE(testing::Message() << name << (g == base::Generation::Legacy ? ", legacy" : ""));
      sim::reset();
      HWND editor = add(u"Editor", {0, 0, 400, 400});
      add(u"Default IME", {100, 100, 200, 200}, class_name);
      const auto allow = filter("", "Editor");
      for (bool window_share : {false, true}) {
        auto shown = window_share ? shared_window_region(WindowCapturer{editor, false}, allow, g)
                                  : allowed_windows_region(allow, g);
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(Pixels(*shown).area(), 400 * 400) << (window_share ? "window share" : "screen");
      }
    }
  }
}

TEST_F(CoverRegionsTest, ABelongingWindowBelowAnotherApplicationShowsOnlyItsUncoveredPart) {
  HWND shared = add(u"Shared", {0, 0, 400, 400});
  add(u"Dialog", {100, 100, 300, 300}, u"App", 0, 0, shared);
  add(u"Other application", {200, 0, 600, 200});
  auto shown = shared_window_region(WindowCapturer{shared, false}, filter("", ""),
                                    base::Generation::Current);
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
    const auto all = filter("", "");
    const Pixels current(shared_window_region(capturer, all, base::Generation::Current).value());
    const Pixels legacy(shared_window_region(capturer, all, base::Generation::Legacy).value());
    EXPECT_TRUE(current.has(550, 550));
    EXPECT_EQ(legacy.has(550, 550), special);
    EXPECT_EQ(current.has(50, 50), special);  // the other window of the process
    EXPECT_EQ(legacy.has(50, 50), special);
  }
  (void)below;
}

TEST_F(CoverRegionsTest, ShellWindowsNeverShow) {
  HWND desktop = add(u"Program Manager", {0, 0, 1920, 1080}, u"Progman");
  auto shown = shared_window_region(WindowCapturer{desktop, false}, filter("", ""),
                                    base::Generation::Current);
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
