// The real kestrano-client on the legacy path (program_session.h): a deprecated start link to the
// legacy session server fixture on port 443 of the test host, which plays the consultant in
// S-expressions, hands the client its media room and closes the session at the end. In the media
// room the consultant is a LiveKit client that watches the shared screen from the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/program_session.h"
#include "legacy/legacy_server.h"
#include "media/reconnect_bound.h"
#include "protocol/session_message.h"

namespace kestrano::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using legacy::testing::LegacyServer;

constexpr std::string_view kLegacyTrack = "kestrano-native-screen-sharing";
constexpr std::string_view kLegacyIdentity = "legacy-customer";

class LegacyProgramTest : public ProgramSessionTest {
 protected:
  void SetUp() override {
    ProgramSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    legacy_ = std::make_unique<LegacyServer>(443);
    ASSERT_TRUE(legacy_->started());
    ASSERT_EQ(legacy_->port(), 443);
    for (const char* channel : {"ctl", "draw", "thumbnail"})
      ASSERT_TRUE(legacy_->command_and_wait(
          {{"cmd", "rule"}, {"match", channel}, {"reply", std::string("(ok ") + channel + ")"}}));
    // The consultant's web application is in the room and decodes what the client publishes.
    server_->command({{"cmd", "add_participant"},
                      {"identity", "consultant"},
                      {"attributes", {{"kind", "consultant"}}}});
  }
  void TearDown() override {
    legacy_.reset();
    ProgramSessionTest::TearDown();
  }

  // Starts the program and hands it the media room and the block list; returns the connection.
  int start_legacy_session() {
    start_program(deprecated_link());
    auto connection = legacy_->wait_for_connection(20s);
    EXPECT_TRUE(connection);
    if (!connection)
      return -1;
    EXPECT_EQ(connection->value("path", ""), "/srv/session/42/otp/" + std::string(kProgramOtp));
    const int id = connection->value("id", 0);
    media_token_ = server_->token(std::string(kLegacyIdentity));
    send(id, "(settings (livekit-url \"" + server_->url() + "\") (livekit-token \"" + media_token_ +
                 "\"))");
    send(id, "(ctl bwlist \"Banking*\" \"\")");
    return id;
  }

  // The session up to the screen's video in the room; the connection, or -1.
  int share_the_screen() {
    const int id = start_legacy_session();
    if (id < 0)
      return -1;
    auto screens = message(id, "(ctl screens");
    if (!screens)
      return -1;
    send(id, "(ctl share screen " + screens->at("sexpr")[2][0].get<std::string>() + ")");
    wait_video(kScreenWidth, kScreenHeight);
    return id;
  }

  void send(int id, const std::string& text) {
    ASSERT_TRUE(
        legacy_->command_and_wait({{"cmd", "send"}, {"id", id}, {"text", text}, {"binary", true}}));
  }

  // The client's first message on the connection that starts with the text.
  std::optional<Json> message(int id, const std::string& prefix,
                              std::chrono::milliseconds limit = 20s) {
    auto found = legacy_->wait_for(
        [&](const Json& e) {
          return e.value("event", "") == "message" && e.value("id", 0) == id &&
                 e.value("text", std::string()).starts_with(prefix);
        },
        limit);
    EXPECT_TRUE(found) << "no message starting with " << prefix;
    return found;
  }

  // The window list's entry of the title: its handle as the client wrote it.
  std::string window_id(const Json& windows, const std::string& title) {
    for (const Json& entry : windows.at("sexpr"))
      if (entry.is_array() && entry.size() >= 2 && entry[1] == title)
        return entry[0].get<std::string>();
    return {};
  }

  Json wait_video(int width, int height) {
    return server_
        ->command({{"cmd", "wait_video"},
                   {"name", kLegacyTrack},
                   {"frames", 5},
                   {"width", width},
                   {"height", height},
                   {"timeout_ms", 30000}},
                  40s)
        .at("track");
  }

  std::unique_ptr<LegacyServer> legacy_;
  std::string media_token_;
};

using WholeLegacySession = OnEachHost<LegacyProgramTest>;
INSTANTIATE_TEST_SUITE_P(, WholeLegacySession,
                         ::testing::Values(ProgramHost::DesktopModel, ProgramHost::Wine),
                         host_name);

TEST_P(WholeLegacySession, ADeprecatedLinkRunsAWholeLegacySession) {
  watch_frames();
  const int id = start_legacy_session();
  ASSERT_GT(id, 0);
  auto screens = message(id, "(ctl screens");
  ASSERT_TRUE(screens);
  const Json& screen_list = screens->at("sexpr");
  ASSERT_EQ(screen_list.size(), 3u) << screens->dump();
  const std::string screen = screen_list[2][0].get<std::string>();
  auto windows = message(id, "(ctl windows");
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->value("text", "").find("Banking secrets"), std::string::npos);
  const std::string report = window_id(*windows, "Quarterly report");
  ASSERT_FALSE(report.empty()) << windows->value("text", "");

  send(id, "(ctl share screen " + screen + ")");
  const Json shared = wait_video(screen_.width, screen_.height);
  EXPECT_EQ(shared.value("publisher", ""), kLegacyIdentity);
  // Published as the current client publishes its share: the consultant decodes H.264.
  const Json received = server_->command({{"cmd", "video_stats"}});
  const auto stats = std::find_if(
      received.at("stats").begin(), received.at("stats").end(),
      [&](const Json& track) { return track.value("sid", "") == shared.value("sid", "-"); });
  ASSERT_NE(stats, received.at("stats").end()) << received.dump();
  EXPECT_EQ(stats->value("codec", ""), "video/H264");
  consultant_sees_the_screen(kLegacyTrack);
  send(id, "(ctl share window " + report + ")");
  wait_video(kReport[2] - kReport[0], kReport[3] - kReport[1]);
  consultant_sees_the_window(kLegacyTrack);

  send(id, "(draw highlighter start (display 60000) (fade 1000) (width 8) (color 255 0 0 255))");
  ASSERT_TRUE(wait_for_log("Received `(draw start ...)` from legacy server"));
  auto marked = draw_and_check_marker_line();
  ASSERT_TRUE(marked);
  consultant_sees_the_marker_line(kLegacyTrack);

  // The consultant's packets come over the media room: an unreadable one is dropped, and the
  // viewer pointer that follows shows where it points in the shared window, whichever participant
  // sends it (here one without any attributes, who joins now).
  server_->command({{"cmd", "add_participant"}, {"identity", "helper"}});
  auto send_native = [&](const std::string& from, const std::vector<std::uint8_t>& payload) {
    server_->command({{"cmd", "send_data"},
                      {"from", from},
                      {"topic", "NativeClientMsg"},
                      {"payload", base64_encode(payload)}});
  };
  // The participants' arrival (over the signalling connection) and their packets (over the data
  // channel) take different ways: until the program has seen a participant arrive, its packets
  // come from an unknown participant. So the unreadable packet goes again until the program names
  // its sender.
  const auto named_by = std::chrono::steady_clock::now() + 30s;
  bool named = false;
  while (!named && std::chrono::steady_clock::now() < named_by) {
    send_native("consultant", {0x0a, 0xff, 0xff, 0xff});
    named = log_shows("Dropped a data packet from participant `consultant`", 1s);
  }
  ASSERT_TRUE(named) << "the program never named the consultant as a packet's sender";
  auto pointer = protocol::encode_session_message(
      requests::native_viewer_pointer(kPointerPercent[0], kPointerPercent[1]));
  ASSERT_TRUE(pointer);
  const int seen_pointer = watch_the_pointer(kLegacyTrack);
  send_native("helper", pointer.value());
  ASSERT_TRUE(wait_for_log("draw_viewer_pointer"));
  expect_pointer_at_the_consultants_point(*marked);
  consultant_sees_the_pointer(seen_pointer);

  const int old_share = watch_the_old_share(kLegacyTrack);
  send(id, "(ctl share nothing)");
  expect_no_frame_of_the_old_share(kLegacyTrack, old_share);
  const Json gone = server_->command({{"cmd", "wait_unpublished"}, {"name", kLegacyTrack}}, 30s);
  expect_colours(gone.at("track"));

  // The server ends the session: the program ends by itself with code 0 and says why.
  ASSERT_TRUE(legacy_->command_and_wait({{"cmd", "close"}, {"id", id}, {"code", 1000}}));
  ASSERT_TRUE(wait_for_log("Disconnected from the server"));
  EXPECT_EQ(wait_exit(), 0);
  const std::string log = log_text();
  EXPECT_NE(log.find("[INFO] Exit"), std::string::npos);
  EXPECT_EQ(log.find(media_token_), std::string::npos);
  expect_no_secrets();
}

// The connection breaks without a close while the screen is shared: the session ends cleanly,
// the program leaves the media room with LiveKit's leave on its way out, and the log says why.
TEST_F(LegacyProgramTest, AConnectionResetMidSessionEndsTheProgramCleanly) {
  const int id = share_the_screen();
  ASSERT_GT(id, 0);

  ASSERT_TRUE(legacy_->command_and_wait({{"cmd", "reset"}, {"id", id}}));
  ASSERT_TRUE(wait_for_log("Disconnected from the server"));
  EXPECT_EQ(wait_exit(), 0);
  // The program is out of the room once it has ended: its leave takes it out at once (a client
  // that only went away stays listed until the server has given up waiting for it, about 20 s).
  const Json state = wait_until_the_room_lists_no_client(10s);
  EXPECT_EQ(state.at("clients"), Json::array()) << state.dump();
  EXPECT_EQ(log_text().find(media_token_), std::string::npos);
  expect_no_secrets();
}

// LiveKit's server and its proxy stop answering (SIGSTOP) while the screen is shared: the media
// room's SDK tries to resume for ever, and the legacy session would go on without its picture.
// Once the room has not reconnected within its bound, the media-room client gives it up and ends
// the session, and the program ends with code 0.
TEST_F(LegacyProgramTest, AFrozenMediaServerEndsTheSessionOnceTheReconnectionHasLastedItsBound) {
  const int id = share_the_screen();
  ASSERT_GT(id, 0);

  server_->command({{"cmd", "freeze"}});
  ASSERT_TRUE(wait_for_log("Trying to reconnect to the LiveKit server", 90s));
  ASSERT_TRUE(
      wait_for_log("Disconnected from the LiveKit server with reason: CONNECTION_TIMEOUT",
                   std::chrono::duration_cast<std::chrono::seconds>(media::kReconnectBound) + 60s));
  EXPECT_EQ(wait_exit(), 0);
  server_->command({{"cmd", "thaw"}});
  const std::string log = log_text();
  EXPECT_NE(log.find("The room has not reconnected within 60 s, giving it up"), std::string::npos);
  EXPECT_NE(log.find("[INFO] Exit"), std::string::npos);
  expect_no_secrets();
}

}  // namespace
}  // namespace kestrano::testing
