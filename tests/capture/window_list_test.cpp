/*
 * Tests the window enumeration and readers of capture/window_list against a simulated desktop
 * (win32::sim), which the fixture resets before and after each test. Windows are added by class,
 * title and rectangle. The tests then check state and shown classification, z-order enumeration
 * with class skipping, title cutting against the whole title, UTF-16 to UTF-8 conversion, the
 * legacy readers and walk, frame bounds and the class-name groups. One test creates a window
 * through CreateWindowExW on a thread that processes no messages, to check that enumeration and
 * the title reader still finish.
 */
#include "capture/window_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/log.h"
#include "win32/sim/desktop.h"

namespace kestrano::capture {
namespace {

namespace sim = win32::sim;

class WindowsTest : public testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override { sim::reset(); }

  // Windows added later sit above earlier ones in z-order, as the expected orders in the
  // enumeration tests show.
  static HWND add(std::u16string class_name, std::u16string title, RECT rect = {0, 0, 100, 100}) {
    sim::WindowSpec spec;
    spec.class_name = std::move(class_name);
    spec.title = std::move(title);
    spec.rect = rect;
    return sim::add_window(spec);
  }

  static std::vector<HWND> handles(const std::vector<WindowInfo>& windows) {
    std::vector<HWND> out;
    for (const auto& w : windows)
      out.push_back(w.hwnd);
    return out;
  }
  static bool listed(const std::vector<WindowInfo>& windows, HWND hwnd) {
    return std::any_of(windows.begin(), windows.end(), [&](auto& w) { return w.hwnd == hwnd; });
  }
  // The callback returns true for every window and collects each one the Legacy walk reports.
  static std::vector<WindowInfo> legacy_walk() {
    std::vector<WindowInfo> out;
    walk_windows(base::Generation::Legacy, [&](const WindowInfo& w) {
      out.push_back(w);
      return true;
    });
    return out;
  }
};

TEST_F(WindowsTest, StateTestsInOrder) {
  // Each case sets minimized, cloak, visibility and whether the DWM query succeeds, then gives the
  // expected state and shown value. Minimized wins over cloaked. With DWM off, the cloak is not
  // seen and visibility alone decides.
  struct Case {
    bool minimized = false;
    bool cloaked = false;
    bool visible = true;
    bool dwm = true;
    WindowState state;
    WindowShown shown;
  } cases[] = {
      {.state = WindowState::Visible, .shown = WindowShown::Yes},
      // Minimized wins over cloaked.
      {.minimized = true,
       .cloaked = true,
       .state = WindowState::Minimized,
       .shown = WindowShown::No},
      {.cloaked = true, .state = WindowState::Cloaked, .shown = WindowShown::No},  // though visible
      {.visible = false, .state = WindowState::Hidden, .shown = WindowShown::No},
      // The DWM query fails: the cloaking is not seen.
      {.cloaked = true, .dwm = false, .state = WindowState::Visible, .shown = WindowShown::Yes},
      {.cloaked = true,
       .visible = false,
       .dwm = false,
       .state = WindowState::Hidden,
       .shown = WindowShown::No},
  };
  for (const auto& c : cases) {
    // Resetting per case gives each case a fresh window and DWM setting, independent of the case
    // before.
    sim::reset();
    sim::set_dwm_enabled(c.dwm);
    HWND hwnd = add(u"App", u"Title");
    sim::set_minimized(hwnd, c.minimized);
    sim::set_cloaked(hwnd, c.cloaked ? DWM_CLOAKED_SHELL : 0);
    sim::set_visible(hwnd, c.visible);
    EXPECT_EQ(get_window_state(hwnd), c.state);
    EXPECT_EQ(is_window_shown(hwnd), c.shown);
  }
  // A closed handle is reported as Invalid and NotAWindow, not as hidden.
  HWND gone = add(u"App", u"Gone");
  sim::close_window(gone);
  EXPECT_EQ(get_window_state(gone), WindowState::Invalid);
  EXPECT_EQ(is_window_shown(gone), WindowShown::NotAWindow);
}

TEST_F(WindowsTest, EnumerationInZOrderWithSkipListAndOnlyVisibleWindows) {
  HWND bottom = add(u"App", u"Bottom");
  HWND untitled = add(u"App", u"");
  // Only the exact class "IME" is skipped here; "IMEX" and lowercase "ime" stay in the result.
  HWND ime = add(u"IME", u"Default IME");
  HWND imex = add(u"IMEX", u"x");
  HWND lower_ime = add(u"ime", u"y");
  HWND overlay = add(u"Kestrano_OSD_Window", u"Kestrano Highlighter Window");
  HWND shadow = add(u"SysShadow", u"");
  HWND minimized = add(u"App", u"Minimized");
  sim::set_minimized(minimized, true);
  HWND hidden = add(u"App", u"Hidden");
  sim::set_visible(hidden, false);
  HWND top = add(u"App", u"Top");

  // Captures log records so the summary line and its target can be checked.
  base::ScopedLogCapture logs;
  const auto windows = enumerate_windows();
  // Top comes first, the reverse of creation order. Of the ten windows, the untitled one is kept,
  // and five are dropped: the IME, overlay, shadow, minimized and hidden windows.
  EXPECT_EQ(handles(windows), (std::vector<HWND>{top, lower_ime, imex, untitled, bottom}));
  for (const auto& w : windows)
    EXPECT_EQ(w.state, WindowState::Visible);
  EXPECT_EQ(windows[3].title, "");
  EXPECT_EQ(windows[3].class_name, "App");
  EXPECT_TRUE(
      logs.contains("Found 5 interesting windows (might exclude ones with an empty title)"));
  EXPECT_EQ(logs.records().at(0).target, "kestrano_lib::client::os::win32::windows");

  // The legacy walk keeps IME windows but never the overlay.
  const auto legacy = legacy_walk();
  EXPECT_TRUE(listed(legacy, ime));
  EXPECT_FALSE(listed(legacy, overlay));
  EXPECT_FALSE(listed(legacy, shadow));
  EXPECT_FALSE(listed(legacy, minimized));
  // The IME window appears in its creation slot between imex and untitled; everything else matches
  // the Current enumeration.
  EXPECT_EQ(handles(legacy), (std::vector<HWND>{top, lower_ime, imex, ime, untitled, bottom}));
}

// Enumeration cuts titles to 255 characters (one 'A' and 254 'x'), while whole_title and
// get_window_title keep all 300.
TEST_F(WindowsTest, LongTitlesAreCutInEnumerationButReadWholeByTheLegacyReader) {
  std::u16string title(300, u'x');
  title[0] = u'A';
  HWND hwnd = add(u"App", title);
  const auto windows = enumerate_windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, "A" + std::string(254, 'x'));
  EXPECT_EQ(windows[0].whole_title, "A" + std::string(299, 'x'));  // what the filter judges
  auto whole = get_window_title(hwnd);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, "A" + std::string(299, 'x'));
}

// A window procedure that never answers WM_GETTEXT in time: its thread is busy.
std::atomic<bool> g_release_owner{false};
// The procedure only defers to DefWindowProcW. The window is slow because its thread sleeps until
// g_release_owner is set and processes no messages meanwhile.
LRESULT CALLBACK slow_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST_F(WindowsTest, OwnWindowsOfABusyThreadDoNotHoldTheEnumeration) {
  // A window of this process, like the overlay or a page window, on a thread that does not
  // answer messages now (busy, or waiting for the thread that enumerates).
  g_release_owner = false;
  // Published by the owner thread once its window exists; the main thread spins until it is
  // non-null.
  std::atomic<HWND> own{nullptr};
  std::thread owner([&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = slow_proc;
    wc.lpszClassName = u"OwnPage";
    const ATOM atom = RegisterClassExW(&wc);
    // A 305-character title, longer than the 255-character cut, so both forms of the title are
    // checked on a window whose thread cannot answer.
    const std::u16string title = std::u16string(300, u'p') + u" page";
    const HWND h = CreateWindowExW(0, MAKEINTATOM(atom), title.c_str(), WS_POPUP | WS_VISIBLE, 0, 0,
                                   50, 50, nullptr, nullptr, nullptr, nullptr);
    own = h;
    // The thread sleeps here without processing messages, so a message sent to this window gets no
    // answer until the release.
    while (!g_release_owner)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    DestroyWindow(h);
    UnregisterClassW(MAKEINTATOM(atom), nullptr);
  });
  while (own == nullptr)
    std::this_thread::yield();
  // The simulated window is added after the owner's window, so it is listed first.
  add(u"App", u"Editor");
  // The readers run on a thread of their own, so that a stall shows as a failure, not a hang.
  std::atomic<bool> done{false};
  std::vector<WindowInfo> windows;
  std::string legacy_title;
  std::thread reader([&] {
    windows = enumerate_windows();
    legacy_title = get_window_title(own).value_or("<error>");
    done = true;
  });
  // Waits up to about ten seconds. If the reader stalls, done stays false and the EXPECT fails
  // instead of the test hanging.
  for (int i = 0; i < 10'000 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done);
  g_release_owner = true;  // a stalled reader gets its answer now and the test can end
  reader.join();
  owner.join();
  ASSERT_EQ(windows.size(), 2u);  // the editor added last is on top
  EXPECT_EQ(windows[0].title, "Editor");
  // The listed title is the first 255 of the 300 'p' characters; whole_title and the legacy reader
  // keep all 305.
  EXPECT_EQ(windows[1].title, std::string(255, 'p'));
  EXPECT_EQ(windows[1].whole_title, std::string(300, 'p') + " page");
  EXPECT_EQ(legacy_title, std::string(300, 'p') + " page");
}

TEST_F(WindowsTest, UnpairedSurrogatesBecomeReplacementCharacters) {
  // 0xD83D at index 1 is a lone high surrogate followed by 'b', and so becomes the three-byte
  // replacement character. The final 0xD83D 0xDE00 is a valid pair and becomes one four-byte UTF-8
  // sequence.
  const std::u16string title = {u'a', char16_t(0xD83D), u'b', char16_t(0xD83D), char16_t(0xDE00)};
  HWND hwnd = add(u"App", title);
  const std::string expected =
      "a\xEF\xBF\xBD"
      "b\xF0\x9F\x98\x80";
  EXPECT_EQ(enumerate_windows().at(0).title, expected);
  EXPECT_EQ(get_window_title(hwnd).value(), expected);
}

TEST_F(WindowsTest, LegacyReaders) {
  // An empty title reads as an empty string, not as an error. After closing, both readers return
  // no value.
  HWND untitled = add(u"Some Class", u"");
  EXPECT_EQ(get_window_title(untitled).value(), "");
  EXPECT_EQ(get_window_class_name(untitled).value(), "Some Class");
  sim::close_window(untitled);
  EXPECT_FALSE(get_window_class_name(untitled).has_value());
  EXPECT_FALSE(get_window_title(untitled).has_value());
}

TEST_F(WindowsTest, LegacyWalkSkipsWindowsWhoseNamesCannotBeRead) {
  HWND first = add(u"App", u"First");
  HWND second = add(u"App", u"Second");
  // Second sits above first in z-order and is read first, so it takes the failed GetClassNameW
  // call and is the window skipped and logged.
  sim::fail_next("GetClassNameW", ERROR_INVALID_WINDOW_HANDLE);
  base::ScopedLogCapture logs;
  const auto legacy = legacy_walk();
  EXPECT_EQ(handles(legacy), (std::vector<HWND>{first}));
  (void)second;
  EXPECT_TRUE(logs.contains(
      "[kestrano_lib::client25::os::win32::windows][DEBUG] Cannot obtain window's class name or "
      "title, probably the window is closed"));
}

TEST_F(WindowsTest, WindowRectPrefersTheExtendedFrameBounds) {
  HWND hwnd = add(u"App", u"T", RECT{10, 20, 110, 220});
  // With DWM answering, these frame bounds replace the plain rectangle 10,20-110,220 in the
  // result.
  sim::set_frame_bounds(hwnd, RECT{17, 20, 103, 213});
  RECT r = get_window_rect(hwnd).value();
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
            (std::vector<LONG>{17, 20, 103, 213}));
  sim::set_dwm_enabled(false);  // the fallback includes the invisible resize borders
  r = get_window_rect(hwnd).value();
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
            (std::vector<LONG>{10, 20, 110, 220}));
  sim::close_window(hwnd);
  // A closed window has no rectangle at all, with DWM on or off.
  EXPECT_FALSE(get_window_rect(hwnd).has_value());
}

TEST_F(WindowsTest, ClassGroups) {
  // Shell class names match exactly and case-sensitively, as the "progman" check below shows.
  for (const char* shell : {"Progman", "Xaml_WindowedPopupClass", "Windows.UI.Core.CoreWindow"}) {
    EXPECT_TRUE(is_shell_window_class(shell));
  }
  EXPECT_FALSE(is_shell_window_class("progman"));
  EXPECT_TRUE(is_special_window_class("PARTSWindowPart"));
  EXPECT_TRUE(is_special_window_class("PARTSDialogWindowPart"));
  // PARTS class names need an exact match; a suffix makes a different class.
  EXPECT_FALSE(is_special_window_class("PARTSWindowPartX"));
  // IME is skipped only in the Current generation, while the overlay class is skipped in Legacy
  // too.
  EXPECT_TRUE(is_skipped_window_class("IME", base::Generation::Current));
  EXPECT_FALSE(is_skipped_window_class("IME", base::Generation::Legacy));
  EXPECT_TRUE(is_skipped_window_class("Kestrano_OSD_Window", base::Generation::Legacy));
}

}  // namespace
}  // namespace kestrano::capture
