// The frame tick on monitors that the desktop model adds and removes through its own test
// interface: a shared screen left of the primary one, and a monitor that goes away.
#include <gtest/gtest.h>

#include "capture/title_filter.h"
#include "share_test_support.h"
#include "sharing/frame_tick.h"
#include "win32/sim/desktop.h"

namespace kestrano::sharing {
namespace {

using testing::identity_of;
using testing::same_picture;
using testing::screen_rgba;
using testing::to_i420;
using FrameTickTest = testing::FrameTickTest;
namespace sim = win32::sim;

TEST_F(FrameTickTest, SharedScreenShowsTheDesktopWithCursorAndBlockedWindowsWhite) {
  const RECT left_area{-800, 0, 0, 600};
  const HMONITOR shared = sim::add_monitor({u"\\\\.\\DISPLAY2", left_area, false});
  add_window("Editor", {-700, 50, -300, 450}, 0xFF3060A0);
  add_window("Secret notes", {-250, 100, -50, 300}, 0xFF102030);
  state_.application_filter = capture::create_application_filter("Secret*", "").value();
  offer({});
  ASSERT_TRUE(set_mode(share_mode::Display{identity_of(shared)}).has_value());
  const POINT mouse{-500, 200};
  sim::mouse_move(mouse);

  frame_tick(state_);
  // With a list, only the allowed windows show; everything else, the blocked window included, is
  // white.
  image::RgbaImage screen = screen_rgba(*desktop_, left_area);
  image::RgbaImage allowed(800, 600, 0xFF);
  for (std::uint32_t y = 50; y < 450; ++y)
    std::copy_n(screen.pixel(100, y), 400 * 4, allowed.pixel(100, y));
  const auto expected = expected_picture(std::move(allowed), left_area, mouse);
  const auto pushed = last_on_track();
  ASSERT_TRUE(pushed);
  EXPECT_TRUE(same_picture(*pushed, *expected));
  EXPECT_EQ(state_.frame_geometry, (FrameGeometry{1.0, 1.0, 800, 0, 800, 600}));

  // Without lists the whole screen shows, the desktop around the windows as well.
  state_.application_filter = {};
  frame_tick(state_);
  EXPECT_TRUE(same_picture(*last_on_track(),
                           *expected_picture(screen_rgba(*desktop_, left_area), left_area, mouse)));
}

TEST_F(FrameTickTest, FailedCapturesPushThePreviousFrame) {
  const RECT second_area{1920, 0, 2560, 480};
  HMONITOR second = sim::add_monitor({u"\\\\.\\DISPLAY2", second_area, false});
  add_window("Terminal", {2000, 40, 2400, 300}, 0xFF000080);
  offer({});
  ASSERT_TRUE(set_mode(share_mode::Display{identity_of(second)}).has_value());
  sim::mouse_move({10, 10});
  frame_tick(state_);
  const auto good = to_i420(screen_rgba(*desktop_, second_area));
  ASSERT_TRUE(same_picture(*last_on_track(), *good));
  const auto geometry = state_.frame_geometry;

  // The monitor goes away: every tick warns and pushes the frame that is in the buffer.
  sim::remove_monitor(second);
  const auto frames = tracks()[0].frames;
  frame_tick(state_);
  frame_tick(state_);
  EXPECT_EQ(tracks()[0].frames, frames + 2);
  EXPECT_TRUE(same_picture(*last_on_track(), *good));
  EXPECT_EQ(state_.frame_geometry, geometry);
}

// A shared window of one size costs no new bitmap, memory context or frame buffer per tick; its
// bitmap and context follow a resize and are freed when nothing is shared.
TEST_F(FrameTickTest, TicksOfOneSizeMakeNoNewBitmapOrContext) {
  HWND window = add_window("Drawing", {200, 100, 600, 400}, 0xFF50A050);
  offer({window});
  const sim::ObjectCounts before = sim::object_counts();
  ASSERT_TRUE(set_mode(share_mode::Window{identity_of(window)}).has_value());
  tick();
  const auto* frame_buffer = state_.video_frame.buffer.get();
  int bitmaps = 0;
  int contexts = 0;
  sim::set_call_hook([&](std::string_view function) {
    bitmaps += function == "CreateCompatibleBitmap";
    contexts += function == "CreateCompatibleDC";
  });
  for (int i = 0; i < 5; ++i)
    tick();
  EXPECT_EQ(bitmaps, 0);
  EXPECT_EQ(contexts, 0);
  EXPECT_EQ(state_.video_frame.buffer.get(), frame_buffer);

  desktop_->move_window(window, {50, 60, 750, 560});
  tick();
  tick();
  EXPECT_EQ(bitmaps, 1);
  EXPECT_EQ(contexts, 1);
  EXPECT_TRUE(same_picture(*last_on_track(), *to_i420(screen_rgba(*desktop_, {50, 60, 750, 560}))));
  sim::set_call_hook(nullptr);

  ASSERT_TRUE(set_mode(share_mode::Nothing{}).has_value());
  tick();
  EXPECT_EQ(sim::object_counts().bitmaps, before.bitmaps);
  EXPECT_EQ(sim::object_counts().dcs, before.dcs);
}

}  // namespace
}  // namespace kestrano::sharing
