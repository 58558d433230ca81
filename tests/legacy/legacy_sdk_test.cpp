// The legacy path end to end with real peers: the session start against the legacy session server
// fixture, the program's channel handlers, and the legacy media-room client on LiveKit's SDK
// joining the test media server. The shared screen's frames reach the media server on the track
// "kestrano-native-screen-sharing". Runs inside the private network namespace of scripts/netns-run.
#include <gtest/gtest.h>

#include <fstream>

#include "base/log.h"
#include "capture/monitors.h"
#include "legacy/handlers.h"
#include "legacy/legacy_server.h"
#include "legacy/livekit_client.h"
#include "legacy/runtime.h"
#include "legacy/session.h"
#include "media/livekit/sdk_room.h"
#include "media/test_media_server.h"
#include "win32/sim/desktop.h"

namespace kestrano::legacy {
namespace {

using namespace std::chrono_literals;
using testing::Json;
namespace sim = win32::sim;

template <class Handle>
std::int64_t id_of(Handle handle) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
}

// Both test authorities, the legacy fixture's and the media server's, trusted at once.
std::string trust_both_authorities() {
  const std::string bundle = ::testing::TempDir() + "legacy-sdk-ca.pem";
  std::ofstream out(bundle, std::ios::binary);
  for (const std::string& file :
       {testing::test_ca_file(), (kestrano::testing::test_tls_dir() / "ca.crt").string()}) {
    std::ifstream in(file, std::ios::binary);
    out << in.rdbuf() << "\n";
  }
  return bundle;
}

TEST(LegacySdk, AScreenShareOfALegacySessionReachesTheMediaServer) {
  if (const auto reason = kestrano::testing::network_namespace_skip_reason(); !reason.empty())
    GTEST_SKIP() << reason;
  setenv("SSL_CERT_FILE", trust_both_authorities().c_str(), 1);
  base::ScopedLogCapture log;
  sim::reset();
  sim::WindowSpec spec;
  spec.title = u"Editor";
  spec.rect = {0, 0, 960, 1080};
  spec.color = 0xFF20A040;
  spec.style = WS_POPUP | WS_VISIBLE;
  sim::add_window(spec);

  std::string error;
  auto media = kestrano::testing::TestMediaServer::start({}, &error);
  ASSERT_TRUE(media) << error;
  auto connector = media::livekit::SdkRoomConnector::create(KESTRANO_LIVEKIT_LIBRARY_DIR);
  ASSERT_TRUE(connector) << connector.error();
  testing::LegacyServer server;
  ASSERT_TRUE(server.started());
  for (const char* channel : {"ctl", "draw", "thumbnail"})
    ASSERT_TRUE(server.command_and_wait(
        {{"cmd", "rule"}, {"match", channel}, {"reply", std::string("(ok ") + channel + ")"}}));

  testing::TestRuntime runtime;
  async::CancellationToken token;
  // Whatever ends the test early (a failed assertion, a fixture command that throws), the token
  // ends both tasks before the runtime joins its threads, which would otherwise wait for ever.
  struct CancelOnExit {
    async::CancellationToken& token;
    ~CancelOnExit() { token.cancel(); }
  } cancel_on_exit{token};
  async::CancellationToken loop_ended;
  auto url = url::Url::parse("wss://localhost:" + std::to_string(server.port()) +
                             "/srv/session/42/otp/pass-word");
  ASSERT_TRUE(url);
  auto [osd_tx, osd_rx] = async::oneshot_channel<osd::OsdEngine>();
  auto [info_tx, info_rx] = async::oneshot_channel<SessionInfo>();
  ASSERT_TRUE(std::move(osd_tx).send(osd::OsdEngine{nullptr, std::make_shared<osd::Win32Osd>()}));
  LegacySessionInputs inputs(startlink::SessionServerUrl{std::move(*url), "42"}, token,
                             std::move(osd_rx), std::move(info_tx), &default_channel_handlers);
  inputs.loop_ended = loop_ended;
  auto started = runtime.spawn(start_legacy_session(std::move(inputs)));
  auto livekit = runtime.spawn(run_legacy_livekit_client(std::move(info_rx), token, **connector));

  // The waits below leave the sanitizer build time on a loaded machine: joining the media room
  // over the SDK and the first frames at the server take seconds there.
  auto connection = server.wait_for_connection(60s);
  ASSERT_TRUE(connection);
  const int id = connection->value("id", 0);
  const std::string media_token = media->token("customer");
  auto send = [&](const std::string& text) {
    ASSERT_TRUE(
        server.command_and_wait({{"cmd", "send"}, {"id", id}, {"text", text}, {"binary", true}}));
  };
  send("(settings (livekit-url \"" + media->url() + "\") (livekit-token \"" + media_token + "\"))");
  send("(ctl bwlist \"\" \"\" non-strict)");
  ASSERT_TRUE(server.wait_for(
      [&](const Json& e) {
        return e.value("event", "") == "message" &&
               e.value("text", std::string()).starts_with("(ctl screens");
      },
      60s));
  const auto monitor = capture::list_monitors().value().front().handle;
  send("(ctl share screen " + std::to_string(id_of(monitor)) + ")");

  const auto track = media->command({{"cmd", "wait_video"},
                                     {"name", std::string(kLegacyTrackName)},
                                     {"frames", 3},
                                     {"timeout_ms", 120000}},
                                    130s)["track"];
  EXPECT_EQ("SCREEN_SHARE", track.value("source", ""));
  EXPECT_EQ("customer", track.value("publisher", ""));
  EXPECT_EQ(1920, track.value("width", 0));
  EXPECT_EQ(1080, track.value("height", 0));
  EXPECT_GE(track.value("frames", 0), 3);
  EXPECT_TRUE(log.contains("Publish track successful TR_"));

  send("(ctl share nothing)");
  const auto gone = media->command(
      {{"cmd", "wait_unpublished"}, {"name", std::string(kLegacyTrackName)}, {"timeout_ms", 60000}},
      70s)["track"];
  EXPECT_TRUE(gone.value("unpublished", false));

  token.cancel();
  EXPECT_EQ(std::future_status::ready, livekit.wait_for(60s));
  EXPECT_EQ(std::future_status::ready, started.wait_for(60s));
  EXPECT_TRUE(loop_ended.wait_for(60s));
  // Nothing of this program's own logs shows the token. (The SDK's own trace of its websocket
  // request does at trace level, which the program's log configuration keeps off.)
  for (const auto& record : log.records()) {
    if (record.target.starts_with("kestrano_lib")) {
      EXPECT_EQ(std::string::npos, record.message.find(media_token)) << record.target;
    }
  }
}

}  // namespace
}  // namespace kestrano::legacy
