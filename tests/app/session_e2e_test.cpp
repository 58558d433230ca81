// The real kestrano-client through whole sessions (program_session.h): the scripted consultant
// approves, has a screen and then a window shared, asks the customer to draw, points, asks for
// nothing and leaves; the frames that the consultant decoded and the program's own desktop show
// what the consultant and the customer see. The whole session runs on each host: the Linux program
// on the desktop model and the Windows program under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/program_session.h"
#include "media/reconnect_bound.h"
#include "protocol/debug_text.h"

namespace kestrano::testing {
namespace {

using namespace std::chrono_literals;
namespace rq = requests;
using Json = nlohmann::json;

// What the client information offers: the screens' and the windows' identities.
struct Offered {
  std::vector<std::int64_t> screens;
  std::map<std::string, std::int64_t> windows;  // by title
};

Offered offered(const protocol::FromDesktopClientMsg& info) {
  Offered out;
  const auto* native = std::get_if<protocol::FromDesktopClientMsg::NativeClientMsg>(&info.msg);
  const auto* helper =
      native ? std::get_if<protocol::NativeClientMsg::HelperClientInfo>(&native->value.msg)
             : nullptr;
  if (!helper || !helper->value.DesktopClient)
    return out;
  for (const auto& s : helper->value.DesktopClient->Screens)
    out.screens.push_back(s.Identity);
  for (const auto& w : helper->value.DesktopClient->Windows)
    out.windows[w.Title.value_or("")] = w.Identity;
  return out;
}

class ProgramSession : public ProgramSessionTest {
 protected:
  // The published track once it has delivered the frames of that size.
  Json wait_frames(int width, int height, int frames) {
    return server_->command({{"cmd", "wait_video"},
                             {"name", kTrack},
                             {"frames", frames},
                             {"width", width},
                             {"height", height},
                             {"timeout_ms", 60000}},
                            70s);
  }
  // Ended: the consultant leaves the room, the program ends by itself with code 0, and nothing
  // secret reached its log.
  void consultant_leaves() {
    room_->leave(consultant_->identity());
    ASSERT_TRUE(wait_for_log("The consultant has left the session, will quit now."));
    EXPECT_EQ(wait_exit(), 0);
    expect_no_secrets();
  }
};

using WholeSession = OnEachHost<ProgramSession>;
INSTANTIATE_TEST_SUITE_P(, WholeSession,
                         ::testing::Values(ProgramHost::DesktopModel, ProgramHost::Wine),
                         host_name);

TEST_P(WholeSession, ACurrentLinkRunsAWholeScriptedSession) {
  consultant_.emplace(*room_);
  script_rest();
  watch_frames();
  start_program(current_link());
  progress("the program starts and joins the room");

  // JoiningSession: the room is joined and the client introduces itself.
  ASSERT_TRUE(wait_for_log("RoomEvent::Connected", kFirstAnswer));
  auto info = consultant_->expect_client_info(kFirstAnswer);
  ASSERT_TRUE(info);
  const Offered offer = offered(*info);
  ASSERT_EQ(offer.screens.size(), 1u);
  // The blocked window is not offered.
  EXPECT_EQ(offer.windows.count("Banking secrets"), 0u);
  ASSERT_EQ(offer.windows.count("Quarterly report"), 1u) << protocol::debug_string(*info);
  const std::int64_t report = offer.windows.at("Quarterly report");
  const std::vector<std::int64_t>& screens = offer.screens;

  // ActiveSession on the approval.
  progress("the program has introduced itself; the consultant approves and asks for the screen");
  consultant_->send(rq::ok(info->Id));
  ASSERT_TRUE(wait_for_log("The consultant approved this desktop-client with message " + info->Id));

  consultant_->expect_ok(consultant_->send(rq::share_screen(screens[0])));
  const Json screen = wait_frames(screen_.width, screen_.height, 5);
  EXPECT_EQ(screen.at("track").at("source"), "SCREEN_SHARE");
  consultant_sees_the_screen(kTrack);

  progress("the consultant asks for the window \"Quarterly report\"");
  consultant_->expect_ok(consultant_->send(rq::share_window(report)));
  wait_frames(kReport[2] - kReport[0], kReport[3] - kReport[1], 5);
  consultant_sees_the_window(kTrack);

  // The customer draws a line with the marker across the shared window.
  progress("the consultant switches the marker on; the customer draws a line");
  consultant_->expect_ok(consultant_->send(rq::draw_start_marker()));
  ASSERT_TRUE(wait_for_log("Start drawing with marker"));
  auto marked = draw_and_check_marker_line();
  ASSERT_TRUE(marked);
  consultant_sees_the_marker_line(kTrack);

  // The consultant points into the shared window.
  progress("the consultant points into the window");
  const int pointer = watch_the_pointer(kTrack);
  consultant_->expect_ok(
      consultant_->send(rq::show_viewer_pointer(kPointerPercent[0], kPointerPercent[1])));
  ASSERT_TRUE(wait_for_log("Draw viewer pointer at x:" + std::to_string(kPointerPercent[0]) +
                           " y:" + std::to_string(kPointerPercent[1])));
  expect_pointer_at_the_consultants_point(*marked);
  consultant_sees_the_pointer(pointer);

  progress("the consultant asks for nothing; the customer draws a second line");
  const int old_share = watch_the_old_share(kTrack);
  consultant_->expect_ok(consultant_->send(rq::share_nothing()));
  expect_no_frame_of_the_old_share(kTrack, old_share);
  const Json gone =
      server_->command({{"cmd", "wait_unpublished"}, {"name", kTrack}, {"timeout_ms", 60000}}, 70s);
  const Json& seen = gone.at("track");
  expect_colours(seen);

  progress("the consultant leaves; the program ends");
  consultant_leaves();
  EXPECT_NE(log_text().find("[INFO] Exit"), std::string::npos);
}

// Faults while a session runs: a participant that is not the consultant asks for things and the
// consultant's packet does not decode. The client refuses or ignores them and serves the
// consultant as before.
TEST_F(ProgramSession, ImpostorsAndGarbageLeaveTheSessionServing) {
  consultant_.emplace(*room_);
  consultant_->add_participant("helper", {{"kind", "Consultant"}});
  script_rest();
  start_program(current_link());
  auto info = consultant_->expect_client_info(kFirstAnswer);
  ASSERT_TRUE(info);
  consultant_->send(rq::ok(info->Id));
  ASSERT_TRUE(wait_for_log("The consultant approved this desktop-client"));
  const std::vector<std::int64_t> screens = offered(*info).screens;
  ASSERT_FALSE(screens.empty());

  // Requests of another participant are refused to that participant; the consultant's session
  // does not change.
  const std::string marker = consultant_->send(rq::draw_start_marker(), "helper");
  consultant_->expect_error(marker, "Not allowed", "helper");
  const std::string leave = consultant_->send(rq::leave(), "helper");
  consultant_->expect_error(leave, "You are not the consultant", "helper");
  // An undecodable packet of the consultant is logged and not answered.
  room_->send(consultant_->identity(), {0x0a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
  ASSERT_TRUE(wait_for_log("Ignoring message from consultant, because decoding failed"));
  consultant_->expect_silence(500ms);

  consultant_->expect_ok(consultant_->send(rq::share_screen(screens[0])));
  wait_frames(kScreenWidth, kScreenHeight, 3);

  consultant_->expect_ok(consultant_->send(rq::share_nothing()));

  consultant_leaves();
}

// The REST service answers each call late, within the 30-second deadline: the connect step waits
// for it and the session starts as usual.
TEST_F(ProgramSession, ASlowRestServiceDelaysTheSessionWithinTheDeadline) {
  consultant_.emplace(*room_);
  script_rest(std::chrono::milliseconds(3000));
  const auto started = std::chrono::steady_clock::now();
  start_program(current_link());
  ASSERT_TRUE(wait_for_log("RoomEvent::Connected", 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 6s);
  EXPECT_EQ(rest_->requests().size(), 2u);
  ASSERT_TRUE(consultant_->expect_client_info(kFirstAnswer));
  // The consultant leaves while the client is still joining: Ended as well.
  consultant_leaves();
}

// The media server ends the session for the program: LiveKit's server deletes the room, removes the
// program from it, is stopped or dies. The program logs how the session ended for it, never as the
// consultant's leaving, and ends by itself with code 0. A stopped server ends its sessions as it
// goes: the program is told the reason when the server's leave comes before its signalling socket
// closes; otherwise, as for a server that died, the SDK tries to get the room back (reporting the
// consultant gone on the way) until it gives up or the reconnection's bound ends the session.
struct ServerEnd {
  const char* name;
  Json command;
  std::vector<std::string> endings;  // one of these lines ends the session
};

class ServerEndsTheSession : public ProgramSession,
                             public ::testing::WithParamInterface<ServerEnd> {};

std::string disconnected(const char* reason) {
  return std::string("RoomEvent::Disconnected with reason: ") + reason + ", will quit now.";
}

INSTANTIATE_TEST_SUITE_P(
    , ServerEndsTheSession,
    ::testing::Values(
        ServerEnd{"RoomDeleted",
                  {{"cmd", "close"}, {"reason", "ROOM_DELETED"}},
                  {disconnected("ROOM_DELETED")}},
        ServerEnd{"ProgramRemoved",
                  {{"cmd", "kick"}, {"identity", kProgramIdentity}},
                  {disconnected("PARTICIPANT_REMOVED")}},
        ServerEnd{"ServerStopped", {{"cmd", "stop"}}, {"RoomEvent::Disconnected with reason: "}},
        ServerEnd{"ServerKilled", {{"cmd", "kill"}}, {"RoomEvent::Disconnected with reason: "}}),
    [](const ::testing::TestParamInfo<ServerEnd>& info) { return std::string(info.param.name); });

TEST_P(ServerEndsTheSession, TheProgramQuitsWithTheReason) {
  consultant_.emplace(*room_);
  script_rest();
  start_program(current_link());
  ASSERT_FALSE(consultant_->approve().empty());
  ASSERT_TRUE(wait_for_log("The consultant approved this desktop-client"));

  server_->command(GetParam().command, 120s);
  // A server that is gone may end the session only with the reconnection's bound.
  EXPECT_EQ(wait_exit(std::chrono::duration_cast<std::chrono::seconds>(media::kReconnectBound) +
                      60s),
            0);
  const std::string log = log_text();
  const auto& endings = GetParam().endings;
  EXPECT_TRUE(std::any_of(endings.begin(), endings.end(),
                          [&](const std::string& line) { return log.find(line) != std::string::npos; }))
      << "the log has none of the session's ending lines";
  EXPECT_EQ(log.find("The consultant has left the session"), std::string::npos);
  expect_no_secrets();
}

// Faults of the network between the program and LiveKit's server while the screen is shared: the
// program runs under a group of its own, by which the drop rules of a cut tell its packets from the
// consultant's, and the server with its proxy can be stopped (SIGSTOP).
class NetworkFaults : public ProgramSession {
 protected:
  // The session up to the consultant's decoded frames of the shared screen; what was offered.
  Offered share_the_screen() {
    give_the_program_a_group_of_its_own();
    consultant_.emplace(*room_);
    script_rest();
    start_program(current_link());
    auto info = consultant_->expect_client_info(kFirstAnswer);
    if (!info) {
      ADD_FAILURE() << "no client information";
      return {};
    }
    consultant_->send(rq::ok(info->Id));
    EXPECT_TRUE(wait_for_log("The consultant approved this desktop-client"));
    const Offered offer = offered(*info);
    if (offer.screens.empty()) {
      ADD_FAILURE() << "no screen offered";
      return offer;
    }
    consultant_->expect_ok(consultant_->send(rq::share_screen(offer.screens[0])));
    wait_frames(kScreenWidth, kScreenHeight, 3);
    return offer;
  }
};

// The network is cut both ways for half a minute. LiveKit's server refuses the resume that follows
// (it has given the program's participant up meanwhile); the SDK joins the room anew and reports on
// the way every other participant gone. The consultant, whose browser was in the room throughout,
// is still there: the session goes on, the program introduces itself again, and a window that the
// consultant asks for reaches it over the track that the SDK published again, under a new sid,
// which "share nothing" then unpublishes. The consultant's leave message ends the session, and the
// program leaves the room on its way out, which takes it out of the room list at once (LiveKit's
// server keeps a client that only went away for about 20 s).
TEST_F(NetworkFaults, ACutOfHalfAMinuteHealsAndTheSessionGoesOn) {
  const Offered offer = share_the_screen();
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(offer.windows.count("Quarterly report"), 1u);
  const Json shared = wait_frames(kScreenWidth, kScreenHeight, 3);

  const auto cut = std::chrono::steady_clock::now();
  cut_the_program_off();
  ASSERT_TRUE(wait_for_log("RoomEvent::Reconnecting", 60s));
  // The cut's length is the case: it lasts its 30 s whatever happens meanwhile.
  std::this_thread::sleep_until(cut + 30s);
  heal_the_cut();
  ASSERT_TRUE(wait_for_log("RoomEvent::Reconnected", 90s));
  auto again = consultant_->expect_client_info(60s);
  ASSERT_TRUE(again);
  consultant_->send(rq::ok(again->Id));
  consultant_->expect_ok(consultant_->send(rq::share_window(offer.windows.at("Quarterly report"))));
  const Json window = wait_frames(kReport[2] - kReport[0], kReport[3] - kReport[1], 3);
  EXPECT_EQ(log_text().find("The consultant has left the session"), std::string::npos);
  // The SDK published the track again when it joined anew: "share nothing" unpublishes that one.
  const std::string republished = window.at("track").value("sid", "");
  EXPECT_NE(republished, shared.at("track").value("sid", ""));
  consultant_->expect_ok(consultant_->send(rq::share_nothing()));
  server_->command(
      {{"cmd", "wait_unpublished"}, {"name", kTrack}, {"sid", republished}, {"timeout_ms", 60000}},
      70s);
  EXPECT_NE(log_text().find("Unpublished track `" + republished + "` successfully"),
            std::string::npos);

  consultant_->send(rq::leave());
  ASSERT_TRUE(wait_for_log("The consultant sent a LeaveMsg, will quit now."));
  EXPECT_EQ(wait_exit(), 0);
  const Json state = wait_until_the_room_lists_no_client(10s);
  EXPECT_EQ(state.at("clients"), Json::array()) << state.dump();
  expect_no_secrets();
}

// LiveKit's server and its proxy stop answering (SIGSTOP): the SDK misses its pongs and tries to
// resume, which the stopped server never answers. The room has not reconnected within its bound,
// so the session ends as for a lost connection, and the program with code 0.
TEST_F(NetworkFaults, AFrozenServerEndsTheSessionOnceTheReconnectionHasLastedItsBound) {
  share_the_screen();
  ASSERT_FALSE(HasFailure());
  server_->command({{"cmd", "freeze"}});
  ASSERT_TRUE(wait_for_log("RoomEvent::Reconnecting", 90s));
  ASSERT_TRUE(wait_for_log("RoomEvent::Disconnected with reason: CONNECTION_TIMEOUT, will quit now.",
                           std::chrono::duration_cast<std::chrono::seconds>(media::kReconnectBound) +
                               60s));
  EXPECT_EQ(wait_exit(), 0);
  server_->command({{"cmd", "thaw"}});
  const std::string log = log_text();
  EXPECT_NE(log.find("The room has not reconnected within 60 s, giving it up"), std::string::npos);
  EXPECT_EQ(log.find("The consultant has left the session"), std::string::npos);
  EXPECT_NE(log.find("[INFO] Exit"), std::string::npos);
  expect_no_secrets();
}

// On the fixture media server, which can break a client's signalling connection without a leave
// (LiveKit's server cannot be made to).
class ProgramSessionOnTheFixtureServer : public ProgramSession {
 protected:
  TestMediaServer::Options::Kind media_server() const override {
    return TestMediaServer::Options::Kind::Fixture;
  }
};

// The signalling connection to the media server breaks while the screen is shared: the SDK
// resumes the session, the client introduces itself again, and the consultant is served as
// before over the same track.
TEST_F(ProgramSessionOnTheFixtureServer,
       ADroppedMediaConnectionResumesAndTheClientIntroducesItselfAgain) {
  consultant_.emplace(*room_);
  script_rest();
  start_program(current_link());
  auto info = consultant_->expect_client_info(kFirstAnswer);
  ASSERT_TRUE(info);
  consultant_->send(rq::ok(info->Id));
  ASSERT_TRUE(wait_for_log("The consultant approved this desktop-client"));
  const Offered offer = offered(*info);
  ASSERT_FALSE(offer.screens.empty());
  consultant_->expect_ok(consultant_->send(rq::share_screen(offer.screens[0])));
  wait_frames(kScreenWidth, kScreenHeight, 3);

  server_->command({{"cmd", "drop"}});
  server_->command({{"cmd", "wait_resume"}, {"identity", kProgramIdentity}, {"timeout_ms", 20000}},
                   30s);
  ASSERT_TRUE(wait_for_log("RoomEvent::Reconnecting"));
  ASSERT_TRUE(wait_for_log("RoomEvent::Reconnected"));
  auto again = consultant_->expect_client_info();
  ASSERT_TRUE(again);
  EXPECT_NE(again->Id, info->Id);
  consultant_->send(rq::ok(again->Id));

  consultant_->expect_ok(consultant_->send(rq::share_window(offer.windows.at("Quarterly report"))));
  const Json window = wait_frames(kReport[2] - kReport[0], kReport[3] - kReport[1], 3);
  EXPECT_EQ(window.at("track").at("sid"),
            server_->command({{"cmd", "state"}}).at("tracks").at(0).at("sid"));

  consultant_leaves();
}

}  // namespace
}  // namespace kestrano::testing
