// Capture and cover regions on the test desktop: the desktop model on Linux, real windows on
// Windows and under Wine. Everything is shown with pixels of the captured frames.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "capture/capture.h"
#include "capture/cover_regions.h"
#include "capture/frame_pixels.h"
#include "capture/monitors.h"
#include "capture/window_list.h"
#include "win32/test_desktop.h"

namespace kestrano::capture {
namespace {

namespace wt = win32::testing;

constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kShared = 0xFF20A040;
constexpr std::uint32_t kDialog = 0xFFC08020;
constexpr std::uint32_t kOther = 0xFF8020C0;

// The ways a window of thread `thread` and process 1 belongs to the shared window (thread 1 of
// process 1): owned by it, a popup tool window of its thread, another window of the process of a
// window of a special class.
struct BelongingKind {
  const char* name;
  const char* shared_class;
  int thread;
  bool owned;
  DWORD ex_style;
};
constexpr BelongingKind kBelongingKinds[] = {
    {"owned dialog", nullptr, 1, true, 0},
    {"popup tool window of the thread", nullptr, 1, false, WS_EX_TOOLWINDOW},
    {"window of the process of a special window", "PARTSWindowPart", 2, false, 0},
};

class CaptureOnDesktop : public testing::Test {
 protected:
  void SetUp() override { desktop_ = wt::make_test_desktop(); }
  void TearDown() override { desktop_.reset(); }

  HWND add(const char* title, RECT rect, std::uint32_t color, int thread = 1, HWND owner = nullptr,
           DWORD ex_style = 0, int process = 1, const char* class_name = nullptr) {
    wt::TestWindowSpec spec;
    if (class_name != nullptr)
      spec.class_name = class_name;
    spec.title = title;
    spec.rect = rect;
    spec.color = color;
    spec.thread = thread;
    spec.process = process;
    spec.owner = owner;
    spec.ex_style = ex_style;
    return desktop_->add_window(spec);
  }

  // Only this test's windows are allowed, so that windows of the system underneath do not count;
  // of those, the blocked one is refused.
  static ApplicationFilter own_windows() {
    return create_application_filter("Kestrano test blocked", "Kestrano test*").value();
  }

  CapturedFrame window_frame(HWND hwnd, base::Generation generation = base::Generation::Current) {
    desktop_->settle();
    auto capturer = new_window_capturer(hwnd, generation);
    if (!capturer.has_value()) {
      ADD_FAILURE() << "no capturer";
      return {};
    }
    auto frame = capture_window(*capturer, own_windows(), generation);
    EXPECT_TRUE(frame.has_value()) << frame.error().text();
    if (!frame.has_value() || !frame->has_value()) {
      ADD_FAILURE() << "no frame";
      return {};
    }
    return std::move(**frame);
  }

  // A fresh desktop with the shared window of the belonging kind.
  HWND fresh_shared_window(const BelongingKind& kind);

  std::unique_ptr<wt::TestDesktop> desktop_;
};

TEST_F(CaptureOnDesktop, WindowCaptureShowsItsDialogAndWhitensAnotherApplication) {
  // The covering window belongs to another thread of the process, and (where the desktop has
  // processes of its own) to another process.
  std::vector<int> other_processes{1};
  if (desktop_->separate_processes())
    other_processes.push_back(2);
  for (int other_process : other_processes) {
    SCOPED_TRACE(other_process);
    desktop_.reset();  // the windows of the previous round go first
    desktop_ = wt::make_test_desktop();
    HWND shared = add("Kestrano test shared", {100, 100, 500, 400}, kShared);
    add("Kestrano test dialog", {150, 150, 250, 250}, kDialog, 1, shared);  // owned, on top
    add("Kestrano test other", {400, 300, 700, 600}, kOther, 2, nullptr, 0, other_process);
    const CapturedFrame frame = window_frame(shared);
    ASSERT_EQ(frame.image.width, 400u);
    ASSERT_EQ(frame.image.height, 300u);
    EXPECT_EQ(frame.rect, (geometry::Rect{100, 500, 100, 400}));
    EXPECT_TRUE(all_of(frame, {50, 50, 150, 150}, kDialog));
    EXPECT_TRUE(all_of(frame, {300, 200, 400, 300}, kWhite));
    EXPECT_TRUE(all_of(frame, {0, 0, 50, 300}, kShared));
    EXPECT_TRUE(all_of(frame, {150, 0, 400, 200}, kShared));
    EXPECT_TRUE(all_of(frame, {0, 250, 300, 300}, kShared));
  }
}

TEST_F(CaptureOnDesktop, PopupToolWindowOfTheSameThreadShows) {
  HWND shared = add("Kestrano test shared", {100, 100, 500, 400}, kShared);
  add("Kestrano test palette", {300, 200, 600, 500}, kDialog, 1, nullptr, WS_EX_TOOLWINDOW);
  add("Kestrano test palette 2", {0, 0, 200, 200}, kOther, 2, nullptr, WS_EX_TOOLWINDOW);
  const CapturedFrame frame = window_frame(shared);
  EXPECT_TRUE(all_of(frame, {200, 100, 400, 300}, kDialog));
  EXPECT_TRUE(all_of(frame, {0, 0, 100, 100}, kWhite));  // the other thread's tool window
  EXPECT_TRUE(all_of(frame, {100, 0, 400, 100}, kShared));
}

HWND CaptureOnDesktop::fresh_shared_window(const BelongingKind& kind) {
  desktop_.reset();
  desktop_ = wt::make_test_desktop();
  return add("Kestrano test shared", {100, 100, 500, 400}, kShared, 1, nullptr, 0, 1,
             kind.shared_class);
}

// A window whose title the filter blocks stays white in a window share also when it belongs to the
// shared window; belonging windows with an allowed title still show.
TEST_F(CaptureOnDesktop, BelongingWindowsWithABlockedTitleStayWhite) {
  for (const BelongingKind& c : kBelongingKinds) {
    const HWND shared = fresh_shared_window(c);
    const HWND owner = c.owned ? shared : nullptr;
    add("Kestrano test blocked", {150, 150, 250, 250}, kOther, c.thread, owner, c.ex_style);
    add("Kestrano test dialog", {300, 200, 400, 300}, kDialog, c.thread, owner, c.ex_style);
    for (base::Generation generation : {base::Generation::Current, base::Generation::Legacy}) {
      SCOPED_TRACE(testing::Message()
                   << c.name
                   << (generation == base::Generation::Legacy ? ", legacy" : ", current"));
      const CapturedFrame frame = window_frame(shared, generation);
      ASSERT_EQ(frame.image.width, 400u);
      EXPECT_TRUE(all_of(frame, {50, 50, 150, 150}, kWhite));
      EXPECT_TRUE(all_of(frame, {200, 100, 300, 200}, kDialog));
      EXPECT_TRUE(all_of(frame, {0, 0, 400, 50}, kShared));
      EXPECT_TRUE(all_of(frame, {0, 200, 200, 300}, kShared));
    }
  }
}

// Under the allow list the shared application's own windows show also where their titles are not
// on it ("Save As", "Print"); only the block list hides them (the test above). A titled window of
// the skip list that the allow list misses is passed over like the others, on a filtered screen and
// in a window share: its own pixels show, and nothing under it turns white.
TEST_F(CaptureOnDesktop, UnderAnAllowListTheSharedApplicationsOwnWindowsShow) {
  constexpr std::uint32_t kShadow = 0xFF604020;
  for (const BelongingKind& c : kBelongingKinds) {
    const HWND shared = fresh_shared_window(c);
    const HWND owner = c.owned ? shared : nullptr;
    add("Save As", {150, 150, 250, 250}, kDialog, c.thread, owner, c.ex_style);
    add("Print", {300, 200, 400, 300}, kOther, c.thread, owner, c.ex_style);
    add("Shadow", {420, 120, 480, 180}, kShadow, 3, nullptr, 0, 3, "MSO_BORDEREFFECT_WINDOW_CLASS");
    for (base::Generation generation : {base::Generation::Current, base::Generation::Legacy}) {
      SCOPED_TRACE(testing::Message()
                   << c.name
                   << (generation == base::Generation::Legacy ? ", legacy" : ", current"));
      const CapturedFrame frame = window_frame(shared, generation);
      ASSERT_EQ(frame.image.width, 400u);
      EXPECT_TRUE(all_of(frame, {50, 50, 150, 150}, kDialog));
      EXPECT_TRUE(all_of(frame, {200, 100, 300, 200}, kOther));
      EXPECT_TRUE(all_of(frame, {320, 20, 380, 80}, kShadow));
      EXPECT_TRUE(all_of(frame, {0, 0, 400, 20}, kShared));
      EXPECT_TRUE(all_of(frame, {0, 200, 200, 300}, kShared));

      const HMONITOR monitor = list_monitors().value().at(0).handle;
      auto screen = capture_display_filtered(monitor, own_windows(), generation);
      ASSERT_TRUE(screen.has_value()) << screen.error().text();
      ASSERT_TRUE(screen->has_value());
      EXPECT_TRUE(all_of(**screen, {420, 120, 480, 180}, kShadow));
      EXPECT_TRUE(all_of(**screen, {100, 100, 500, 120}, kShared));
    }
  }
}

// Above the task switcher, the windows that must stay hidden stay white: the windows below do not
// claim what they cover, in a window share and on a filtered screen. The legacy walk shows
// nothing while the task switcher is there.
TEST_F(CaptureOnDesktop, WhatTheWindowsAboveTheTaskSwitcherCoverStaysWhite) {
  HWND shared = add("Kestrano test shared", {100, 100, 500, 400}, kShared);
  add("Kestrano test switcher", {600, 450, 800, 550}, kDialog, 2, nullptr, 0, 2,
      "TaskListOverlayWnd");
  add("Kestrano test blocked", {400, 300, 700, 600}, kOther, 3, nullptr, 0, 3);
  add("", {50, 50, 200, 200}, kOther, 3, nullptr, 0, 3);
  const CapturedFrame frame = window_frame(shared);
  ASSERT_EQ(frame.image.width, 400u);
  EXPECT_TRUE(all_of(frame, {300, 200, 400, 300}, kWhite));  // the blocked window
  EXPECT_TRUE(all_of(frame, {0, 0, 100, 100}, kWhite));      // the untitled one
  EXPECT_TRUE(all_of(frame, {100, 0, 400, 200}, kShared));
  EXPECT_TRUE(all_of(frame, {0, 100, 300, 300}, kShared));

  const HMONITOR monitor = list_monitors().value().at(0).handle;
  auto screen = capture_display_filtered(monitor, own_windows());
  ASSERT_TRUE(screen.has_value()) << screen.error().text();
  ASSERT_TRUE(screen->has_value());
  EXPECT_TRUE(all_of(**screen, {400, 300, 700, 600}, kWhite));
  EXPECT_TRUE(all_of(**screen, {50, 50, 200, 200}, kWhite));
  EXPECT_TRUE(all_of(**screen, {200, 100, 500, 300}, kShared));

  auto legacy_window =
      capture_window(WindowCapturer{shared, false}, own_windows(), base::Generation::Legacy);
  ASSERT_TRUE(legacy_window.has_value()) << legacy_window.error().text();
  EXPECT_FALSE(legacy_window->has_value());
  auto legacy_screen = capture_display_filtered(monitor, own_windows(), base::Generation::Legacy);
  ASSERT_TRUE(legacy_screen.has_value()) << legacy_screen.error().text();
  EXPECT_FALSE(legacy_screen->has_value());
}

// The walk passes over the windows of the skip list (input-method windows, shadows), unless the
// filter blocks their title: then they stay white, on a filtered screen and in a window share.
TEST_F(CaptureOnDesktop, ABlockedWindowOfASkipListedClassStaysWhite) {
  for (const char* skipped : {"IME", "MSO_BORDEREFFECT_WINDOW_CLASS"}) {
    desktop_.reset();
    desktop_ = wt::make_test_desktop();
    HWND editor = add("Kestrano test editor", {100, 100, 500, 400}, kShared);
    add("Kestrano test blocked", {150, 150, 250, 250}, kOther, 2, nullptr, 0, 2, skipped);
    // Not blocked: passed over, so the editor's area under it shows what is there. (The legacy
    // skip list lacks "IME": there it is another application's window, white in a window share.)
    add("Kestrano test input", {300, 200, 400, 300}, kDialog, 2, nullptr, 0, 2, skipped);
    for (base::Generation generation : {base::Generation::Current, base::Generation::Legacy}) {
      SCOPED_TRACE(testing::Message()
                   << skipped
                   << (generation == base::Generation::Legacy ? ", legacy" : ", current"));
      const bool passed_over = is_skipped_window_class(skipped, generation);
      const CapturedFrame frame = window_frame(editor, generation);
      ASSERT_EQ(frame.image.width, 400u);
      EXPECT_TRUE(all_of(frame, {50, 50, 150, 150}, kWhite));
      EXPECT_TRUE(all_of(frame, {200, 100, 300, 200}, passed_over ? kDialog : kWhite));
      EXPECT_TRUE(all_of(frame, {0, 0, 400, 50}, kShared));

      const HMONITOR monitor = list_monitors().value().at(0).handle;
      auto screen = capture_display_filtered(monitor, own_windows(), generation);
      ASSERT_TRUE(screen.has_value()) << screen.error().text();
      ASSERT_TRUE(screen->has_value());
      EXPECT_TRUE(all_of(**screen, {150, 150, 250, 250}, kWhite));
      EXPECT_TRUE(all_of(**screen, {300, 200, 400, 300}, kDialog));
      EXPECT_TRUE(all_of(**screen, {100, 100, 500, 150}, kShared));
    }
  }
}

TEST_F(CaptureOnDesktop, CoveredOrMinimizedWindowsGiveNoFrame) {
  HWND covered = add("Kestrano test covered", {100, 100, 300, 300}, kShared);
  add("Kestrano test cover", {50, 50, 400, 400}, kOther, 2);
  HWND minimized = add("Kestrano test minimized", {500, 100, 700, 300}, kShared);
  desktop_->set_minimized(minimized, true);
  desktop_->settle();
  auto frame = capture_window(WindowCapturer{covered, false}, own_windows());
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  EXPECT_FALSE(frame->has_value());
  auto current = capture_window(WindowCapturer{minimized, false}, own_windows());
  ASSERT_FALSE(current.has_value());
  EXPECT_EQ(current.error().text(), "The window does not exist anymore");
  auto legacy =
      capture_window(WindowCapturer{minimized, false}, own_windows(), base::Generation::Legacy);
  ASSERT_TRUE(legacy.has_value()) << legacy.error().text();
  EXPECT_FALSE(legacy->has_value());
}

TEST_F(CaptureOnDesktop, FilteredScreenShowsOnlyAllowedWindows) {
  add("Kestrano test editor", {100, 100, 500, 400}, kShared);
  add("", {400, 300, 600, 500}, kOther, 2);        // untitled, over the allowed window
  add("Secret", {700, 100, 900, 300}, kOther, 2);  // not allowed
  add("Kestrano test blocked", {700, 350, 900, 450}, kOther, 2);  // allowed, but blocked
  desktop_->settle();
  const HMONITOR monitor = list_monitors().value().at(0).handle;
  auto frame = capture_display_filtered(monitor, own_windows());
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  ASSERT_TRUE(frame->has_value());
  const CapturedFrame& f = **frame;
  EXPECT_TRUE(all_of(f, {100, 100, 500, 300}, kShared));
  EXPECT_TRUE(all_of(f, {100, 300, 400, 400}, kShared));
  EXPECT_TRUE(all_of(f, {400, 300, 600, 500}, kWhite));
  EXPECT_TRUE(all_of(f, {700, 100, 900, 300}, kWhite));
  EXPECT_TRUE(all_of(f, {700, 350, 900, 450}, kWhite));
  EXPECT_TRUE(all_of(f, {0, 0, 100, 100}, kWhite));
  EXPECT_TRUE(all_of(f, {0, 500, 100, 600}, kWhite));
}

TEST_F(CaptureOnDesktop, FilteredScreenWithoutAllowedWindowsGivesNothing) {
  add("Secret", {100, 100, 500, 400}, kOther);
  add("Kestrano test blocked", {600, 100, 800, 400}, kOther);
  add("", {100, 450, 300, 550}, kOther);
  desktop_->settle();
  const HMONITOR monitor = list_monitors().value().at(0).handle;
  auto frame = capture_display_filtered(monitor, own_windows());
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  EXPECT_FALSE(frame->has_value());
}

TEST_F(CaptureOnDesktop, EnumerationListsOwnWindowsInZOrder) {
  HWND lower = add("Kestrano test lower", {0, 0, 100, 100}, kShared);
  HWND upper = add("Kestrano test upper", {50, 50, 150, 150}, kShared);
  HWND untitled = add("", {50, 50, 150, 150}, kShared);
  desktop_->settle();
  std::vector<HWND> own;
  for (const WindowInfo& w : enumerate_windows()) {
    if (w.hwnd == lower || w.hwnd == upper || w.hwnd == untitled)
      own.push_back(w.hwnd);
  }
  EXPECT_EQ(own, (std::vector<HWND>{untitled, upper, lower}));
  auto title = get_window_title(upper);
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(*title, "Kestrano test upper");
}

}  // namespace
}  // namespace kestrano::capture
