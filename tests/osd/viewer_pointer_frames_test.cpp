// The viewer-pointer frames that the program carries: they decode and follow the animation's
// description.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "base/log.h"
#include "osd/viewer_pointer.h"

namespace kestrano::osd {
namespace {

std::vector<image::RgbaImage> all_frames() {
  std::vector<image::RgbaImage> frames;
  ViewerPointerFrames iter;
  while (auto frame = iter.next()) {
    EXPECT_EQ(frame->display_time, std::chrono::milliseconds(30));
    EXPECT_EQ(frame->half_width, 93);
    EXPECT_EQ(frame->half_height, 93);
    frames.push_back(std::move(frame->image));
  }
  return frames;
}

const std::vector<image::RgbaImage>& frames() {
  static const std::vector<image::RgbaImage> decoded = all_frames();
  return decoded;
}

std::uint8_t alpha_at(const image::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return image.pixel(x, y)[3];
}

// The visible extent along the centre row to the right of the centre: the first and the last
// column (as distances from the centre line x = 93) with a visible pixel, or none.
struct Extent {
  int inner = -1;
  int outer = -1;
};
// Runs of visible pixels along row 92 from the centre outwards.
std::vector<Extent> runs_right(const image::RgbaImage& image) {
  std::vector<Extent> runs;
  bool inside = false;
  for (int x = 93; x < 186; ++x) {
    const bool visible = alpha_at(image, x, 92) != 0;
    if (visible && !inside)
      runs.push_back({x - 93, x - 93 + 1});
    if (visible)
      runs.back().outer = x - 93 + 1;
    inside = visible;
  }
  return runs;
}

int visible_pixels(const image::RgbaImage& image) {
  int n = 0;
  for (std::size_t i = 3; i < image.pixels.size(); i += 4)
    n += image.pixels[i] != 0;
  return n;
}

TEST(ViewerPointerFrames, DecodeToTheDescribedColourAndAlphaSteps) {
  ASSERT_EQ(VIEWER_POINTER_FRAMES.size(), 138u);
  ASSERT_EQ(frames().size(), 138u);
  const std::set<int> steps = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  for (std::size_t f = 0; f < frames().size(); ++f) {
    const auto& image = frames()[f];
    ASSERT_EQ(image.width, 186u);
    ASSERT_EQ(image.height, 186u);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      const std::uint8_t* p = &image.pixels[i];
      ASSERT_TRUE(steps.count(p[3])) << "frame " << f + 1 << " alpha " << int(p[3]);
      if (p[3] != 0) {
        ASSERT_EQ(p[0], 151) << "frame " << f + 1;
        ASSERT_EQ(p[1], 199);
        ASSERT_EQ(p[2], 215);
      }
    }
  }
  // Compressed, as small as the description says (about 120 to 1,400 bytes each).
  for (const auto& png : VIEWER_POINTER_FRAMES)
    EXPECT_LT(png.size(), 1500u);
}

TEST(ViewerPointerFrames, FollowTheAnimation) {
  auto frame = [](int n) -> const image::RgbaImage& { return frames()[n - 1]; };
  // Frames 1 to 7: a disc grows from the centre to a radius of about 18 pixels.
  int previous = 0;
  for (int n = 1; n <= 7; ++n) {
    const auto runs = runs_right(frame(n));
    ASSERT_EQ(runs.size(), 1u) << "frame " << n;
    EXPECT_EQ(runs[0].inner, 0);
    EXPECT_GT(runs[0].outer, previous);
    previous = runs[0].outer;
  }
  EXPECT_NEAR(previous, 18, 1);
  // Then a ring that travels outwards and thins: no pixels at the centre until the new dot forms.
  {
    const auto runs = runs_right(frame(10));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_GT(runs[0].inner, 5);
  }
  int ring_outer = 0;
  int ring_width = 1000;
  for (int n = 10; n <= 44; n += 2) {
    const auto runs = runs_right(frame(n));
    ASSERT_FALSE(runs.empty()) << "frame " << n;
    const Extent ring = runs.back();
    EXPECT_GE(ring.outer, ring_outer) << "frame " << n;
    EXPECT_LE(ring.outer - ring.inner, ring_width) << "frame " << n;
    ring_outer = ring.outer;
    ring_width = ring.outer - ring.inner;
  }
  // Frame 44: the ring reaches the frame's edge (radius 93); from frame 46 it is gone.
  EXPECT_GE(runs_right(frame(44)).back().outer, 92);
  EXPECT_LE(ring_width, 3);
  for (int n = 46; n <= 138; ++n) {
    const auto& image = frame(n);
    for (std::uint32_t y = 0; y < 186; ++y)
      for (std::uint32_t x = 0; x < 186; ++x)
        if (std::hypot(x + 0.5 - 93, y + 0.5 - 93) > 20) {
          ASSERT_EQ(alpha_at(image, x, y), 0) << "frame " << n << " at " << x << "," << y;
        }
  }
  // The new dot: absent before frame 16, formed at 16, radius about 16 at frame 34.
  EXPECT_EQ(alpha_at(frame(15), 93, 92), 0);
  EXPECT_NE(alpha_at(frame(16), 93, 92), 0);
  EXPECT_NEAR(runs_right(frame(34)).front().outer, 16, 1);
  // It then shrinks steadily, about one pixel of radius every six frames.
  const int r34 = runs_right(frame(34)).front().outer;
  const int r94 = runs_right(frame(94)).front().outer;
  EXPECT_NEAR(r34 - r94, 60 / 6, 2);
  for (int n = 35; n <= 131; ++n)
    EXPECT_LE(runs_right(frame(n)).front().outer, runs_right(frame(n - 1)).front().outer);
  // From frame 132 only the four centre pixels, fading from 224 to 32 by frame 137.
  for (int n = 132; n <= 137; ++n) {
    EXPECT_EQ(visible_pixels(frame(n)), 4) << "frame " << n;
    for (std::uint32_t y = 92; y <= 93; ++y)
      for (std::uint32_t x = 92; x <= 93; ++x)
        EXPECT_EQ(alpha_at(frame(n), x, y), alpha_at(frame(n), 92, 92));
    if (n > 132) {
      EXPECT_LT(alpha_at(frame(n), 92, 92), alpha_at(frame(n - 1), 92, 92));
    }
  }
  EXPECT_EQ(alpha_at(frame(132), 92, 92), 224);
  EXPECT_EQ(alpha_at(frame(137), 92, 92), 32);
  EXPECT_EQ(frame(137), frame(138));
}

TEST(ViewerPointerFrames, IteratorEndsAfterTheLastFrame) {
  ViewerPointerFrames iter;
  int n = 0;
  while (iter.next())
    ++n;
  EXPECT_EQ(n, 138);
  EXPECT_FALSE(iter.next().has_value());
}

TEST(ViewerPointerPainter, FirstFrameDelayLogLine) {
  using base::Generation;
  using std::chrono::milliseconds;
  struct Case {
    Generation generation;
    milliseconds elapsed;
    const char* line;
  };
  const Case cases[] = {
      {Generation::Current, milliseconds(301),
       "[kestrano_lib::client][WARN] Painting the first viewer pointer frame was slow: 301ms"},
      {Generation::Current, milliseconds(300),
       "[kestrano_lib::client][DEBUG] Painting the first viewer pointer frame took 300ms"},
      {Generation::Legacy, milliseconds(12),
       "[kestrano_lib::client25::livekit_client][INFO] Painting the first viewer pointer frame "
       "took 12ms"},
      {Generation::Legacy, milliseconds(500),
       "[kestrano_lib::client25::livekit_client][WARN] Painting the first viewer pointer frame "
       "was slow: 500ms"},
  };
  for (const Case& c : cases) {
    base::ScopedLogCapture logs;
    log_first_frame_time(c.generation, c.elapsed);
    EXPECT_EQ(logs.text(), std::string(c.line) + "\n");
  }
}

}  // namespace
}  // namespace kestrano::osd
