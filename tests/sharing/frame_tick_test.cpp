// The frame tick: the pictures that reach the video track, on the test desktop with the in-process
// room.
#include <gtest/gtest.h>

#include "share_test_support.h"
#include "sharing/frame_tick.h"

namespace kestrano::sharing {
namespace {

using testing::blank_picture;
using testing::identity_of;
using testing::same_picture;
using testing::screen_rgba;
using testing::to_i420;
using FrameTickTest = testing::FrameTickTest;

// The window is 400 x 300 at (200, 100), so the geometry's offsets are -200 and -100: the cursor
// at (300, 150) lands at (100, 50) in the frame, inside it, and the expected picture carries it
// there.
TEST_F(FrameTickTest, SharedWindowFollowsItsResizesAndTheCursorLeavesIt) {
  HWND window = add_window("Drawing", {200, 100, 600, 400}, 0xFF50A050);
  offer({window});
  ASSERT_TRUE(set_mode(share_mode::Window{identity_of(window)}).has_value());
  move_mouse({300, 150});
  tick();
  ASSERT_TRUE(last_on_track());
  EXPECT_TRUE(
      same_picture(*last_on_track(), *expected_picture(screen_rgba(*desktop_, {200, 100, 600, 400}),
                                                       {200, 100, 600, 400}, {300, 150})));
  EXPECT_EQ(state_.frame_geometry, (FrameGeometry{1.0, 1.0, -200, -100, 400, 300}));

  // After the resize the buffer must follow the new 700 x 500 size. The cursor at (1000, 900) maps
  // to (950, 840), which is beyond both sides, so the expected picture is the plain conversion
  // with no cursor drawn.
  desktop_->move_window(window, {50, 60, 750, 560});
  move_mouse({1000, 900});  // outside the window: no cursor
  tick();
  EXPECT_EQ(state_.video_frame.buffer->width(), 700);
  EXPECT_EQ(state_.video_frame.buffer->height(), 500);
  EXPECT_EQ(state_.frame_geometry, (FrameGeometry{1.0, 1.0, -50, -60, 700, 500}));
  EXPECT_TRUE(same_picture(*last_on_track(), *to_i420(screen_rgba(*desktop_, {50, 60, 750, 560}))));
}

// The cursor is parked at (1500, 1000), outside the 640 x 480 window, so the first frame is the
// bare window.
TEST_F(FrameTickTest, FreezeRepeatsTheLastFrame) {
  HWND window = add_window("Slides", {0, 0, 640, 480}, 0xFF204080);
  offer({window});
  ASSERT_TRUE(set_mode(share_mode::Window{identity_of(window)}).has_value());
  move_mouse({1500, 1000});
  tick();
  const auto before = to_i420(screen_rgba(*desktop_, {0, 0, 640, 480}));
  ASSERT_TRUE(same_picture(*last_on_track(), *before));

  // Freeze comes before the window is repainted and shrunk, so any change in the pushed picture
  // would show that capturing went on.
  ASSERT_TRUE(set_mode(share_mode::Freeze{}).has_value());
  desktop_->fill_window(window, 0xFFE0E000);
  desktop_->move_window(window, {0, 0, 300, 200});
  // Each tick in Freeze still pushes a frame. The count is taken here so that exactly two more can
  // be checked, and the geometry is empty because the mode change cleared it and nothing has been
  // captured since.
  const auto frames = tracks()[0].frames;
  tick();
  tick();
  EXPECT_EQ(tracks()[0].frames, frames + 2);
  EXPECT_TRUE(same_picture(*last_on_track(), *before));
  EXPECT_FALSE(state_.frame_geometry);
}

// A window is present, but with Nothing no track is ever published; the ticks only feed the
// source.
TEST_F(FrameTickTest, NothingGivesNoTrackAndNoFrames) {
  add_window("Mail", {0, 0, 800, 600}, 0xFF804020);
  ASSERT_TRUE(set_mode(share_mode::Nothing{}).has_value());
  for (int i = 0; i < 3; ++i)
    tick();
  EXPECT_TRUE(tracks().empty());
  EXPECT_FALSE(state_.frame_geometry);
  // The source gets the blank frame and nothing else.
  EXPECT_TRUE(same_picture(*state_.video_source->last_frame()->buffer, *blank_screen()));
}

// The cursor at (1800, 1000) lies outside the 320 x 240 window, so both captures compare against
// plain conversions.
TEST_F(FrameTickTest, PushedFrameKeepsItsPixelsWhileTheNextIsCaptured) {
  HWND window = add_window("Chart", {0, 0, 320, 240}, 0xFF0080FF);
  offer({window});
  ASSERT_TRUE(set_mode(share_mode::Window{identity_of(window)}).has_value());
  move_mouse({1800, 1000});
  // `held` keeps a reference to the first pushed frame, standing for what the encoder may still
  // read after the next tick.
  tick();
  // What the encoder still holds of the first push...
  const auto held = last_on_track();
  ASSERT_TRUE(held);
  const auto first = to_i420(screen_rgba(*desktop_, {0, 0, 320, 240}));

  // ...is not touched by the next capture into the same-sized buffer, nor by the blank frame.
  desktop_->fill_window(window, 0xFFFF2000);
  tick();
  // The second capture, into a buffer of the same size, must differ from the first. Clearing the
  // state's buffer afterwards must leave the held frame as it was.
  EXPECT_FALSE(same_picture(*last_on_track(), *first));
  clear_frame_buffer(state_.video_frame);
  EXPECT_TRUE(same_picture(*held, *first));
}

// The window's sides, 101 and 51, are odd, so the blank frame has to keep a size that does not
// halve evenly.
TEST_F(FrameTickTest, ClearFrameBufferKeepsTheBufferSize) {
  HWND window = add_window("Small", {0, 0, 101, 51}, 0xFF000000);
  offer({window});
  ASSERT_TRUE(set_mode(share_mode::Window{identity_of(window)}).has_value());
  tick();
  clear_frame_buffer(state_.video_frame);
  EXPECT_TRUE(same_picture(*state_.video_frame.buffer, *blank_picture(101, 51)));
}

}  // namespace
}  // namespace kestrano::sharing
