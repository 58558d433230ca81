// The whole legacy path on the desktop model: the session start against the legacy session server
// fixture over wss with the program's ctl, draw and thumbnail handlers, and the legacy media-room
// client in the in-process media room. A scripted session shares a screen under a strict filter, a
// window, freezes and stops; no picture on the track and no thumbnail shows the blocked window.
#include <gtest/gtest.h>


#include <openssl/evp.h>

#include "base/log.h"
#include "image/jpeg_decode.h"
#include "capture/monitors.h"
#include "legacy/handlers.h"
#include "legacy/legacy_server.h"
#include "legacy/livekit_client.h"
#include "legacy/media_support.h"
#include "legacy/runtime.h"
#include "legacy/session.h"
#include "media/room_in_process.h"
#include "win32/sim/desktop.h"

namespace kestrano::legacy {
namespace {

using namespace std::chrono_literals;
using testing::event_is;
using testing::Json;
using testing::live_track;
using testing::near_rgb;
using testing::rgb_at;
namespace sim = win32::sim;

constexpr std::uint32_t kAllowed = 0xFF20A040;
constexpr std::uint32_t kBlocked = 0xFFC02020;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

template <class Handle>
std::int64_t id_of(Handle handle) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
}

// The waits are generous: under ThreadSanitizer on a loaded machine a share's first frame can take
// several times its usual second.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::vector<std::uint8_t> base64_decode(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // The block decoder counts the padding as zero bytes.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(std::max(n, 0)) - padding);
  return out;
}

using kestrano::testing::read_jpeg;

// Whether a picture shows the blocked window's colour anywhere on a coarse grid.
template <class At>
bool shows_blocked(std::uint32_t width, std::uint32_t height, At at) {
  for (std::uint32_t y = 2; y + 2 < height; y += std::max(1u, height / 20))
    for (std::uint32_t x = 2; x + 2 < width; x += std::max(1u, width / 20))
      if (near_rgb(at(x, y), kBlocked, 40))
        return true;
  return false;
}

// The one-shot channel of the overlay engine, with an engine in it as the main thread sends one.
async::OneshotReceiver<osd::OsdEngine> engine_channel() {
  auto [tx, rx] = async::oneshot_channel<osd::OsdEngine>();
  (void)std::move(tx).send(osd::OsdEngine{nullptr, std::make_shared<osd::Win32Osd>()});
  return std::move(rx);
}

class LegacyEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", testing::test_ca_file().c_str(), 1); }

  void SetUp() override {
    sim::reset();
    sim::mouse_move({5, 5});
    allowed = add_window(u"Editor", {0, 0, 960, 1080}, kAllowed);
    blocked = add_window(u"Secret bank", {960, 0, 1920, 1080}, kBlocked);
  }
  void TearDown() override {
    token.cancel();
    if (started.valid()) {
      EXPECT_EQ(std::future_status::ready, started.wait_for(20s));
    }
    watch_frames = false;
    if (watcher.joinable())
      watcher.join();
    EXPECT_FALSE(log.contains(token_text)) << "the media-room token was logged";
  }

  HWND add_window(const char16_t* title, RECT rect, std::uint32_t color) {
    sim::WindowSpec spec;
    spec.title = title;
    spec.rect = rect;
    spec.color = color;
    spec.style = WS_POPUP | WS_VISIBLE;
    return sim::add_window(spec);
  }

  void start() {
    const std::string link =
        "wss://localhost:" + std::to_string(server.port()) + "/srv/session/42/otp/pass-word";
    auto url = url::Url::parse(link);
    ASSERT_TRUE(url);
    started = runtime.spawn(run_legacy_link(startlink::SessionServerUrl{std::move(*url), "42"},
                                            engine_channel(), token, connector));
    // Every pushed frame is looked at while the session runs.
    watcher = std::thread([this] {
      std::uint64_t seen = 0;
      while (watch_frames) {
        if (auto track = live_track(*media, kLegacyTrackName);
            track && track->last_frame && track->frames != seen) {
          seen = track->frames;
          const auto& frame = *track->last_frame->buffer;
          if (shows_blocked(frame.width(), frame.height(), [&](std::uint32_t x, std::uint32_t y) {
                return rgb_at(frame, static_cast<int>(x), static_cast<int>(y));
              }))
            ++blocked_frames;
          ++frames_seen;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }

  void send(int id, const std::string& text) {
    ASSERT_TRUE(
        server.command_and_wait({{"cmd", "send"}, {"id", id}, {"text", text}, {"binary", true}}));
  }
  std::optional<Json> wait_message(int id, const std::function<bool(const Json&)>& match,
                                   std::chrono::milliseconds timeout = 60s) {
    return server.wait_for(
        [&](const Json& e) {
          return e.value("event", "") == "message" && e.value("id", 0) == id && match(e);
        },
        timeout);
  }
  std::function<bool(const Json&)> text_is(std::string text) {
    return [text](const Json& e) { return e.value("text", std::string()) == text; };
  }
  bool picture_is(std::uint32_t left, std::uint32_t right, int width = 1920) {
    return wait_until([&] {
      auto track = live_track(*media, kLegacyTrackName);
      if (!track || !track->last_frame || track->last_frame->buffer->width() != width)
        return false;
      const auto& frame = *track->last_frame->buffer;
      return near_rgb(rgb_at(frame, width / 4, 540), left) &&
             (width < 1920 || near_rgb(rgb_at(frame, 1440, 540), right));
    });
  }

  base::ScopedLogCapture log;
  testing::LegacyServer server;
  testing::TestRuntime runtime;
  std::shared_ptr<media::InProcessMediaServer> media = media::InProcessMediaServer::create();
  std::shared_ptr<media::InProcessRoomConnector> connector =
      std::make_shared<media::InProcessRoomConnector>(media);
  std::string token_text = media->issue_token("customer");
  async::CancellationToken token;
  // The whole legacy link: the session start and the media-room client.
  std::future<void> started;
  std::thread watcher;
  std::atomic<bool> watch_frames{true};
  std::atomic<int> blocked_frames{0};
  std::atomic<int> frames_seen{0};
  HWND allowed = nullptr;
  HWND blocked = nullptr;
};

TEST_F(LegacyEndToEnd, AStrictScreenWindowFreezeAndNothingSessionNeverShowsTheBlockedWindow) {
  ASSERT_TRUE(server.started());
  for (const char* channel : {"ctl", "draw", "thumbnail"}) {
    ASSERT_TRUE(server.command_and_wait(
        {{"cmd", "rule"}, {"match", channel}, {"reply", std::string("(ok ") + channel + ")"}}));
  }
  start();
  auto connection = server.wait_for_connection();
  ASSERT_TRUE(connection);
  const int id = connection->value("id", 0);
  send(id,
       "(settings (livekit-url \"" + media->url() + "\") (livekit-token \"" + token_text + "\"))");
  ASSERT_TRUE(wait_until([&] { return media->connected_clients() == 1; }));

  // Thumbnails and shares before the filter and its lists are refused: nothing has been offered.
  const auto monitor = capture::list_monitors().value().front().handle;
  const std::string thumbnail_request = "(thumbnail (screen " + std::to_string(id_of(monitor)) +
                                        " 200 100) (window " + std::to_string(id_of(allowed)) +
                                        " 100 100))";
  send(id, thumbnail_request);
  ASSERT_TRUE(wait_message(id, text_is("(err thumbnail \"The screen has not been listed\")")));
  send(id, "(ctl share screen " + std::to_string(id_of(monitor)) + ")");
  ASSERT_TRUE(wait_message(id, [](const Json& e) {
    return e.value("text", std::string()).starts_with("(err ctl \"Cannot share");
  }));

  send(id, "(ctl bwlist \"Secret*\" \"\")");
  // The lists: screens, then windows with the allowed window only.
  const auto screens = wait_message(
      id, [](const Json& e) { return e.value("text", std::string()).starts_with("(ctl screens"); });
  ASSERT_TRUE(screens);
  const auto windows = wait_message(
      id, [](const Json& e) { return e.value("text", std::string()).starts_with("(ctl windows"); });
  ASSERT_TRUE(windows);
  const auto& entries = (*windows)["sexpr"];
  ASSERT_EQ(3u, entries.size()) << entries.dump();
  EXPECT_EQ(std::to_string(id_of(allowed)), entries[2][0].get<std::string>());
  EXPECT_EQ("Editor", entries[2][1].get<std::string>());

  // The blocked window was not listed, so no thumbnail of it is taken; the listed ones now: the
  // screen with the blocked half white, and the allowed window.
  send(id, "(thumbnail (window " + std::to_string(id_of(blocked)) + " 100 100))");
  ASSERT_TRUE(wait_message(id, text_is("(err thumbnail \"The window has not been listed\")")));
  send(id, thumbnail_request);
  ASSERT_TRUE(wait_message(id, text_is("(ok thumbnail)")));
  const auto thumbnails = wait_message(
      id, [](const Json& e) { return e.value("text", std::string()).starts_with("(thumbnail"); });
  ASSERT_TRUE(thumbnails);
  const auto& pictures = (*thumbnails)["sexpr"];
  ASSERT_EQ(3u, pictures.size()) << pictures.dump().substr(0, 300);
  for (std::size_t i = 1; i < pictures.size(); ++i) {
    const auto jpeg = read_jpeg(base64_decode(pictures[i][2]["blob"].get<std::string>()));
    ASSERT_TRUE(jpeg);
    EXPECT_FALSE(shows_blocked(jpeg->width, jpeg->height,
                               [&](std::uint32_t x, std::uint32_t y) { return jpeg->at(x, y); }));
    if (pictures[i][0] == "screen") {
      EXPECT_EQ(std::pair(178u, 100u), std::pair(jpeg->width, jpeg->height));
      EXPECT_TRUE(near_rgb(jpeg->at(140, 50), kWhite, 24));
    } else {
      EXPECT_EQ(std::to_string(id_of(allowed)), pictures[i][1].get<std::string>());
      EXPECT_EQ(std::pair(89u, 100u), std::pair(jpeg->width, jpeg->height));  // 960 x 1080 fitted
    }
  }

  // The strict screen: the blocked half is white.
  send(id, "(ctl share screen " + std::to_string(id_of(monitor)) + ")");
  ASSERT_TRUE(picture_is(kAllowed, kWhite));
  // The window.
  send(id, "(ctl share window " + std::to_string(id_of(allowed)) + ")");
  ASSERT_TRUE(picture_is(kAllowed, kAllowed, 960));
  // Frozen, then nothing.
  send(id, "(ctl share freeze)");
  ASSERT_TRUE(wait_until([&] { return log.contains("Set share mode to Freeze"); }));
  send(id, "(ctl share nothing)");
  ASSERT_TRUE(wait_until([&] { return !live_track(*media, kLegacyTrackName); }));
  EXPECT_GT(frames_seen.load(), 0);
  EXPECT_EQ(0, blocked_frames.load());

  // The server goes away: the whole legacy session ends.
  ASSERT_TRUE(server.command_and_wait({{"cmd", "close"}, {"id", id}, {"code", 1000}}));
  EXPECT_TRUE(token.wait_for(10s));
  EXPECT_EQ(std::future_status::ready, started.wait_for(10s));
}

// A media-room connector that throws, as a fault inside the media-room client would: only the
// join is replaced, everything before it is the program's own path.
class ThrowingConnector final : public media::RoomConnector {
 public:
  boost::asio::awaitable<base::Result<media::JoinedRoom, media::RoomError>> connect(
      std::string, std::string, media::RoomOptions) override {
    throw std::runtime_error("the media-room client broke");
    co_return base::unexpected(media::RoomError::already_closed());
  }
};

// A failure inside the legacy media-room task is reported as the failed task it is, and ends the
// whole legacy session through the token; the session client's wait for the link ends with it.
TEST_F(LegacyEndToEnd, AFailureInsideTheMediaRoomTaskEndsTheSession) {
  ASSERT_TRUE(server.started());
  const std::string link =
      "wss://localhost:" + std::to_string(server.port()) + "/srv/session/42/otp/pass-word";
  auto url = url::Url::parse(link);
  ASSERT_TRUE(url);
  started = runtime.spawn(run_legacy_link(startlink::SessionServerUrl{std::move(*url), "42"},
                                          engine_channel(), token,
                                          std::make_shared<ThrowingConnector>()));
  auto connection = server.wait_for_connection();
  ASSERT_TRUE(connection);
  send(connection->value("id", 0),
       "(settings (livekit-url \"" + media->url() + "\") (livekit-token \"" + token_text + "\"))");
  EXPECT_TRUE(token.wait_for(10s));
  ASSERT_EQ(std::future_status::ready, started.wait_for(10s));
  EXPECT_TRUE(
      log.contains("[kestrano_lib::client25][ERROR] thread2 stopped because of error "
                   "std::runtime_error: the media-room client broke"))
      << log.text();
  EXPECT_TRUE(server.wait_for(event_is("close")));
}

// The overlay engine's channel closes without an engine (the main thread dropped its creation): the
// session start fails as a task, which is reported and ends the session through the token; the
// process goes on, and the legacy server is never reached.
TEST_F(LegacyEndToEnd, NoOverlayEngineEndsTheSessionAsAFailedTask) {
  ASSERT_TRUE(server.started());
  auto url = url::Url::parse("wss://localhost:" + std::to_string(server.port()) +
                             "/srv/session/42/otp/pass-word");
  ASSERT_TRUE(url);
  auto [engine_tx, engine_rx] = async::oneshot_channel<osd::OsdEngine>();
  { auto dropped = std::move(engine_tx); }
  started = runtime.spawn(run_legacy_link(startlink::SessionServerUrl{std::move(*url), "42"},
                                          std::move(engine_rx), token, connector));
  EXPECT_TRUE(token.wait_for(10s));
  ASSERT_EQ(std::future_status::ready, started.wait_for(10s));
  EXPECT_TRUE(log.contains("[kestrano_lib::client25][ERROR] thread1 stopped because of error the "
                           "overlay engine was not created"))
      << log.text();
  EXPECT_FALSE(log.contains("thread2")) << log.text();
  EXPECT_FALSE(server.wait_for(event_is("connection"), 0ms)) << "the server was reached";
}

}  // namespace
}  // namespace kestrano::legacy
