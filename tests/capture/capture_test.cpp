/*
 * Tests screen and window capture against a simulated Win32 desktop, checking pixels, the white
 * masking of what the filter hides, and how many handles exist afterwards. The fixture resets the
 * simulation and lays a full-screen desktop window, so each test starts from one known desktop.
 * The helpers stack windows, build filters and unwrap a window capture. Several tests set a call
 * hook that runs on named simulated API calls, and use it to move windows mid-capture or to count
 * bitmap and context creation.
 */
#include "capture/capture.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "capture/cursor_image.h"
#include "capture/frame_pixels.h"
#include "capture/monitors.h"
#include "win32/sim/desktop.h"

namespace kestrano::capture {
namespace {

namespace sim = win32::sim;

// kWhite is what filtered captures show wherever nothing may be seen; the other colours fill
// simulated windows so the pixel checks can tell them apart.
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kDesktop = 0xFF3A6EA5;
constexpr std::uint32_t kShared = 0xFF20A040;
constexpr std::uint32_t kDialog = 0xFFC08020;
constexpr std::uint32_t kOther = 0xFF8020C0;

class CaptureTest : public testing::Test {
 protected:
  // The desktop window has class Progman and covers the whole 1920x1080 primary monitor, so any
  // pixel no other window covers reads as kDesktop.
  void SetUp() override {
    sim::reset();
    desktop_ = add(u"Program Manager", {0, 0, 1920, 1080}, kDesktop, u"Progman");
  }
  // Clears any hook a test left set before the reset, so no later simulated call reaches a lambda
  // holding references to a finished test's locals.
  void TearDown() override {
    sim::set_call_hook(nullptr);
    sim::reset();
  }

  // The tests rely on each added window lying above those added before it: "Cover" hides "Covered"
  // because it is added later.
  static HWND add(std::u16string title, RECT rect, std::uint32_t color,
                  std::u16string class_name = u"App", HWND owner = nullptr, DWORD process = 0) {
    sim::WindowSpec spec;
    spec.class_name = std::move(class_name);
    spec.title = std::move(title);
    spec.rect = rect;
    spec.color = color;
    spec.owner = owner;
    spec.process = process;
    return sim::add_window(spec);
  }
  // value() requires valid lists; with both lists empty the shared windows in these tests are all
  // captured.
  static ApplicationFilter filter(const char* block = "", const char* allow = "") {
    return create_application_filter(block, allow).value();
  }
  // at(0) requires at least one monitor; the fixture's simulation provides the primary one.
  static HMONITOR primary() { return list_monitors().value().at(0).handle; }

  // capture_window returns an error or an optional frame, empty when nothing may be shown; the
  // helper expects both layers to hold a value before unwrapping them.
  static CapturedFrame window_frame(HWND hwnd, base::Generation g = base::Generation::Current,
                                    bool special = false) {
    auto frame = capture_window(WindowCapturer{hwnd, special}, filter(), g);
    EXPECT_TRUE(frame.has_value()) << frame.error().text();
    EXPECT_TRUE(frame->has_value());
    return std::move(**frame);
  }

  HWND desktop_ = nullptr;
};

// The frame's rect is geometry::Rect{left, right, top, bottom}, so RECT{0, 0, 1920, 1080} becomes
// {0, 1920, 0, 1080}.
TEST_F(CaptureTest, DisplayCaptureCopiesTheWholeMonitor) {
  add(u"Editor", {100, 100, 500, 400}, kShared);
  auto frame = capture_display(primary());
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  EXPECT_EQ(frame->rect, (geometry::Rect{0, 1920, 0, 1080}));
  ASSERT_EQ(frame->image.width, 1920u);
  ASSERT_EQ(frame->image.height, 1080u);
  const auto screen = sim::read_screen(RECT{0, 0, 1920, 1080});
  // Samples every seventh row and fifth column, about 59,000 pixels, and ORs in full alpha because
  // the captured pixels are expected to be opaque where the simulated screen read may not be.
  for (int y = 0; y < 1080; y += 7) {
    for (int x = 0; x < 1920; x += 5)
      ASSERT_EQ(at(*frame, x, y), screen.at(x, y) | 0xFF000000u);
  }
  // (200, 200) lies inside the Editor at 100..500; (50, 50) lies only on the desktop.
  EXPECT_EQ(at(*frame, 200, 200), kShared);
  EXPECT_EQ(at(*frame, 50, 50), kDesktop);
}

// Frame pixels are relative to the monitor's origin: the window at screen x 2000 on a monitor
// starting at 1920 begins at frame x 80, so x 79 is still outside it.
TEST_F(CaptureTest, DisplayCaptureOfASecondMonitorAndOfAnUnknownOne) {
  HMONITOR second = sim::add_monitor({u"\\\\.\\DISPLAY2", {1920, 0, 2560, 480}, false});
  add(u"Right", {2000, 100, 2100, 200}, kShared);
  auto frame = capture_display(second);
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  EXPECT_EQ(frame->rect, (geometry::Rect{1920, 2560, 0, 480}));
  EXPECT_EQ(at(*frame, 80, 100), kShared);
  EXPECT_NE(at(*frame, 79, 100), kShared);
  // After removal, plain and filtered capture both report the same missing-monitor error.
  sim::remove_monitor(second);
  auto gone = capture_display(second);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "Could not find the requested monitor");
  auto filtered = capture_display_filtered(second, filter());
  ASSERT_FALSE(filtered.has_value());
  EXPECT_EQ(filtered.error().text(), "Could not find the requested monitor");
}

TEST_F(CaptureTest, TheFilterJudgesTheWholeTitleOfALongOne) {
  // The blocked part lies past the 255 units of a title as the share list shows it.
  const std::u16string long_title = std::u16string(280, u'x') + u" - payroll secret.xlsx";
  add(u"Editor", {100, 100, 500, 400}, kShared);
  // The title is 280 'x' units plus the suffix, so "secret" only appears after the 255th unit.
  const HWND blocked = add(long_title, {1000, 100, 1200, 300}, kOther);
  auto frame = capture_display_filtered(primary(), filter("*secret*"));
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  ASSERT_TRUE(frame->has_value());
  EXPECT_TRUE(all_of(**frame, {100, 100, 500, 400}, kShared));
  EXPECT_TRUE(all_of(**frame, {1000, 100, 1200, 300}, kWhite));
  // Window capture refuses it too; the same title without the blocked word is captured.
  auto refused = capture_window(WindowCapturer{blocked, false}, filter("*secret*"));
  ASSERT_TRUE(refused.has_value()) << refused.error().text();
  EXPECT_FALSE(refused->has_value());
  // Dropping "secret" from the title is enough for the filter to let the same window through on
  // the next capture.
  sim::set_title(blocked, std::u16string(280, u'x') + u" - payroll.xlsx");
  frame = capture_display_filtered(primary(), filter("*secret*"));
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  EXPECT_TRUE(all_of(**frame, {1000, 100, 1200, 300}, kOther));
}

TEST_F(CaptureTest, AWindowWithoutAreaGivesNoFrameEvenWithAVisibleOwnedWindow) {
  // Zero width, zero height, and right and bottom below left and top: each must count as no area.
  for (RECT empty :
       {RECT{100, 100, 100, 400}, RECT{100, 100, 500, 100}, RECT{300, 300, 200, 200}}) {
    // Resets the whole simulation, desktop included, so each rectangle is tested with just these
    // two windows.
    sim::reset();
    const HWND main = add(u"Editor", empty, kShared);
    add(u"Find", {150, 150, 350, 250}, kShared, u"Dialog", main);  // owned, shown with it
    auto frame = capture_window(WindowCapturer{main, false}, filter());
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    EXPECT_FALSE(frame->has_value()) << empty.right - empty.left << "x" << empty.bottom - empty.top;
  }
}

// The primary capture is entirely white because the Progman desktop is not shown by the filter and
// the only titled window is elsewhere.
TEST_F(CaptureTest, AllowedWindowsOnlyOnAnotherMonitorGiveAWhiteFrame) {
  HMONITOR second = sim::add_monitor({u"\\\\.\\DISPLAY2", {1920, 0, 2560, 480}, false});
  add(u"Editor", {2000, 100, 2100, 200}, kShared);
  auto frame = capture_display_filtered(primary(), filter());
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  ASSERT_TRUE(frame->has_value());
  EXPECT_TRUE(all_of(**frame, {0, 0, 1920, 1080}, kWhite));
  auto right = capture_display_filtered(second, filter());
  ASSERT_TRUE(right.has_value() && right->has_value());
  // Editor at screen 2000..2100, 100..200 lands at frame 80..180, 100..200; the area above and
  // left of it is white.
  EXPECT_TRUE(all_of(**right, {80, 100, 180, 200}, kShared));
  EXPECT_TRUE(all_of(**right, {0, 0, 80, 100}, kWhite));
}

TEST_F(CaptureTest, SpecialWindowsShowTheirProcessesOtherWindows) {
  const DWORD process = sim::new_process_id();
  // SetUp is called per iteration to rebuild the desktop, so both runs see the same windows.
  for (bool special : {true, false}) {
    SCOPED_TRACE(special);
    SetUp();
    HWND shared = add(u"Shared", {100, 100, 500, 400}, kShared,
                      special ? u"PARTSWindowPart" : u"App", nullptr, process);
    add(u"Palette", {400, 300, 700, 600}, kDialog, u"App", nullptr, process);
    const CapturedFrame frame = window_frame(shared, base::Generation::Current, special);
    // The Palette overlaps the shared window at screen 400..500, 300..400, which is frame
    // 300..400, 200..300 after subtracting the shared window's origin; only a special-class window
    // shows its process's other window there.
    EXPECT_TRUE(all_of(frame, {300, 200, 400, 300}, special ? kDialog : kWhite));
    EXPECT_TRUE(all_of(frame, {0, 0, 300, 200}, kShared));
  }
}

// The legacy generation returns nothing for a minimized window, while the current one reports it
// as gone.
TEST_F(CaptureTest, WindowCaptureGivesNothingOrAnError) {
  HWND covered = add(u"Covered", {100, 100, 300, 300}, kShared);
  add(u"Cover", {50, 50, 400, 400}, kOther);
  HWND untitled = add(u"", {500, 500, 600, 600}, kShared);
  HWND blocked = add(u"Secret", {700, 500, 800, 600}, kShared);
  HWND minimized = add(u"Minimized", {900, 500, 1000, 600}, kShared);
  sim::set_minimized(minimized, true);
  HWND closed = add(u"Closed", {1100, 500, 1200, 600}, kShared);
  sim::close_window(closed);
  struct Case {
    const char* name;
    HWND hwnd;
    base::Generation generation;
    const char* error;  // null: nothing
  } cases[] = {
      {"fully covered", covered, base::Generation::Current, nullptr},
      {"untitled", untitled, base::Generation::Current, nullptr},
      {"blocked", blocked, base::Generation::Current, nullptr},
      {"minimized", minimized, base::Generation::Current, "The window does not exist anymore"},
      {"closed", closed, base::Generation::Current, "The window does not exist anymore"},
      {"legacy fully covered", covered, base::Generation::Legacy, nullptr},
      {"legacy untitled", untitled, base::Generation::Legacy, nullptr},
      {"legacy blocked", blocked, base::Generation::Legacy, nullptr},
      {"legacy minimized", minimized, base::Generation::Legacy, nullptr},
      {"legacy closed", closed, base::Generation::Legacy, "The window does not exist anymore"},
  };
  // One snapshot taken before the loop: every case, failing or not, must leave the counts of
  // contexts, bitmaps and regions unchanged.
  const auto objects = sim::object_counts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = capture_window(WindowCapturer{c.hwnd, false}, filter("Secret"), c.generation);
    if (c.error != nullptr) {
      ASSERT_FALSE(frame.has_value());
      EXPECT_EQ(frame.error().text(), c.error);
    } else {
      ASSERT_TRUE(frame.has_value()) << frame.error().text();
      EXPECT_FALSE(frame->has_value());
    }
    EXPECT_EQ(sim::object_counts().dcs, objects.dcs);
    EXPECT_EQ(sim::object_counts().bitmaps, objects.bitmaps);
    EXPECT_EQ(sim::object_counts().regions, objects.regions);
  }
}

// A window moved between the two region computations: the capture is repeated and the white area
// matches the pixels of the attempt that was kept.
TEST_F(CaptureTest, AWindowMovedDuringTheCaptureLeadsToARepeat) {
  HWND shared = add(u"Shared", {100, 100, 500, 400}, kShared);
  HWND other = add(u"Other", {50, 50, 150, 150}, kOther);
  int blits = 0;
  // Only the first BitBlt moves Other, from 50..150 to 400..600, 300..500, so the first attempt's
  // region no longer matches and a second one is taken.
  sim::set_call_hook([&](std::string_view function) {
    if (function == "BitBlt" && blits++ == 0)
      sim::move_window(other, RECT{400, 300, 600, 500});
  });
  const CapturedFrame frame = window_frame(shared);
  sim::set_call_hook(nullptr);
  EXPECT_GE(blits, 2);
  // The other window's old place shows the shared window; its new place is white.
  EXPECT_TRUE(all_of(frame, {0, 0, 300, 200}, kShared));
  // The new overlap is screen 400..500, 300..400, which is frame 300..400, 200..300.
  EXPECT_TRUE(all_of(frame, {300, 200, 400, 300}, kWhite));
}

TEST_F(CaptureTest, FilteredScreenRepeatsWhenAWindowMoves) {
  add(u"Editor", {100, 100, 500, 400}, kShared);
  HWND untitled = add(u"", {0, 0, 10, 10}, kOther);
  int blits = 0;
  sim::set_call_hook([&](std::string_view function) {
    // The untitled window hides what it covers, so moving it onto the Editor during the first copy
    // must show up as white in the kept attempt.
    if (function == "BitBlt" && blits++ == 0)
      sim::move_window(untitled, RECT{200, 200, 300, 300});
  });
  auto frame = capture_display_filtered(primary(), filter());
  sim::set_call_hook(nullptr);
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  EXPECT_TRUE(all_of(**frame, {200, 200, 300, 300}, kWhite));
  EXPECT_TRUE(all_of(**frame, {100, 100, 500, 200}, kShared));
  EXPECT_TRUE(all_of(**frame, {100, 300, 500, 400}, kShared));
}

TEST_F(CaptureTest, AWindowThatKeepsMovingGivesNoFrameAndAWarning) {
  HWND shared = add(u"Shared", {100, 100, 500, 400}, kShared);
  HWND other = add(u"Other", {50, 50, 150, 150}, kOther);
  LONG offset = 0;
  // Every BitBlt moves Other another 10 pixels, so no two attempts ever agree.
  sim::set_call_hook([&](std::string_view function) {
    if (function != "BitBlt")
      return;
    offset += 10;
    sim::move_window(other, RECT{50 + offset, 50, 150 + offset, 150});
  });
  base::ScopedLogCapture logs;
  const auto objects = sim::object_counts();
  auto frame = capture_window(WindowCapturer{shared, false}, filter());
  sim::set_call_hook(nullptr);
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  EXPECT_FALSE(frame->has_value());
  // Since each attempt makes exactly one BitBlt, the offset counts the attempts: it proves the
  // capture stopped after kMaxCaptureAttempts.
  EXPECT_EQ(offset, 10 * kMaxCaptureAttempts);
  EXPECT_TRUE(logs.contains("[kestrano_lib::client::capturer][WARN]"));
  // The given-up capture must free everything it created.
  EXPECT_EQ(sim::object_counts().bitmaps, objects.bitmaps);
  EXPECT_EQ(sim::object_counts().dcs, objects.dcs);
  EXPECT_EQ(sim::object_counts().regions, objects.regions);
}

// Captures through kept buffers: a bitmap and a memory context only when the size changes, the
// image's memory written over, and every picture what a capture of its own gives.
TEST_F(CaptureTest, KeptBuffersServeCapturesOfTheSameSizeAndFollowSizeChanges) {
  HWND shared = add(u"Editor", {100, 100, 500, 400}, kShared);
  add(u"Other", {450, 350, 800, 700}, kOther);
  int bitmaps = 0;
  int contexts = 0;
  sim::set_call_hook([&](std::string_view function) {
    bitmaps += function == "CreateCompatibleBitmap";
    contexts += function == "CreateCompatibleDC";
  });
  const sim::ObjectCounts before = sim::object_counts();
  struct Step {
    RECT rect;
    bool new_size;
  };
  // Sizes run 400x300, 400x300, 700x500, 200x100, 200x100, 700x500; the fifth step moves without
  // resizing, and the last returns to the third step's size but still counts as new since only the
  // previous size is kept.
  const Step steps[] = {{{100, 100, 500, 400}, true},  {{100, 100, 500, 400}, false},
                        {{50, 60, 750, 560}, true},    {{300, 200, 500, 300}, true},
                        {{320, 210, 520, 310}, false}, {{0, 0, 700, 500}, true}};
  const std::uint8_t* memory = nullptr;
  {
    CaptureBuffers buffers;
    for (const Step& step : steps) {
      sim::move_window(shared, step.rect);
      // Reset per step so each step counts only its own creations.
      bitmaps = contexts = 0;
      auto kept = capture_window(WindowCapturer{shared, false}, filter(), base::Generation::Current,
                                 &buffers);
      ASSERT_TRUE(kept.has_value() && kept->has_value());
      EXPECT_EQ(bitmaps, step.new_size ? 1 : 0);
      EXPECT_EQ(contexts, step.new_size ? 1 : 0);
      CapturedFrame frame = std::move(**kept);
      if (!step.new_size) {
        // Same size means the returned image writes into the memory handed back at the end of the
        // last step.
        EXPECT_EQ(frame.image.pixels.data(), memory);
      }
      memory = frame.image.pixels.data();
      // The same picture as a capture with buffers of its own, the covered corner white.
      EXPECT_EQ(frame.image, window_frame(shared).image);
      EXPECT_EQ(frame.rect,
                (geometry::Rect{step.rect.left, step.rect.right, step.rect.top, step.rect.bottom}));
      // Handing the image back is what makes the memory comparison on the next step possible.
      buffers.give_back(std::move(frame.image));
    }
    // A screen of another size through the same buffers.
    bitmaps = 0;
    auto screen = capture_display(primary(), &buffers);
    ASSERT_TRUE(screen.has_value());
    // The 1920x1080 screen differs from the last window size, so one new bitmap is expected.
    EXPECT_EQ(bitmaps, 1);
    EXPECT_EQ(screen->image, capture_display(primary())->image);
  }
  // Dropping the buffers frees their bitmap and memory context.
  EXPECT_EQ(sim::object_counts().bitmaps, before.bitmaps);
  EXPECT_EQ(sim::object_counts().dcs, before.dcs);
}

// A failed copy drops the kept bitmap: the next capture makes a new one and succeeds.
TEST_F(CaptureTest, AFailedCopyDropsTheKeptBitmap) {
  HWND shared = add(u"Editor", {100, 100, 500, 400}, kShared);
  CaptureBuffers buffers;
  ASSERT_TRUE(
      capture_window(WindowCapturer{shared, false}, filter(), base::Generation::Current, &buffers)
          .has_value());
  // Makes the next BitBlt fail with this code, so the second capture returns an error.
  sim::fail_next("BitBlt", ERROR_INVALID_HANDLE);
  EXPECT_FALSE(
      capture_window(WindowCapturer{shared, false}, filter(), base::Generation::Current, &buffers)
          .has_value());
  int bitmaps = 0;
  sim::set_call_hook(
      [&](std::string_view function) { bitmaps += function == "CreateCompatibleBitmap"; });
  auto again =
      capture_window(WindowCapturer{shared, false}, filter(), base::Generation::Current, &buffers);
  ASSERT_TRUE(again.has_value() && again->has_value());
  // The window's size has not changed, yet a bitmap is created: the failed copy left none kept.
  EXPECT_EQ(bitmaps, 1);
  EXPECT_EQ((*again)->image, window_frame(shared).image);
}

TEST_F(CaptureTest, SystemCapturerKinds) {
  add(u"Editor", {100, 100, 500, 400}, kShared);
  const DisplayCapturer display{primary()};
  // Full without lists: the plain screen with its desktop.
  auto full = SystemCapturer::full(display).capture(filter());
  ASSERT_TRUE(full.has_value() && full->has_value());
  // Without lists the full capture is unfiltered, so the desktop colour shows.
  EXPECT_EQ(at(**full, 10, 10), kDesktop);
  // Full with a list, and Display: filtered.
  auto full_filtered = SystemCapturer::full(display).capture(filter("Secret"));
  ASSERT_TRUE(full_filtered.has_value() && full_filtered->has_value());
  // With a list the full capture is filtered, and the unlisted desktop turns white.
  EXPECT_EQ(at(**full_filtered, 10, 10), kWhite);
  auto filtered = SystemCapturer::display(display).capture(filter());
  ASSERT_TRUE(filtered.has_value() && filtered->has_value());
  EXPECT_EQ(at(**filtered, 10, 10), kWhite);
  EXPECT_EQ(at(**filtered, 200, 200), kShared);
}

TEST_F(CaptureTest, DebugTexts) {
  // Handle values are replaced by placeholders in the debug texts.
  EXPECT_EQ((WindowCapturer{desktop_, true}).debug_text(),
            "WindowCapturer(<hwnd>, special_window: true)");
  EXPECT_EQ((WindowCapturer{desktop_, false}).debug_text(),
            "WindowCapturer(<hwnd>, special_window: false)");
  EXPECT_EQ((DisplayCapturer{primary()}).debug_text(), "DisplayCapturer(id:<HMONITOR>)");
}

TEST_F(CaptureTest, NewWindowCapturerMarksSpecialClasses) {
  HWND special = add(u"Doc", {0, 0, 10, 10}, kShared, u"PARTSDialogWindowPart");
  HWND plain = add(u"Doc", {0, 0, 10, 10}, kShared, u"App");
  for (base::Generation g : {base::Generation::Current, base::Generation::Legacy}) {
    EXPECT_TRUE(new_window_capturer(special, g).value().special_window);
    EXPECT_FALSE(new_window_capturer(plain, g).value().special_window);
  }
  sim::close_window(plain);
  // The closed window gives an error instead of a capturer.
  EXPECT_FALSE(new_window_capturer(plain, base::Generation::Legacy).has_value());
}

TEST_F(CaptureTest, FailedGetDIBitsEndsTheProcess) {
  add(u"Editor", {100, 100, 500, 400}, kShared);
  // EXPECT_EXIT runs the block in a child process; a failing GetDIBits must end it with code 101
  // and this message rather than return an error.
  EXPECT_EXIT(
      {
        sim::fail_next("GetDIBits", ERROR_INVALID_PARAMETER);
        (void)capture_display(primary());
      },
      testing::ExitedWithCode(101), "Bug: call to GetDIBits returned an error");
}

}  // namespace
}  // namespace kestrano::capture
