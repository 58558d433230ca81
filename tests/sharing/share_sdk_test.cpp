// End to end: a shared screen of the desktop model published with LiveKit's own SDK to the test
// media server, both real, inside the private network namespace of scripts/netns-run (elsewhere
// these tests skip). The frame tick runs on its 150 ms period under a lock, as the session does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "capture/title_filter.h"
#include "media/livekit/sdk_room.h"
#include "media/room_test_support.h"
#include "media/test_media_server.h"
#include "sharing/frame_tick.h"
#include "sharing/share_mode.h"
#include "win32/sim/desktop.h"

namespace kestrano::sharing {
namespace {

using namespace std::chrono_literals;
namespace sim = win32::sim;
using kestrano::testing::TestMediaServer;

constexpr std::uint8_t kWhiteLuma = 235;

template <class Handle>
std::int64_t identity_of(Handle handle) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
}

TEST(ShareOverSdk, SharedScreenReachesTheServerAtItsSizeAndRateWithoutBlockedPixels) {
  if (const std::string reason = kestrano::testing::network_namespace_skip_reason();
      !reason.empty())
    GTEST_SKIP() << reason;
  setenv("SSL_CERT_FILE", (kestrano::testing::test_tls_dir() / "ca.crt").c_str(), 1);
  std::string error;
  auto server = TestMediaServer::start({}, &error);
  ASSERT_TRUE(server) << error;
  auto connector = media::livekit::SdkRoomConnector::create(KESTRANO_LIVEKIT_LIBRARY_DIR);
  ASSERT_TRUE(connector.has_value()) << connector.error();
  boost::asio::thread_pool pool(2);
  auto joined = media::testing::run(
      pool, (*connector)->connect(server->url(), server->token("customer"), {}));
  ASSERT_TRUE(joined.has_value()) << joined.error().debug();

  // A 640 x 480 screen left of the primary one, with an allowed and a blocked window.
  sim::reset();
  const RECT area{-640, 0, 0, 480};
  const HMONITOR screen = sim::add_monitor({u"\\\\.\\DISPLAY2", area, false});
  const RECT blocked{-300, 100, -100, 300};
  sim::WindowSpec spec;
  spec.style = WS_POPUP | WS_VISIBLE;
  spec.title = u"Quarterly report";
  spec.rect = {-600, 20, -320, 460};
  spec.color = 0xFF2060C0;
  sim::add_window(spec);
  spec.title = u"Banking secrets";
  spec.rect = blocked;
  spec.color = 0xFFFF0000;
  sim::add_window(spec);
  sim::mouse_move({-500, 240});

  std::mutex session_lock;
  ShareState state =
      new_share_state(capture::create_application_filter("Banking*", "").value(), joined->room);
  OfferedShares offered;
  protocol::DesktopClientShareInfo info;
  info.Screens.push_back({identity_of(screen), {}, {}, {}});
  offered.record(info);

  // Every pushed frame is checked where the blocked window lies.
  std::atomic<std::uint64_t> pushed{0};
  std::atomic<std::uint64_t> leaked{0};
  std::atomic<std::uint64_t> wrong_size{0};
  state.video_source->add_sink([&](const media::SourceFrame& frame) {
    ++pushed;
    const media::I420Buffer& buffer = *frame.buffer;
    if (buffer.width() != 640 || buffer.height() != 480) {
      ++wrong_size;
      return;
    }
    for (int y = blocked.top - area.top; y < blocked.bottom - area.top; ++y)
      for (int x = blocked.left - area.left; x < blocked.right - area.left; ++x)
        if (buffer.data_y()[static_cast<std::size_t>(y * buffer.stride_y() + x)] != kWhiteLuma)
          ++leaked;
  });

  {
    std::lock_guard lock(session_lock);
    auto answer = media::testing::run(
        pool, set_share_mode(state, offered, share_mode::Display{identity_of(screen)}));
    ASSERT_TRUE(answer.has_value()) << answer.error();
  }
  // The first push is for the frame captured before the track existed: skip it.
  pushed = 0;

  // The ticker counts its ticks: every tick pushes exactly one frame, whatever the machine's load
  // does to the pace. The pace itself is a matter for a benchmark, not for this test.
  std::atomic<bool> ticking{true};
  std::atomic<std::uint64_t> ticks{0};
  std::thread ticker([&] {
    auto next = std::chrono::steady_clock::now();
    while (ticking) {
      {
        std::lock_guard lock(session_lock);
        frame_tick(state);
        ++ticks;
      }
      next += kFrameTickInterval;
      std::this_thread::sleep_until(next);
    }
  });

  // The server decodes the frames as they come: ten more after the first three. The limits leave
  // the sanitizer build time on a loaded machine.
  const auto first = server
                         ->command({{"cmd", "wait_video"},
                                    {"name", "kestrano-desktop-client"},
                                    {"frames", 3},
                                    {"timeout_ms", 120000}},
                                   130s)
                         .at("track");
  const std::uint64_t first_frames = first.at("frames").get<std::uint64_t>();
  const auto later = server
                         ->command({{"cmd", "wait_video"},
                                    {"name", "kestrano-desktop-client"},
                                    {"frames", first_frames + 10},
                                    {"timeout_ms", 120000}},
                                   130s)
                         .at("track");
  ticking = false;
  ticker.join();
  std::printf("%llu ticks pushed %llu frames, the server decoded %llu\n",
              static_cast<unsigned long long>(ticks.load()),
              static_cast<unsigned long long>(pushed.load()),
              static_cast<unsigned long long>(later.at("frames").get<std::uint64_t>()));

  EXPECT_EQ(later.at("source"), "SCREEN_SHARE");
  EXPECT_EQ(later.at("width").get<int>(), 640);
  EXPECT_EQ(later.at("height").get<int>(), 480);
  EXPECT_EQ(pushed.load(), ticks.load());
  // The server cannot decode more frames than were pushed.
  EXPECT_LE(later.at("frames").get<std::uint64_t>(), pushed.load() + 1);
  EXPECT_EQ(wrong_size.load(), 0u);
  EXPECT_EQ(leaked.load(), 0u);

  // Sharing nothing unpublishes the track at the server.
  {
    std::lock_guard lock(session_lock);
    ASSERT_TRUE(media::testing::run(pool, set_share_mode(state, offered, share_mode::Nothing{}))
                    .has_value());
  }
  server->command(
      {{"cmd", "wait_unpublished"}, {"name", "kestrano-desktop-client"}, {"timeout_ms", 60000}},
      70s);
  EXPECT_TRUE(joined->room->local_track_publications().empty());
}

}  // namespace
}  // namespace kestrano::sharing
