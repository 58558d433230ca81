// The frame tick: the arithmetic of the frame geometry and the cursor position, and the pictures
// that reach the video track on the desktop model with the in-process room.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture/title_filter.h"
#include "client/frame_tick.h"
#include "share_test_support.h"

namespace kestrano::client {
namespace {

using testing::blank_picture;
using testing::identity_of;
using testing::same_picture;
using testing::screen_rgba;
using testing::to_i420;
namespace sim = win32::sim;

// The int32 bounds that rounding saturates to and that sums wrap across.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(FrameTickArithmetic, RoundingSaturatesAndSumsWrap) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::int32_t expected;
  };
  // Halves round away from zero, values beyond the int32 range (infinities included) clamp to its
  // limits, and NaN gives 0; 2147483646.6 rounds to kMax itself.
  for (const Case& c :
       {Case{0.5, 1}, Case{-0.5, -1}, Case{2.5, 3}, Case{-2.4999, -2}, Case{2147483646.6, kMax},
        Case{2147483647.0, kMax}, Case{1e300, kMax}, Case{-2147483648.4, kMin}, Case{-1e300, kMin},
        Case{inf, kMax}, Case{-inf, kMin}, Case{std::nan(""), 0}})
    EXPECT_EQ(round_saturating_i32(c.value), c.expected) << c.value;

  EXPECT_EQ(wrapping_add_i32(kMax, 1), kMin);
  EXPECT_EQ(wrapping_add_i32(kMin, -1), kMax);
  EXPECT_EQ(wrapping_add_i32(-5, 3), -2);
  EXPECT_EQ(wrapping_mul_u32(100, 42949673u), 4u);  // 4294967300 mod 2^32
  // 0xFFFFFFFF is -1 mod 2^32, so its square is 1.
  EXPECT_EQ(wrapping_mul_u32(0xFFFFFFFFu, 0xFFFFFFFFu), 1u);
}

TEST(FrameTickArithmetic, GeometryOfCapturedRectangles) {
  struct Case {
    std::uint32_t width, height;
    geometry::Rect rect;
    FrameGeometry expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Scale is the frame size divided by the rectangle's extent, and the offset is minus the left or
  // top edge times that scale: 960 / (2020 - 100) = 0.5 and -100 * 0.5 = -50.
  for (const Case& c : {
           Case{1920, 1080, {0, 1920, 0, 1080}, {1.0, 1.0, 0, 0, 1920, 1080}},
           Case{1920, 1080, {-1920, 0, 0, 1080}, {1.0, 1.0, 1920, 0, 1920, 1080}},
           Case{960, 540, {100, 2020, 200, 1280}, {0.5, 0.5, -50, -100, 960, 540}},
           // An empty extent: an infinite scale, 0 for a zero edge (NaN), the limit otherwise.
           Case{10, 10, {0, 0, 7, 7}, {inf, inf, 0, kMin, 10, 10}},
           // Extents beyond 32 bits wrap: INT_MAX - INT_MIN is -1.
           Case{4, 2, {kMin, kMax, -3, -1}, {-4.0, 1.0, kMin, 3, 4, 2}},
       }) {
    // In the last case the x extent wraps to -1, giving a scale of 4 / -1 = -4 and an offset of
    // 2147483648 * -4 that saturates to kMin; the y extent of 2 gives scale 1 and offset 3.
    const FrameGeometry geometry = frame_geometry_of(c.width, c.height, c.rect);
    EXPECT_EQ(geometry, c.expected) << c.rect.x0 << ".." << c.rect.x1;
  }
}

TEST(FrameTickArithmetic, CursorPositionInsideTheFrameOnly) {
  const FrameGeometry left_monitor{1.0, 1.0, 800, 0, 800, 600};
  const FrameGeometry half{0.5, 0.5, -50, -100, 960, 540};
  struct Case {
    FrameGeometry geometry;
    POINT cursor;
    std::optional<POINT> expected;
  };
  // Each coordinate is scaled, rounded, then shifted by the offset with wrapping, and kept only
  // within [0, width) and [0, height): -300 + 800 = 500, and 101 * 0.5 = 50.5 rounds to 51, and 51
  // - 50 = 1.
  for (const Case& c : {
           Case{left_monitor, {-300, 250}, POINT{500, 250}},
           Case{left_monitor, {-800, 0}, POINT{0, 0}},
           Case{left_monitor, {-1, 599}, POINT{799, 599}},
           Case{left_monitor, {0, 10}, std::nullopt},      // right of it
           Case{left_monitor, {-801, 10}, std::nullopt},   // left of it: negative
           Case{left_monitor, {-400, -1}, std::nullopt},   // above it
           Case{left_monitor, {-400, 600}, std::nullopt},  // below it
           Case{half, {101, 201}, POINT{1, 1}},            // 50.5 and 100.5 round up
           Case{half, {2018, 1278}, POINT{959, 539}},
           Case{half, {2019, 1279}, std::nullopt},  // 1009.5 rounds onto the edge: outside
           Case{{1.0, 1.0, kMax, 0, 100, 100}, {kMax, 5}, std::nullopt},  // wraps to -2
       }) {
    const auto at = cursor_position_in_frame(c.geometry, c.cursor);
    ASSERT_EQ(at.has_value(), c.expected.has_value()) << c.cursor.x << "," << c.cursor.y;
    if (at) {
      EXPECT_EQ(at->x, c.expected->x);
      EXPECT_EQ(at->y, c.expected->y);
    }
  }
}

// Frame tick tests on the desktop model share this fixture; state_ is the state each frame_tick
// call reads and updates.
class FrameTickTest : public testing::ShareTest {
 protected:
  // The picture the track should show: the capture's area as the screen shows it, with the cursor
  // blended in at the mouse position.
  static std::shared_ptr<media::I420Buffer> expected_picture(image::RgbaImage screen, RECT area,
                                                             POINT mouse) {
    // The cursor is placed relative to the captured area's top-left corner, so a mouse at (-500,
    // 200) on an area starting at (-800, 0) lands at (300, 200).
    image::overlay(screen, *capture::CURSOR_IMAGE, mouse.x - area.left, mouse.y - area.top);
    return to_i420(screen);
  }

  // The last frame on the most recently published track, or null when no track is published or it
  // has received no frame yet.
  std::shared_ptr<const media::I420Buffer> last_on_track() const {
    const auto published = tracks();
    if (published.empty() || !published.back().last_frame)
      return nullptr;
    return published.back().last_frame->buffer;
  }
};

TEST_F(FrameTickTest, SharedScreenShowsTheDesktopWithCursorAndBlockedWindowsWhite) {
  const RECT left_area{-800, 0, 0, 600};
  const HMONITOR shared = sim::add_monitor({u"\\\\.\\DISPLAY2", left_area, false});
  add_window(u"Editor", {-700, 50, -300, 450}, 0xFF3060A0);
  add_window(u"Secret notes", {-250, 100, -50, 300}, 0xFF102030);
  // The pattern "Secret*" makes the notes window blocked while the editor stays allowed.
  state_.application_filter = capture::create_application_filter("Secret*", "").value();
  offer({});
  ASSERT_TRUE(set_mode(share_mode::Display{identity_of(shared)}).has_value());
  const POINT mouse{-500, 200};
  sim::mouse_move(mouse);

  frame_tick(state_);
  // With a list, only the allowed windows show; everything else, the blocked window included, is
  // white.
  image::RgbaImage screen = screen_rgba(left_area);
  // A white 800x600 image with the editor's pixels copied back: the editor's left edge -700 minus
  // the area's -800 gives x 100, and it is 400 wide over rows 50 to 449.
  image::RgbaImage allowed(800, 600, 0xFF);
  for (std::uint32_t y = 50; y < 450; ++y)
    std::copy_n(screen.pixel(100, y), 400 * 4, allowed.pixel(100, y));
  const auto expected = expected_picture(std::move(allowed), left_area, mouse);
  const auto pushed = last_on_track();
  ASSERT_TRUE(pushed);
  EXPECT_TRUE(same_picture(*pushed, *expected));
  // The area's left edge of -800 gives an x offset of 800 at scale 1.
  EXPECT_EQ(state_.frame_geometry, (FrameGeometry{1.0, 1.0, 800, 0, 800, 600}));

  // Without lists the whole screen shows, the desktop around the windows as well.
  state_.application_filter = {};
  frame_tick(state_);
  EXPECT_TRUE(
      same_picture(*last_on_track(), *expected_picture(screen_rgba(left_area), left_area, mouse)));
}

TEST_F(FrameTickTest, SharedWindowFollowsItsResizesAndTheCursorLeavesIt) {
  HWND window = add_window(u"Drawing", {200, 100, 600, 400}, 0xFF50A050);
  offer({window});
  ASSERT_TRUE(set_mode(share_mode::Window{identity_of(window)}).has_value());
  sim::mouse_move({300, 150});
  frame_tick(state_);
  ASSERT_TRUE(last_on_track());
  EXPECT_TRUE(same_picture(*last_on_track(), *expected_picture(screen_rgba({200, 100, 600, 400}),
                                                               {200, 100, 600, 400}, {300, 150})));
  // The window's own rectangle is the capture area, so the offsets are minus its top-left corner.
  EXPECT_EQ(state_.frame_geometry, (FrameGeometry{1.0, 1.0, -200, -100, 400, 300}));

  sim::move_window(window, {50, 60, 750, 560});
  sim::mouse_move({1000, 900});  // outside the window: no cursor
  frame_tick(state_);
  // The frame buffer follows the window's new 700x500 size on the very next tick.
  EXPECT_EQ(state_.video_frame.buffer->width(), 700);
  EXPECT_EQ(state_.video_frame.buffer->height(), 500);
  EXPECT_EQ(state_.frame_geometry, (FrameGeometry{1.0, 1.0, -50, -60, 700, 500}));
  EXPECT_TRUE(same_picture(*last_on_track(), *to_i420(screen_rgba({50, 60, 750, 560}))));
}

TEST_F(FrameTickTest, FreezeRepeatsTheLastFrame) {
  HWND window = add_window(u"Slides", {0, 0, 640, 480}, 0xFF204080);
  offer({window});
  ASSERT_TRUE(set_mode(share_mode::Window{identity_of(window)}).has_value());
  sim::mouse_move({1500, 1000});
  frame_tick(state_);
  const auto before = to_i420(screen_rgba({0, 0, 640, 480}));
  ASSERT_TRUE(same_picture(*last_on_track(), *before));

  ASSERT_TRUE(set_mode(share_mode::Freeze{}).has_value());
  sim::fill_window(window, 0xFFE0E000);
  sim::move_window(window, {0, 0, 300, 200});
  // Frame count on the first track before the frozen ticks.
  const auto frames = tracks()[0].frames;
  frame_tick(state_);
  frame_tick(state_);
  // Each frozen tick still pushes a frame that repeats the last picture, although the window was
  // refilled and shrunk; with no area captured, the geometry is cleared.
  EXPECT_EQ(tracks()[0].frames, frames + 2);
  EXPECT_TRUE(same_picture(*last_on_track(), *before));
  EXPECT_FALSE(state_.frame_geometry);
}

TEST_F(FrameTickTest, NothingGivesNoTrackAndNoFrames) {
  add_window(u"Mail", {0, 0, 800, 600}, 0xFF804020);
  ASSERT_TRUE(set_mode(share_mode::Nothing{}).has_value());
  for (int i = 0; i < 3; ++i)
    frame_tick(state_);
  // In Nothing mode no track is published however many ticks run, and no geometry is kept.
  EXPECT_TRUE(tracks().empty());
  EXPECT_FALSE(state_.frame_geometry);
  // The source gets the blank frame and nothing else.
  EXPECT_TRUE(same_picture(*state_.video_source->last_frame()->buffer, *blank_picture(1920, 1080)));
}

TEST_F(FrameTickTest, FailedCapturesPushThePreviousFrame) {
  const RECT second_area{1920, 0, 2560, 480};
  HMONITOR second = sim::add_monitor({u"\\\\.\\DISPLAY2", second_area, false});
  add_window(u"Terminal", {2000, 40, 2400, 300}, 0xFF000080);
  offer({});
  ASSERT_TRUE(set_mode(share_mode::Display{identity_of(second)}).has_value());
  sim::mouse_move({10, 10});
  frame_tick(state_);
  const auto good = to_i420(screen_rgba(second_area));
  ASSERT_TRUE(same_picture(*last_on_track(), *good));
  const auto geometry = state_.frame_geometry;

  // The monitor goes away: every tick warns and pushes the frame that is in the buffer.
  sim::remove_monitor(second);
  const auto frames = tracks()[0].frames;
  frame_tick(state_);
  frame_tick(state_);
  EXPECT_EQ(tracks()[0].frames, frames + 2);
  EXPECT_TRUE(same_picture(*last_on_track(), *good));
  // The geometry of the last good capture stays in place while captures fail.
  EXPECT_EQ(state_.frame_geometry, geometry);
}

TEST_F(FrameTickTest, PushedFrameKeepsItsPixelsWhileTheNextIsCaptured) {
  HWND window = add_window(u"Chart", {0, 0, 320, 240}, 0xFF0080FF);
  offer({window});
  ASSERT_TRUE(set_mode(share_mode::Window{identity_of(window)}).has_value());
  sim::mouse_move({1800, 1000});
  frame_tick(state_);
  // What the encoder still holds of the first push...
  const auto held = last_on_track();
  ASSERT_TRUE(held);
  const auto first = to_i420(screen_rgba({0, 0, 320, 240}));

  // ...is not touched by the next capture into the same-sized buffer, nor by the blank frame.
  sim::fill_window(window, 0xFFFF2000);
  frame_tick(state_);
  // The new capture shows the refilled window, so the picture on the track has changed.
  EXPECT_FALSE(same_picture(*last_on_track(), *first));
  clear_frame_buffer(state_.video_frame);
  // The buffer handed to the track earlier is not written over by the next capture into a
  // same-sized buffer, nor by clearing, so each push keeps its pixels apart from the buffer being
  // refilled.
  EXPECT_TRUE(same_picture(*held, *first));
}

TEST_F(FrameTickTest, ClearFrameBufferKeepsTheBufferSize) {
  // 101x51 is odd in both dimensions, where the halved I420 chroma planes must round; clearing has
  // to keep that exact size.
  HWND window = add_window(u"Small", {0, 0, 101, 51}, 0xFF000000);
  offer({window});
  ASSERT_TRUE(set_mode(share_mode::Window{identity_of(window)}).has_value());
  frame_tick(state_);
  clear_frame_buffer(state_.video_frame);
  EXPECT_TRUE(same_picture(*state_.video_frame.buffer, *blank_picture(101, 51)));
}

}  // namespace
}  // namespace kestrano::client
