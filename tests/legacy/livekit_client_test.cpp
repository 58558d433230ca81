// The legacy media-room client on the test desktop (the desktop model on Linux, real windows on
// Windows and under Wine) with the in-process media room: share commands and filters as the ctl
// channel sends them, the pictures of the track, the consultant's data packets, and the client's
// end.
#include "legacy/livekit_client.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "capture/monitors.h"
#include "legacy/media_support.h"
#include "legacy/runtime.h"
#include "media/room_in_process.h"
#include "protocol/session_message.h"
#include "win32/test_desktop.h"

namespace kestrano::legacy {
namespace {

using namespace std::chrono_literals;
using testing::live_track;
using testing::near_rgb;
using testing::rgb_at;
namespace wt = win32::testing;

constexpr std::uint32_t kAllowed = 0xFF20A040;
constexpr std::uint32_t kBlocked = 0xFFC02020;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

template <class Handle>
std::int64_t id_of(Handle handle) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
}

// The client captures the 1920 x 1080 screen on its loop at every tick; under the sanitizers on a
// loaded machine one capture takes seconds, and every share command, room event and the
// cancellation waits for the tick in progress. So the deadlines are generous.
constexpr auto kLoopDeadline = 60s;

bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = kLoopDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<std::uint8_t> native_packet(protocol::NativeClientMsg::Msg msg) {
  protocol::FromDesktopClientMsg envelope;
  envelope.Id = "room_consultant_1";
  protocol::NativeClientMsg native;
  native.msg = std::move(msg);
  envelope.msg = protocol::FromDesktopClientMsg::NativeClientMsg{native};
  return protocol::encode_session_message(envelope).value();
}

class LivekitClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = wt::make_test_desktop();
    SetCursorPos(5, 5);
    allowed = add_window("Editor", {0, 0, 960, 1080}, kAllowed);
    blocked = add_window("Secret bank", {960, 0, 1920, 1080}, kBlocked);
    desktop->settle();
    monitor = capture::list_monitors().value().front().handle;
    server->add_participant("consultant", {{"kind", "consultant"}});
    server->add_participant("bystander", {{"kind", "customer"}});
  }
  void TearDown() override {
    token.cancel();
    if (task.valid()) {
      EXPECT_EQ(std::future_status::ready, task.wait_for(kLoopDeadline));
    }
  }

  // Above the windows of the system underneath, so that the screen shows only these two.
  HWND add_window(const char* title, RECT rect, std::uint32_t color) {
    wt::TestWindowSpec spec;
    spec.title = title;
    spec.rect = rect;
    spec.color = color;
    spec.ex_style = WS_EX_TOPMOST;
    return desktop->add_window(spec);
  }

  void start(std::string url = "") {
    auto [info_tx, info_rx] = async::oneshot_channel<SessionInfo>();
    auto [share_tx_, share_rx] = async::unbounded_channel<ShareCommand>();
    auto [native_tx, native_rx_] = async::unbounded_channel<ForwardedNativeMsg>();
    share_tx.emplace(std::move(share_tx_));
    native_rx.emplace(std::move(native_rx_));
    SessionInfo info{server->issue_token("customer"),
                     url.empty() ? server->url() : url,
                     150ms,
                     osd::OsdEngine{nullptr, std::make_shared<osd::Win32Osd>()},
                     std::move(share_rx),
                     std::move(native_tx)};
    ASSERT_TRUE(std::move(info_tx).send(std::move(info)));
    task = runtime.spawn(
        run_legacy_livekit_client(std::move(info_rx), token, connector, reconnect_bound));
  }

  void share(ShareCommand command) { ASSERT_TRUE(share_tx->send(std::move(command))); }
  void filter(std::string_view block, bool strict) {
    auto regex = capture::Regex::compile(std::string("^(") + std::string(block) + ")$").value();
    share(ShareCommand{ShareCommand::SetFilter{
        std::make_shared<const capture::ApplicationFilter>(capture::ApplicationFilter{regex, {}}),
        strict}});
  }
  void mode(ShareMode::Kind kind, std::int64_t id = 0) {
    share(ShareCommand{ShareCommand::SetShareMode{ShareMode{kind, id}}});
  }

  // Waits until the published track's newest frame shows `left` at the allowed window and
  // `right` where the blocked one is.
  bool picture_is(std::uint32_t left, std::uint32_t right) {
    return wait_until([&] {
      auto track = live_track(*server, kLegacyTrackName);
      if (!track || !track->last_frame || track->last_frame->buffer->width() != 1920)
        return false;
      const auto& frame = *track->last_frame->buffer;
      return near_rgb(rgb_at(frame, 480, 540), left) && near_rgb(rgb_at(frame, 1440, 540), right);
    });
  }

  std::unique_ptr<wt::TestDesktop> desktop;
  base::ScopedLogCapture log;
  testing::TestRuntime runtime;
  std::shared_ptr<media::InProcessMediaServer> server = media::InProcessMediaServer::create();
  media::InProcessRoomConnector connector{server};
  async::CancellationToken token;
  std::chrono::steady_clock::duration reconnect_bound = media::kReconnectBound;
  std::optional<async::UnboundedSender<ShareCommand>> share_tx;
  std::optional<async::UnboundedReceiver<ForwardedNativeMsg>> native_rx;
  std::future<void> task;
  HWND allowed = nullptr;
  HWND blocked = nullptr;
  HMONITOR monitor = nullptr;
};

TEST_F(LivekitClientTest, ScreenSharesFollowTheFilterAndItsStrictness) {
  start();
  ASSERT_TRUE(wait_until([&] { return server->connected_clients() == 1; }));
  EXPECT_TRUE(
      wait_until([&] { return log.contains("Connected to the LiveKit room in-process-room"); }));

  // A screen before any filter: no capturer, the track is published all the same, blank frames.
  mode(ShareMode::Kind::Display, id_of(monitor));
  ASSERT_TRUE(picture_is(kWhite, kWhite));
  EXPECT_TRUE(
      log.contains("Could not set share mode on capturer Could not decide on capturer: no "
                   "blacklist / whitelist"));
  const auto published = live_track(*server, kLegacyTrackName);
  ASSERT_TRUE(published);
  EXPECT_EQ(media::TrackSource::ScreenShare, published->source);

  // Not strict: the whole screen.
  filter("Secret.*", false);
  mode(ShareMode::Kind::Display, id_of(monitor));
  ASSERT_TRUE(picture_is(kAllowed, kBlocked));
  // A strict filter now changes the capture of the shared screen: the blocked window goes white.
  filter("Secret.*", true);
  ASSERT_TRUE(picture_is(kAllowed, kWhite));
  // Still one track.
  EXPECT_EQ(1u, server->tracks().size());

  // Frozen: the last picture stays although the desktop changes.
  mode(ShareMode::Kind::Freeze);
  ASSERT_TRUE(wait_until(
      [&] { return log.contains("Set share mode to Freeze with system_capturer None"); }));
  desktop->fill_window(allowed, 0xFF2040C0);
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(picture_is(kAllowed, kWhite));

  // Nothing: the track goes, white frames are pushed.
  mode(ShareMode::Kind::Nothing);
  EXPECT_TRUE(wait_until([&] { return !live_track(*server, kLegacyTrackName); }));
  EXPECT_TRUE(server->tracks().front().unpublished);
}

TEST_F(LivekitClientTest, WindowSharesAndAWindowThatCannotBeShared) {
  start();
  filter("Secret.*", true);
  mode(ShareMode::Kind::Window, id_of(allowed));
  ASSERT_TRUE(wait_until([&] {
    auto track = live_track(*server, kLegacyTrackName);
    return track && track->last_frame && track->last_frame->buffer->width() == 960 &&
           near_rgb(rgb_at(*track->last_frame->buffer, 480, 540), kAllowed);
  }));
  // A blocked window gives no picture: the last one, of the allowed window, stays. (Both windows
  // are 960 wide, so only their colours tell them apart.)
  const std::uint64_t frames_before = live_track(*server, kLegacyTrackName)->frames;
  mode(ShareMode::Kind::Window, id_of(blocked));
  ASSERT_TRUE(wait_until([&] {
    auto t = live_track(*server, kLegacyTrackName);
    return t && t->frames >= frames_before + 4;
  }));
  auto track = live_track(*server, kLegacyTrackName);
  ASSERT_TRUE(track && track->last_frame);
  const auto& shown = *track->last_frame->buffer;
  EXPECT_TRUE(near_rgb(rgb_at(shown, 480, 540), kAllowed));
  for (int y = 20; y < shown.height(); y += 80)
    for (int x = 20; x < shown.width(); x += 80)
      ASSERT_FALSE(near_rgb(rgb_at(shown, x, y), kBlocked)) << x << ", " << y;

  // A window that is gone: the earlier capture does not go on under the new request.
  mode(ShareMode::Kind::Window, id_of(allowed));
  ASSERT_TRUE(wait_until([&] {
    auto t = live_track(*server, kLegacyTrackName);
    return t && t->last_frame && near_rgb(rgb_at(*t->last_frame->buffer, 480, 540), kAllowed);
  }));
  mode(ShareMode::Kind::Window, 0x7777);
  EXPECT_TRUE(
      wait_until([&] { return log.contains("Could not set share mode on capturer Win32"); }));
  std::this_thread::sleep_for(300ms);
  desktop->fill_window(allowed, 0xFF2040C0);
  std::this_thread::sleep_for(400ms);
  track = live_track(*server, kLegacyTrackName);
  ASSERT_TRUE(track && track->last_frame);
  EXPECT_TRUE(near_rgb(rgb_at(*track->last_frame->buffer, 480, 540), kAllowed));
}

TEST_F(LivekitClientTest, DataPacketsOfTheConsultant) {
  start();
  ASSERT_TRUE(wait_until([&] { return server->connected_clients() == 1; }));
  filter("Secret.*", true);
  mode(ShareMode::Kind::Display, id_of(monitor));
  ASSERT_TRUE(picture_is(kAllowed, kWhite));

  // Other topics and unreadable payloads are dropped; the client goes on.
  server->send_data("consultant", {1, 2, 3}, std::string("other"));
  server->send_data("consultant", {0xFF, 0xFF, 0xFF}, std::string(kNativeClientMsgTopic));
  EXPECT_TRUE(wait_until(
      [&] { return log.contains("Dropped a data packet from participant `consultant`"); }));
  EXPECT_FALSE(log.contains("LiveKit failed"));

  // The pointer of any participant is shown, whatever attributes it has or lacks.
  server->add_participant("observer");
  protocol::NativeClientViewerPointer pointer;
  pointer.X = 50;
  pointer.Y = 25;
  for (const char* sender : {"consultant", "bystander", "observer"}) {
    SCOPED_TRACE(sender);
    log.clear();
    server->send_data(sender,
                      native_packet(protocol::NativeClientMsg::NativeClientViewerPointer{pointer}),
                      std::string(kNativeClientMsgTopic));
    EXPECT_TRUE(wait_until(
        [&] { return log.contains("map_percentages_to_global 50,25 => 960,270 => (960, 270)"); }));
    EXPECT_TRUE(log.contains("draw_viewer_pointer "));
  }

  // Other native messages go on to the session loop.
  protocol::DesktopClientMsg desktop;
  desktop.msg = protocol::DesktopClientMsg::DesktopClientShareNothing{};
  server->send_data("consultant",
                    native_packet(protocol::NativeClientMsg::DesktopClientMsg{desktop}),
                    std::string(kNativeClientMsgTopic));
  std::optional<ForwardedNativeMsg> forwarded;
  EXPECT_TRUE(wait_until([&] { return (forwarded = native_rx->try_recv()).has_value(); }));
  ASSERT_TRUE(forwarded);
  EXPECT_TRUE(std::holds_alternative<protocol::NativeClientMsg::DesktopClientMsg>(forwarded->msg));

  // A disconnect of the media server is only logged.
  server->close_room(media::DisconnectReason::ServerShutdown);
  EXPECT_TRUE(wait_until([&] {
    return log.contains("Disconnected from the LiveKit server with reason: SERVER_SHUTDOWN");
  }));
  EXPECT_FALSE(token.is_cancelled());

  // The token ends it.
  token.cancel();
  EXPECT_EQ(std::future_status::ready, task.wait_for(kLoopDeadline));
}

// A disconnect is only logged, but a reconnection that lasts its bound (LiveKit's SDK sets none)
// would leave the session without its picture for ever: the client leaves the room and ends the
// session. One that ends in time changes nothing.
TEST_F(LivekitClientTest, AReconnectionThatLastsItsBoundEndsTheSession) {
  reconnect_bound = 1s;
  start();
  ASSERT_TRUE(wait_until([&] { return server->connected_clients() == 1; }));
  server->simulate_reconnect();
  ASSERT_TRUE(wait_until([&] { return log.contains("Reconnected to the LiveKit server"); }));
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(token.is_cancelled());

  server->begin_reconnect();
  ASSERT_TRUE(wait_until([&] { return token.is_cancelled(); }));
  EXPECT_EQ(std::future_status::ready, task.wait_for(kLoopDeadline));
  EXPECT_TRUE(log.contains("[kestrano_lib::client25::livekit_client][WARN] The room has not "
                           "reconnected within 1 s, giving it up"));
  EXPECT_TRUE(log.contains("[kestrano_lib::client25::livekit_client][INFO] Disconnected from the "
                           "LiveKit server with reason: CONNECTION_TIMEOUT"));
  EXPECT_EQ(server->connected_clients(), 0u);
  EXPECT_FALSE(log.contains("LiveKit failed"));
}

// A native message on its way to the session loop keeps its packet's share of what its sender may
// have waiting in the room: while the session loop has not handled a participant's messages, no
// more of that participant's get through, and another participant's still do.
TEST_F(LivekitClientTest, ForwardedMessagesStayWithinTheirSendersBound) {
  start();
  ASSERT_TRUE(wait_until([&] { return server->connected_clients() == 1; }));
  server->add_participant("visitor");
  server->set_peer_event_limits({.events = 2});
  protocol::DesktopClientMsg desktop;
  desktop.msg = protocol::DesktopClientMsg::DesktopClientShareNothing{};
  const auto packet = native_packet(protocol::NativeClientMsg::DesktopClientMsg{desktop});
  const auto send = [&](const char* from) {
    server->send_data(from, packet, std::string(kNativeClientMsgTopic));
  };
  send("visitor");
  send("visitor");
  ASSERT_TRUE(wait_until([&] { return native_rx->queued() == 2; }));
  // Handled by the media-room client, the two wait for the session loop (the test holds them).
  for (int i = 0; i < 3; ++i)
    send("visitor");
  EXPECT_TRUE(log.contains("Dropped a data packet of " + std::to_string(packet.size()) +
                           " bytes from `visitor`"))
      << log.text();
  send("consultant");
  ASSERT_TRUE(wait_until([&] { return native_rx->queued() == 3; }));
  EXPECT_EQ(native_rx->queued(), 3u);

  // Once the session loop has handled them, the visitor's messages get through again.
  while (native_rx->try_recv()) {
  }
  send("visitor");
  EXPECT_TRUE(wait_until([&] { return native_rx->queued() == 1; }));
  token.cancel();
  EXPECT_EQ(std::future_status::ready, task.wait_for(kLoopDeadline));
}

TEST_F(LivekitClientTest, FailuresBeforeTheLoop) {
  // A media server that would get the token in clear.
  start("ws://in-process.invalid");
  EXPECT_EQ(std::future_status::ready, task.wait_for(kLoopDeadline));
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(
      log.contains("LiveKit failed: the media server URL ws://in-process.invalid is not "
                   "encrypted (wss or https), which the access token requires"));
  EXPECT_EQ(0u, server->joins().size());
}

// The client against a server that answers at `url`, given the same URL by the settings.
struct LegacyClientRun {
  explicit LegacyClientRun(const std::string& url)
      : server(media::InProcessMediaServer::create(url)) {
    auto [info_tx, info_rx] = async::oneshot_channel<SessionInfo>();
    auto [share_tx_, share_rx] = async::unbounded_channel<ShareCommand>();
    auto [native_tx, native_rx_] = async::unbounded_channel<ForwardedNativeMsg>();
    share_tx.emplace(std::move(share_tx_));
    native_rx.emplace(std::move(native_rx_));
    EXPECT_TRUE(std::move(info_tx).send(
        SessionInfo{server->issue_token("customer"), url, 150ms,
                    osd::OsdEngine{nullptr, std::make_shared<osd::Win32Osd>()}, std::move(share_rx),
                    std::move(native_tx)}));
    task = runtime.spawn(run_legacy_livekit_client(std::move(info_rx), token, connector));
  }
  ~LegacyClientRun() {
    token.cancel();
    EXPECT_EQ(std::future_status::ready, task.wait_for(10s));
  }
  base::ScopedLogCapture log;
  testing::TestRuntime runtime;
  std::shared_ptr<media::InProcessMediaServer> server;
  media::InProcessRoomConnector connector{server};
  async::CancellationToken token;
  std::optional<async::UnboundedSender<ShareCommand>> share_tx;
  std::optional<async::UnboundedReceiver<ForwardedNativeMsg>> native_rx;
  std::future<void> task;
};

TEST(LivekitClient, TheMediaServerIsReachedOnlyOverAnEncryptedConnection) {
  // wss, or https (the media-room client speaks its websocket over it), in any letter case.
  for (const std::string url : {"wss://in-process.invalid", "WSS://in-process.invalid",
                                "https://in-process.invalid", "HttpS://in-process.invalid"}) {
    SCOPED_TRACE(url);
    LegacyClientRun run(url);
    EXPECT_TRUE(wait_until([&] { return run.server->connected_clients() == 1; }));
    EXPECT_FALSE(run.log.contains("LiveKit failed"));
  }
  for (const std::string url :
       {"ws://in-process.invalid", "WS://in-process.invalid", "http://in-process.invalid",
        "in-process.invalid", "wss-tunnel://in-process.invalid"}) {
    SCOPED_TRACE(url);
    LegacyClientRun run(url);
    EXPECT_EQ(std::future_status::ready, run.task.wait_for(10s));
    EXPECT_TRUE(run.token.is_cancelled());
    EXPECT_TRUE(run.log.contains("LiveKit failed: the media server URL " + url +
                                 " is not encrypted (wss or https)"))
        << run.log.text();
    EXPECT_TRUE(run.server->joins().empty());
  }
}

// The URL is the legacy server's text: in the log its access token is masked and its control
// characters escaped, whether the client refuses it or joins with it.
TEST(LivekitClient, TheServersUrlReachesTheLogMaskedAndEscaped) {
  const std::string secret = "eyJsecret.token";
  const std::string forged = "\n[2026-01-01][00:00:00][kestrano_lib][INFO] forged line";
  struct Case {
    std::string url;
    std::string shown;
  } cases[] = {
      {"ws://in-process.invalid/?access_token=" + secret + forged,
       "LiveKit failed: the media server URL ws://in-process.invalid/?access_token=*** is not "
       "encrypted"},
      {"wss://in-process.invalid/x" + forged + "?access_token=" + secret,
       "Connecting to the media server at wss://in-process.invalid/x\\n[2026-01-01][00:00:00]"
       "[kestrano_lib][INFO] forged line?access_token=***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    LegacyClientRun run(c.url);
    EXPECT_TRUE(wait_until([&] { return run.log.contains(c.shown); })) << run.log.text();
    for (const auto& record : run.log.records()) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
      EXPECT_EQ(record.message.find('\n'), std::string::npos) << record.message;
    }
  }
}

TEST(LivekitClient, WithoutSessionInfoTheTokenIsCancelled) {
  base::ScopedLogCapture log;
  testing::TestRuntime runtime;
  auto server = media::InProcessMediaServer::create();
  media::InProcessRoomConnector connector(server);
  async::CancellationToken token;
  auto [info_tx, info_rx] = async::oneshot_channel<SessionInfo>();
  { auto dropped = std::move(info_tx); }
  auto task = runtime.spawn(run_legacy_livekit_client(std::move(info_rx), token, connector));
  EXPECT_EQ(std::future_status::ready, task.wait_for(kLoopDeadline));
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(log.contains("Did not receive session info from legacy session server: "));
}

}  // namespace
}  // namespace kestrano::legacy
