// Viewer-pointer requests: the mapping of percentages to the virtual screen (examples and extremes,
// meant to run clean under UBSan), the bounded painter pool, and a pointer shown on the overlay of
// the desktop model.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "osd/engine.h"
#include "osd/overlay.h"
#include "sharing/pointer.h"
#include "win32/sim/desktop.h"

namespace kestrano::sharing {
namespace {

using namespace std::chrono_literals;
namespace sim = win32::sim;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t kMaxU = std::numeric_limits<std::uint32_t>::max();

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition())
      return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

TEST(PointerMapping, ExamplesAndExtremes) {
  const FrameGeometry full_hd{1.0, 1.0, 0, 0, 1920, 1080};
  const FrameGeometry left_monitor{1.0, 1.0, 1920, 0, 1920, 1080};
  const FrameGeometry half{0.5, 0.5, -50, -100, 960, 540};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    FrameGeometry geometry;
    std::uint32_t x, y;
    GlobalPoint expected;
  };
  for (const Case& c : {
           Case{full_hd, 50, 50, {960, 540}},
           Case{left_monitor, 0, 0, {-1920, 0}},
           Case{half, 100, 100, {2020, 1280}},
           Case{full_hd, 250, 0, {4800, 0}},  // beyond the picture, not refused
           // X * width wraps modulo 2^32 before the division: 4294967295 * 1920 = 4294965376
           // (mod 2^32), / 100 = 42949653.
           Case{full_hd, kMaxU, kMaxU, {42949653, 42949662}},
           // The offsets at the limits: their negation is exact in floating point.
           Case{{1.0, 1.0, kMin, kMax, 100, 100}, 0, 0, {kMax, -kMax}},
           // A tiny scale makes both terms saturate; the sums wrap (kMax + kMax, kMin + kMax).
           Case{{1e-300, 1e-300, -1, 1, 100, 100}, 100, 100, {-2, -1}},
           // An infinite scale (an empty captured extent) gives 0 * 0 terms: the origin.
           Case{{inf, inf, 0, 0, 10, 10}, 50, 50, {0, 0}},
           // A zero scale: infinite reciprocals; 0 * inf is undefined and becomes 0, the rest
           // saturate.
           Case{{0.0, 0.0, 0, 7, 10, 10}, 0, 100, {0, -1}},
       }) {
    EXPECT_EQ(map_percentages_to_global(c.x, c.y, c.geometry), c.expected)
        << c.x << "," << c.y << " -> " << debug_form(c.expected);
  }
}

// A painter that stays until it is let go, so that the pool's bound can be seen.
class HeldPainters {
 public:
  PainterPool::Painter painter() {
    return [this](std::chrono::steady_clock::time_point, std::shared_ptr<osd::Win32Osd>,
                  std::int32_t x, std::int32_t y) {
      std::unique_lock lock(mutex_);
      points_.push_back({x, y});
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<GlobalPoint> points() {
    std::lock_guard lock(mutex_);
    return points_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<GlobalPoint> points_;
};

TEST(PainterPool, AtMostEightRunAtOnce) {
  HeldPainters held;
  PainterPool pool(kMaxViewerPointerPainters, held.painter());
  const auto now = std::chrono::steady_clock::now();
  for (std::int32_t i = 0; i < 8; ++i)
    EXPECT_TRUE(pool.start(now, nullptr, i, -i));
  EXPECT_FALSE(pool.start(now, nullptr, 99, 99));
  EXPECT_EQ(pool.running(), 8u);
  ASSERT_TRUE(eventually([&] { return held.points().size() == 8; }));
  held.release();
  ASSERT_TRUE(eventually([&] { return pool.running() == 0; }));
  EXPECT_TRUE(pool.start(now, nullptr, 1, 1));
  EXPECT_TRUE(eventually([&] { return pool.running() == 0; }));
}

TEST(ShowViewerPointer, AnswersAndStartsPaintersOnlyWithGeometry) {
  HeldPainters held;
  PainterPool pool(2, held.painter());
  protocol::NativeClientViewerPointer request;
  request.X = 100;
  request.Y = 100;

  // Nothing captured since the last mode change: acknowledged, nothing drawn.
  EXPECT_TRUE(show_viewer_pointer(std::nullopt, nullptr, request, pool).has_value());
  EXPECT_EQ(pool.running(), 0u);

  const FrameGeometry half{0.5, 0.5, -50, -100, 960, 540};
  EXPECT_TRUE(show_viewer_pointer(half, nullptr, request, pool).has_value());
  EXPECT_TRUE(show_viewer_pointer(half, nullptr, request, pool).has_value());
  const Answer refused = show_viewer_pointer(half, nullptr, request, pool);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kTooManyViewerPointers);
  ASSERT_TRUE(eventually([&] { return held.points().size() == 2; }));
  EXPECT_EQ(held.points()[0], (GlobalPoint{2020, 1280}));
  held.release();
  EXPECT_TRUE(eventually([&] { return pool.running() == 0; }));
}

TEST(ShowViewerPointer, PointerAppearsOnTheOverlayAndItsPainterEnds) {
  sim::reset();
  constexpr std::uint32_t kLightBlue = 0xFF97C7D7;
  PainterPool pool;
  {
    osd::OsdEngine engine = osd::make_osd_engine();
    const HWND overlay = osd::lock_overlay(engine.osd->overlay.lock())->hwnd();
    protocol::NativeClientViewerPointer request;
    request.X = 25;
    request.Y = 50;
    // A 960 x 540 picture of the whole 1920 x 1080 screen: 25 %, 50 % is the screen's (480, 540).
    const FrameGeometry geometry{0.5, 0.5, 0, 0, 960, 540};
    ASSERT_TRUE(show_viewer_pointer(geometry, engine.osd, request, pool).has_value());
    EXPECT_EQ(pool.running(), 1u);
    EXPECT_TRUE(eventually([&] { return sim::layered_pixel(overlay, 480, 540) == kLightBlue; }));
  }
  // The animation lasts about 4.1 s; then the thread ends and gives its place back.
  EXPECT_TRUE(eventually([&] { return pool.running() == 0; }, 30s));
}

}  // namespace
}  // namespace kestrano::sharing
