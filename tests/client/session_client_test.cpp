// The session client end to end on the in-process room: the connect step's outcomes and their
// order, the main loop's branches, every row of the dispatch by sender and status with the
// scripted consultant and its impostors, approval, rejection, leaving, disconnects and reconnects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "client/connect.h"
#include "client/dispatch.h"
#include "client/session_harness.h"
#include "osd/engine.h"
#include "osd/overlay.h"
#include "protocol/debug_text.h"
#include "win32/sim/desktop.h"

namespace kestrano::client::testing {
namespace {

using namespace std::chrono_literals;
namespace rq = kestrano::testing::requests;
using kestrano::testing::Answer;

// Participants that are not the consultant: a kind in other letter case, an identity that
// differs by a trailing blank, and none at all.
const std::vector<std::pair<std::string, std::map<std::string, std::string>>> kImpostors = {
    {"helper", {{"kind", "Consultant"}}},
    {"consultant ", {{"kind", "viewer"}}},
    {"observer", {}},
};

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class SessionClient : public SessionClientTest {
 protected:
  void add_impostors() {
    for (const auto& [identity, attributes] : kImpostors)
      consultant_->add_participant(identity, attributes);
  }
  // A new start link makes a new attempt, which replaces the status.
  void expect_a_new_attempt() {
    script_rest();
    send_link();
    ASSERT_TRUE(wait_for_status("JoiningSession"));
    EXPECT_TRUE(consultant_->expect_client_info());
  }
};

TEST_F(SessionClient, JoinsAnnouncesItselfAndIsApproved) {
  join();
  ASSERT_EQ(media_->joins().size(), 1u);
  EXPECT_EQ(media_->joins()[0].url, media_->url());
  EXPECT_FALSE(media_->joins()[0].options.auto_subscribe);
  EXPECT_FALSE(media_->joins()[0].options.adaptive_stream);
  EXPECT_EQ(failure_windows(), 0u);

  auto info = consultant_->expect_client_info();
  ASSERT_TRUE(info);
  // room name, own identity and a Unix time in microseconds.
  const std::string prefix = media_->room_name() + "_" + std::string(kClientIdentity) + "_";
  EXPECT_EQ(info->Id.rfind(prefix, 0), 0u) << info->Id;
  const auto& native = std::get<protocol::FromDesktopClientMsg::NativeClientMsg>(info->msg);
  const auto& helper = std::get<protocol::NativeClientMsg::HelperClientInfo>(native.value.msg);
  EXPECT_EQ(helper.value.Kind, protocol::HelperClientKind::HELPER_CLIENT_KIND_DESKTOP);
  EXPECT_EQ(helper.value.Version, client_build().version);
  EXPECT_EQ(helper.value.Commit.size(), 7u);
  EXPECT_NE(helper.value.BuildTimeUtc.find("+0000"), std::string::npos);
  EXPECT_TRUE(helper.value.DesktopClient.has_value());
  {
    auto state = app_state(app_->handle()).blocking_lock();
    const Session* session = session_of(state->status);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->consultant, "consultant");
    EXPECT_TRUE(session->share_info_wanted);
    EXPECT_FALSE(session->share.system_capturer);
    ASSERT_EQ(session->pending_messages.size(), 1u);
    EXPECT_EQ(session->pending_messages[0].id, info->Id);
    EXPECT_TRUE(session->pending_messages[0].message.has_value());
  }

  consultant_->send(rq::ok(info->Id));
  ASSERT_TRUE(wait_for_status("ActiveSession"));
  {
    auto state = app_state(app_->handle()).blocking_lock();
    EXPECT_TRUE(session_of(state->status)->pending_messages.empty());
  }
  EXPECT_TRUE(
      log_.contains("The consultant approved this desktop-client with message " + info->Id));
  EXPECT_FALSE(token_.is_cancelled());
}

TEST_F(SessionClient, ApprovalByAnyOkMsgOfTheConsultantEvenForAnUnknownId) {
  join();
  ASSERT_TRUE(consultant_->expect_client_info());
  consultant_->send(rq::ok("no-such-message"));
  ASSERT_TRUE(wait_for_status("ActiveSession"));
  EXPECT_TRUE(
      log_.contains("Could not find pending message when receiving OkMsg(no-such-message)"));
}

// The session features' block list reaches the filter entry by entry: a name written "Surname,
// Given name" keeps the window it names out of the share list.
TEST_F(SessionClient, ABlockListEntryWithACommaKeepsItsWindowOutOfTheShareList) {
  std::vector<HWND> windows;
  for (const char16_t* title : {u"Smith, John - personnel file 2024", u"Quarterly report"}) {
    win32::sim::WindowSpec spec;
    spec.title = title;
    spec.rect = {100, 100, 500, 400};
    windows.push_back(win32::sim::add_window(spec));
  }
  std::string features = features_body();
  const std::string no_list = R"("blocklist":null)";
  features.replace(features.find(no_list), no_list.size(),
                   R"("blocklist":["Smith, John - personnel file*"])");
  consultant_.emplace(*room_);
  start_client();
  rest_.script(nlohmann::json::array({{{"status", 200}, {"body", credentials_body()}},
                                      {{"status", 200}, {"body", features}}}));
  send_link();
  ASSERT_TRUE(wait_for_status("JoiningSession"));
  auto info = consultant_->expect_client_info();
  ASSERT_TRUE(info);
  const auto& native = std::get<protocol::FromDesktopClientMsg::NativeClientMsg>(info->msg);
  const auto& helper = std::get<protocol::NativeClientMsg::HelperClientInfo>(native.value.msg);
  ASSERT_TRUE(helper.value.DesktopClient.has_value());
  std::vector<std::string> offered;
  for (const auto& window : helper.value.DesktopClient->Windows)
    offered.push_back(window.Title.value_or(""));
  EXPECT_EQ(offered, std::vector<std::string>{"Quarterly report"});
  EXPECT_EQ(helper.value.DesktopClient->FilteredWindows, 1u);
  EXPECT_TRUE(log_.contains("blocks '^(Smith, John \\- personnel file.*)$'"));
  for (HWND hwnd : windows)
    win32::sim::close_window(hwnd);
}

struct Row {
  std::string name;
  protocol::FromDesktopClientMsg request;
  // Empty: the consultant.
  std::string from;
  enum { None, Ok, Error } answer;
  std::string text;
  // Empty: the sender.
  std::string to;
};

std::vector<Row> active_rows() {
  std::vector<Row> rows = {
      {"empty", rq::empty(), "", Row::Error, "Invalid empty message", ""},
      {"other kind", rq::other_kind(), "", Row::Error, "Unsupported message", ""},
      {"empty communication", rq::empty_communication(), "", Row::Error, "Invalid CommunicationMsg",
       ""},
      {"empty native", rq::empty_native(), "", Row::Error, "Invalid NativeClientMsg", ""},
      {"helper client info", rq::helper_client_info(), "", Row::Error,
       "Unexpected NativeClientMsg.HelperClientInfo", ""},
      {"mobile", rq::mobile_client_msg(), "", Row::Error,
       "Unexpected NativeClientMsg.MobileClientMsg", ""},
      {"native pointer", rq::native_viewer_pointer(50, 50), "", Row::Ok, "", ""},
      {"share info wanted", rq::share_info_wanted(true), "", Row::None, "", ""},
      {"share info", rq::share_info(), "", Row::Error, "Not allowed", ""},
      {"share nothing", rq::share_nothing(), "", Row::Ok, "", ""},
      {"share last frame", rq::share_last_frame(), "", Row::Ok, "", ""},
      {"desktop pointer", rq::show_viewer_pointer(10, 90), "", Row::Ok, "", ""},
      {"marker", rq::draw_start_marker(), "", Row::Ok, "", ""},
      {"rectangle", rq::draw_start_rectangle(), "", Row::Ok, "", ""},
      {"stop", rq::draw_stop(), "", Row::Ok, "", ""},
      {"empty desktop", rq::empty_desktop(), "", Row::Error, "Invalid DesktopClientMsg", ""},
      {"ok of the consultant", rq::ok("unknown"), "", Row::None, "", ""},
      {"error of the consultant", rq::error("unknown", "no"), "", Row::None, "", ""},
  };
  for (const auto& [impostor, attributes] : kImpostors) {
    (void)attributes;
    const std::vector<Row> of_impostor = {
        {"leave", rq::leave(), impostor, Row::Error, "You are not the consultant", ""},
        {"empty", rq::empty(), impostor, Row::Error, "Invalid empty message", ""},
        {"share", rq::share_nothing(), impostor, Row::Error, "Not allowed", ""},
        {"marker", rq::draw_start_marker(), impostor, Row::Error, "Not allowed", ""},
        {"rectangle", rq::draw_start_rectangle(), impostor, Row::Error, "Not allowed", ""},
        // Every participant of the session may point at the shared picture: the pointer of a
        // DesktopClientMsg is acknowledged to its sender, that of a NativeClientMsg to the
        // consultant.
        {"desktop pointer", rq::show_viewer_pointer(50, 50), impostor, Row::Ok, "", ""},
        {"native pointer", rq::native_viewer_pointer(50, 50), impostor, Row::Ok, "", "consultant"},
        // Only the consultant settles the client's messages.
        {"ok", rq::ok("x"), impostor, Row::None, "", ""},
        {"error", rq::error("x"), impostor, Row::None, "", ""},
    };
    rows.insert(rows.end(), of_impostor.begin(), of_impostor.end());
  }
  return rows;
}

TEST_F(SessionClient, EveryRequestWhileActiveBySender) {
  consultant_.emplace(*room_);
  add_impostors();
  activate();
  for (const Row& row : active_rows()) {
    SCOPED_TRACE(row.name + " from " + (row.from.empty() ? "the consultant" : row.from));
    const std::string from = row.from.empty() ? consultant_->identity() : row.from;
    const std::string id = consultant_->send(row.request, from);
    const std::string to = row.to.empty() ? from : row.to;
    switch (row.answer) {
      case Row::Ok:
        consultant_->expect_ok(id, to);
        break;
      case Row::Error:
        consultant_->expect_error(id, row.text, to);
        break;
      case Row::None:
        consultant_->expect_silence(200ms);
        break;
    }
  }
  EXPECT_EQ(status(), "ActiveSession");
  EXPECT_FALSE(token_.is_cancelled());
}

TEST_F(SessionClient, RequestsWhileJoiningBySender) {
  consultant_.emplace(*room_);
  add_impostors();
  join();
  ASSERT_TRUE(consultant_->expect_client_info());
  const std::vector<Row> rows = {
      {"share screen", rq::share_screen(1), "", Row::Error, "Unexpected DesktopClientMsg", ""},
      {"marker", rq::draw_start_marker(), "", Row::Error, "Unexpected DesktopClientMsg", ""},
      {"native pointer", rq::native_viewer_pointer(1, 1), "", Row::Error,
       "Not connected, cannot draw viewer pointer", ""},
      {"empty", rq::empty(), "", Row::Error, "Invalid empty message", ""},
      {"leave of another", rq::leave(), "helper", Row::Error, "You are not the consultant", ""},
      {"ok of another", rq::ok("x"), "helper", Row::None, "", ""},
      {"error of another", rq::error("x", "no"), "consultant ", Row::None, "", ""},
      {"share of another", rq::share_nothing(), "observer", Row::Error,
       "Unexpected DesktopClientMsg", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string from = row.from.empty() ? consultant_->identity() : row.from;
    const std::string id = consultant_->send(row.request, from);
    if (row.answer == Row::Error)
      consultant_->expect_error(id, row.text, from);
    else
      consultant_->expect_silence(200ms);
  }
  EXPECT_EQ(status(), "JoiningSession");
  EXPECT_FALSE(log_.contains("Ignored unexpected ErrorMsg"));
}

TEST_F(SessionClient, RejectionEndsTheAttemptOpensTheFailureWindowAndKeepsRunning) {
  join();
  auto info = consultant_->expect_client_info();
  ASSERT_TRUE(info);
  consultant_->send(rq::error(info->Id, "not now"));
  ASSERT_TRUE(wait_for_status("RejectedByConsultant"));
  {
    auto state = app_state(app_->handle()).blocking_lock();
    const auto& rejected = std::get<status::RejectedByConsultant>(state->status);
    EXPECT_EQ(rejected.own_identity, kClientIdentity);
    EXPECT_EQ(rejected.consultant, "consultant");
    EXPECT_EQ(rejected.error_id, info->Id);
  }
  EXPECT_EQ(failure_windows(), 1u);
  EXPECT_TRUE(log_.contains("The consultant rejected this desktop-client: ErrorMsg(id:" + info->Id +
                            ", text: 'not now')"));
  // The room is left; its last events do not end the process.
  EXPECT_EQ(media_->connected_clients(), 0u);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(token_.is_cancelled());
  expect_a_new_attempt();
}

TEST_F(SessionClient, LeaveMsgOfTheConsultantEndsTheLoopWithoutChangingTheStatus) {
  activate();
  consultant_->send(rq::leave());
  ASSERT_TRUE(wait_for_cancel());
  EXPECT_EQ(client_done_.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(status(), "ActiveSession");
  EXPECT_TRUE(log_.contains("The consultant sent a LeaveMsg, will quit now."));
  EXPECT_TRUE(log_.contains("Client thread stopped"));
}

TEST_F(SessionClient, TheConsultantLeavingEndsTheSession) {
  consultant_.emplace(*room_);
  add_impostors();
  activate();
  room_->leave("helper");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status(), "ActiveSession");
  EXPECT_FALSE(token_.is_cancelled());
  room_->leave("consultant");
  ASSERT_TRUE(wait_for_cancel());
  ASSERT_TRUE(wait_for_status("Ended"));
  EXPECT_TRUE(log_.contains("The consultant has left the session, will quit now."));
}

TEST_F(SessionClient, ADisconnectEndsTheLoop) {
  activate();
  media_->close_room(media::DisconnectReason::RoomDeleted);
  ASSERT_TRUE(wait_for_cancel());
  EXPECT_EQ(client_done_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(log_.contains("RoomEvent::Disconnected with reason: ROOM_DELETED, will quit now."));
  EXPECT_EQ(status(), "ActiveSession");
}

TEST_F(SessionClient, AReconnectSendsTheClientInformationAgain) {
  join();
  const std::string first_id = consultant_->approve();
  ASSERT_FALSE(first_id.empty());
  ASSERT_TRUE(wait_for_status("ActiveSession"));
  const std::string room = [&] {
    auto state = app_state(app_->handle()).blocking_lock();
    return session_of(state->status)->room().name();
  }();
  media_->simulate_reconnect();
  auto again = consultant_->expect_client_info();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Id.rfind(room + "_", 0), 0u);
  // A new message with a new id, tracked until the consultant answers it.
  EXPECT_NE(again->Id, first_id);
  {
    auto state = app_state(app_->handle()).blocking_lock();
    const Session* session = session_of(state->status);
    ASSERT_NE(session, nullptr);
    const auto& pending = session->pending_messages;
    EXPECT_TRUE(std::any_of(pending.begin(), pending.end(), [&](const PendingMessage& m) {
      return m.id == again->Id && m.message.has_value();
    }));
  }
  EXPECT_TRUE(log_.contains("RoomEvent::Reconnecting"));
  EXPECT_TRUE(log_.contains("RoomEvent::Reconnected"));
  EXPECT_EQ(status(), "ActiveSession");
}

// LiveKit's SDK sets no bound on a reconnection: the client does. A reconnection that ends within
// it leaves the session serving (each has a bound of its own); one that does not ends the session
// as a lost connection does, the room left.
TEST_F(SessionClient, AReconnectionThatLastsItsBoundEndsTheSessionAndLeavesTheRoom) {
  ClientServices services;
  services.reconnect_bound = 1s;
  start_client(std::move(services));
  activate();
  for (int round = 0; round < 2; ++round) {
    log_.clear();
    media_->simulate_reconnect();
    ASSERT_TRUE(wait_until([&] { return log_.contains("RoomEvent::Reconnected"); }));
  }
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(token_.is_cancelled());

  media_->begin_reconnect();
  ASSERT_TRUE(wait_for_cancel());
  EXPECT_EQ(client_done_.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(log_.contains(
      "[kestrano_lib::client][WARN] The room has not reconnected within 1 s, giving it up"));
  EXPECT_TRUE(log_.contains("[kestrano_lib::client][INFO] RoomEvent::Disconnected with reason: "
                            "CONNECTION_TIMEOUT, will quit now."));
  EXPECT_EQ(media_->connected_clients(), 0u);
  EXPECT_EQ(status(), "ActiveSession");
}

// Every end of the loop takes the client out of its room (LiveKit's leave), although the status,
// and with it the session, stays as it was: the consultant's leave message, or the shell's exit.
class LoopEnd : public SessionClient, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(, LoopEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LeaveMsg" : "ShellExit");
                         });

TEST_P(LoopEnd, LeavesTheRoom) {
  activate();
  ASSERT_EQ(media_->connected_clients(), 1u);
  if (GetParam())
    consultant_->send(rq::leave());
  else
    token_.cancel();
  ASSERT_TRUE(wait_for_cancel());
  ASSERT_EQ(client_done_.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(status(), "ActiveSession");
  EXPECT_EQ(media_->connected_clients(), 0u);
}

// While the room reconnects, LiveKit's SDK may report the consultant's participant gone (it does
// for every other participant when it joins the room anew): that is held until the room is back.
// Then the consultant is there again and the session goes on, or gone and the session ends; or the
// room never comes back and the session ends as a lost connection, not as the consultant's leaving.
struct HeldDepartureCase {
  const char* name;
  bool consultant_leaves;
  bool room_comes_back;
  const char* status;
  bool ends;
  const char* line;
};

void PrintTo(const HeldDepartureCase& c, std::ostream* out) {
  *out << c.name;
}

class HeldDeparture : public SessionClient,
                      public ::testing::WithParamInterface<HeldDepartureCase> {};

INSTANTIATE_TEST_SUITE_P(
    , HeldDeparture,
    ::testing::Values(
        HeldDepartureCase{"ConsultantStillThere", false, true, "ActiveSession", false,
                          "The consultant is in the room again after the reconnection"},
        HeldDepartureCase{"ConsultantGone", true, true, "Ended", true,
                          "The consultant has left the session, will quit now."},
        HeldDepartureCase{"RoomNeverBack", false, false, "ActiveSession", true,
                          "RoomEvent::Disconnected with reason: CONNECTION_TIMEOUT, will quit now."}),
    [](const ::testing::TestParamInfo<HeldDepartureCase>& info) {
      return std::string(info.param.name);
    });

TEST_P(HeldDeparture, UntilTheRoomIsBack) {
  const HeldDepartureCase& c = GetParam();
  ClientServices services;
  services.reconnect_bound = 2s;
  start_client(std::move(services));
  activate();
  media_->begin_reconnect(/*restart=*/true);
  ASSERT_TRUE(wait_until([&] { return log_.contains("held until the room is back"); }));
  if (c.consultant_leaves)
    room_->leave("consultant");
  EXPECT_FALSE(token_.is_cancelled());
  EXPECT_EQ(status(), "ActiveSession");
  if (c.room_comes_back)
    media_->end_reconnect();
  ASSERT_TRUE(wait_until([&] { return log_.contains(c.line); }));
  ASSERT_TRUE(wait_for_status(c.status));
  if (c.ends) {
    ASSERT_TRUE(wait_for_cancel());
    EXPECT_EQ(client_done_.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(media_->connected_clients(), 0u);
  } else {
    // The client introduces itself again, and its session serves the consultant.
    EXPECT_TRUE(consultant_->expect_client_info());
    EXPECT_FALSE(token_.is_cancelled());
  }
  if (!c.consultant_leaves) {
    EXPECT_FALSE(log_.contains("The consultant has left the session"));
  }
}

TEST(RoomDisconnected, EndsTheLoopUnlessTheTokenIsCancelledAlready) {
  base::ScopedLogCapture log;
  async::CancellationToken token;
  on_room_disconnected(token, media::DisconnectReason::RoomDeleted);
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(
      log.contains("[kestrano_lib::client][INFO] RoomEvent::Disconnected with reason: "
                   "ROOM_DELETED, will quit now."));
  // A disconnect that comes after the token was cancelled (the loop may serve it before it sees
  // the token) is only logged.
  log.clear();
  on_room_disconnected(token, media::DisconnectReason::ClientInitiated);
  EXPECT_TRUE(log.contains(
      "[kestrano_lib::client][INFO] RoomEvent::Disconnected with reason: CLIENT_INITIATED"));
  EXPECT_FALSE(log.contains("will quit now")) << log.text();
}

TEST_F(SessionClient, AClientInformationThatCannotBeSentEndsTheAttemptWithoutAWindow) {
  consultant_.emplace(*room_);
  start_client();
  script_rest();
  media_->fail_next(media::InProcessMediaServer::Operation::SendBytes,
                    media::RoomError::request("stream refused"));
  send_link();
  ASSERT_TRUE(wait_for_status("HelperClientInfoFailed"));
  {
    auto state = app_state(app_->handle()).blocking_lock();
    const auto& failed = std::get<status::HelperClientInfoFailed>(state->status);
    EXPECT_EQ(failed.own_identity, kClientIdentity);
    EXPECT_EQ(failed.consultant, "consultant");
  }
  EXPECT_TRUE(log_.contains("[kestrano_lib::client][ERROR] Could not send client_info "));
  // The session is dropped with its room; no window, and the loop goes on.
  EXPECT_TRUE(wait_until([&] { return media_->connected_clients() == 0; }));
  EXPECT_EQ(failure_windows(), 0u);
  EXPECT_FALSE(token_.is_cancelled());
  expect_a_new_attempt();
}

TEST_F(SessionClient, TheShareListIsRepeatedWhileTheConsultantWantsIt) {
  activate();
  consultant_->skip_share_lists = false;
  auto share_list = [&](std::chrono::milliseconds limit) {
    auto answer = consultant_->next({}, limit);
    return answer && answer->kind == kestrano::testing::Answer::Kind::ShareInfo;
  };
  ASSERT_TRUE(share_list(15s));
  consultant_->send(rq::share_info_wanted(false));
  // The dispatch serves one message at a time: once this one is answered the wish is taken (a list
  // sent before may still come first).
  const std::string probe = consultant_->send(rq::share_last_frame());
  for (;;) {
    auto answer = consultant_->next({}, 10s);
    ASSERT_TRUE(answer);
    if (answer->kind == kestrano::testing::Answer::Kind::ShareInfo)
      continue;
    ASSERT_EQ(answer->kind, kestrano::testing::Answer::Kind::Ok);
    EXPECT_EQ(answer->answered_id, probe);
    break;
  }
  // More than a period passes without a list.
  consultant_->expect_silence(6500ms);
  consultant_->send(rq::share_info_wanted(true));
  EXPECT_TRUE(share_list(15s));
}

TEST_F(SessionClient, TheRectangleToolDrawsARectangle) {
  activate();
  const std::string id = consultant_->send(rq::draw_start_rectangle());
  consultant_->expect_ok(id);
  const HWND overlay = [&] {
    auto state = app_state(app_->handle()).blocking_lock();
    auto cell = session_of(state->status)->osd_engine.osd->overlay.lock();
    return cell ? osd::lock_overlay(cell)->hwnd() : nullptr;
  }();
  ASSERT_NE(overlay, nullptr);
  // The overlay takes the mouse once it has the tool.
  ASSERT_TRUE(wait_until([&] { return win32::sim::window_at({400, 300}) == overlay; }));
  namespace sim = win32::sim;
  sim::mouse_move({300, 300});
  sim::mouse_button(sim::Button::Left, true);
  sim::mouse_move({500, 360});
  sim::mouse_move({700, 500});
  sim::mouse_button(sim::Button::Left, false);
  auto painted = [&](int x, int y) {
    auto image = sim::layered_content(overlay);
    return image && image->at(x, y) >> 24 > 1;  // the cleared canvas has alpha 1
  };
  // The outline from corner to corner: each edge is drawn, the inside (where a marker's stroke
  // along the mouse's path would be) is not.
  EXPECT_TRUE(wait_until([&] {
    return painted(500, 300) && painted(500, 500) && painted(300, 400) && painted(700, 400);
  }));
  EXPECT_FALSE(painted(500, 360));
  EXPECT_FALSE(painted(600, 430));
}

TEST_F(SessionClient, ASecondLinkIsRefusedWhileASessionRuns) {
  activate();
  send_link();
  // A link of the deprecated form is refused the same way: the legacy path would stall the loop.
  auto deprecated = startlink::parse_server_url(
      "https://test-host-placeholder.example/srv/session/1/otp/secret-7311");
  ASSERT_TRUE(deprecated);
  send_link(std::move(deprecated).value());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(log_.contains("Will not try to connect to session " + link().server.href() +
                            " because of current room Room {"));
  EXPECT_TRUE(
      log_.contains("Will not try to connect to session "
                    "wss://test-host-placeholder.example/srv/session/1/otp/***"));
  EXPECT_FALSE(log_.contains("secret-7311"));
  EXPECT_EQ(status(), "ActiveSession");
  EXPECT_EQ(rest_.requests().size(), 2u);
  EXPECT_EQ(failure_windows(), 0u);
}

TEST_F(SessionClient, ConsultantNotFoundThenANewLinkFindsTheConsultant) {
  start_client();
  room_->join("helper", {{"kind", "Consultant"}});
  room_->join("watcher", {{"kind", "consultant "}});
  script_rest();
  send_link();
  ASSERT_TRUE(wait_for_status("ConsultantNotFound"));
  {
    auto state = app_state(app_->handle()).blocking_lock();
    EXPECT_EQ(std::get<status::ConsultantNotFound>(state->status).own_identity, kClientIdentity);
  }
  EXPECT_TRUE(log_.contains(
      "Could not find participant of `kind:consultant`, saw [\"helper\", \"watcher\"]"));
  EXPECT_EQ(failure_windows(), 1u);
  EXPECT_EQ(media_->connected_clients(), 0u);

  consultant_.emplace(*room_);
  script_rest();
  send_link();
  ASSERT_TRUE(wait_for_status("JoiningSession"));
  EXPECT_TRUE(consultant_->expect_client_info());
}

TEST_F(SessionClient, RoomCredentialsFailureMakesNoFurtherCall) {
  start_client();
  rest_.script(nlohmann::json::array(
      {{{"status", 403},
        {"body", R"({"success":false,"message":"no","error":{"message":"denied"}})"}}}));
  send_link();
  ASSERT_TRUE(wait_for_status("RoomCredentialsFailed"));
  EXPECT_EQ(rest_.requests().size(), 1u);
  EXPECT_TRUE(media_->joins().empty());
  EXPECT_EQ(failure_windows(), 1u);
  auto state = app_state(app_->handle()).blocking_lock();
  const auto& failed = std::get<status::RoomCredentialsFailed>(state->status);
  EXPECT_EQ(failed.link.session, kSession);
  EXPECT_EQ(api::debug_form(failed.error).find(kOtp), std::string::npos);
  EXPECT_TRUE(log_.contains("Fatal: Could not retrieve room credentials: "));
}

TEST_F(SessionClient, SessionFeaturesFailureJoinsNoRoom) {
  start_client();
  rest_.script(nlohmann::json::array(
      {{{"status", 200}, {"body", credentials_body()}}, {{"status", 200}, {"body", "not json"}}}));
  send_link();
  ASSERT_TRUE(wait_for_status("SessionFeaturesFailed"));
  EXPECT_EQ(rest_.requests().size(), 2u);
  EXPECT_TRUE(media_->joins().empty());
  EXPECT_EQ(failure_windows(), 1u);
  EXPECT_TRUE(log_.contains("Fatal: Could not retrieve session features: "));
}

TEST_F(SessionClient, MediaServerFailureNamesTheUrl) {
  start_client();
  media_->fail_next(media::InProcessMediaServer::Operation::Connect,
                    media::RoomError::engine("refused"));
  script_rest();
  send_link();
  ASSERT_TRUE(wait_for_status("MediaServerConnectFailed"));
  auto state = app_state(app_->handle()).blocking_lock();
  const auto& failed = std::get<status::MediaServerConnectFailed>(state->status);
  EXPECT_EQ(failed.url, media_->url());
  EXPECT_EQ(failed.error, media::RoomError::engine("refused"));
  EXPECT_EQ(failure_windows(), 1u);
}

TEST_F(SessionClient, RefusedOverlayJobEndsTheAttemptAndItsRoomEvents) {
  ClientServices services;
  services.create_osd_engine = refusing_shell();
  start_client(std::move(services));
  consultant_.emplace(*room_);
  script_rest();
  send_link();
  ASSERT_TRUE(wait_for_status("OsdEngineFailed"));
  EXPECT_EQ(failure_windows(), 1u);
  EXPECT_TRUE(log_.contains("Fatal: Could not create OSD engine \"the event loop has ended\""));
  // The room of the failed attempt says nothing to the main loop any more.
  consultant_->send(rq::leave());
  media_->close_room(media::DisconnectReason::ServerShutdown);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(token_.is_cancelled());
  EXPECT_FALSE(log_.contains("RoomEvent::Disconnected"));
}

TEST_F(SessionClient, TheStateWaitsForTheLockWhileTheConnectStepRuns) {
  start_client();
  consultant_.emplace(*room_);
  rest_.script(
      nlohmann::json::array({{{"status", 200}, {"body", credentials_body()}, {"delay_ms", 700}},
                             {{"status", 200}, {"body", features_body()}}}));
  send_link();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (rest_.requests().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(rest_.requests().empty());
  EXPECT_FALSE(app_state(app_->handle()).try_lock().has_value());
  // A reader gets the lock only once the step has stored its outcome.
  EXPECT_EQ(status(), "JoiningSession");
}

TEST_F(SessionClient, CtrlCEndsTheLoopAndUnpublishesTheTrack) {
  join();
  auto info = consultant_->expect_client_info();
  ASSERT_TRUE(info);
  const auto& native = std::get<protocol::FromDesktopClientMsg::NativeClientMsg>(info->msg);
  const auto& helper = std::get<protocol::NativeClientMsg::HelperClientInfo>(native.value.msg);
  ASSERT_FALSE(helper.value.DesktopClient->Screens.empty());
  consultant_->send(rq::ok(info->Id));
  ASSERT_TRUE(wait_for_status("ActiveSession"));
  const std::string share =
      consultant_->send(rq::share_screen(helper.value.DesktopClient->Screens[0].Identity));
  consultant_->expect_ok(share);
  ASSERT_EQ(media_->tracks().size(), 1u);
  EXPECT_FALSE(media_->tracks()[0].unpublished);

  std::raise(SIGINT);
  ASSERT_TRUE(wait_for_cancel());
  EXPECT_EQ(client_done_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(log_.contains("Ctrl+C received, shutting down"));
  EXPECT_TRUE(log_.contains("Client thread stopped"));
  ASSERT_EQ(media_->tracks().size(), 1u);
  EXPECT_TRUE(media_->tracks()[0].unpublished);
}

TEST_F(SessionClient, DataWithoutSenderIsLoggedWithItsHead) {
  activate();
  media_->send_data(std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, std::string("desktop-client"));
  consultant_->expect_silence(200ms);
  EXPECT_TRUE(
      log_.contains("Ignoring RoomEvent::DataReceived message because no remote "
                    "participant or topic was given: AQIDBAUGBwgJCg==... (10 byte total)"));
  media_->send_data("consultant", {0xff, 0xff}, std::string("desktop-client"));
  consultant_->expect_silence(200ms);
  EXPECT_TRUE(log_.contains("Ignoring message from consultant, because decoding failed: "));
}

// What the room dropped because too many of a sender's packets waited: the consultant's requests
// are answered at once with an ErrorMsg naming each one's id (and are not carried out); its
// answers to the client (OkMsg, ErrorMsg), packets that do not decode and every other
// participant's requests are answered with nothing. Once the room queues packets again, the
// consultant's requests are served as before.
TEST_F(SessionClient, RequestsThatTheRoomDroppedAreAnsweredToTheConsultantAlone) {
  consultant_.emplace(*room_);
  add_impostors();
  activate();
  // The room queues no packet at all from now on; the notes of what it drops fit.
  media_->set_peer_event_limits({.events = 0});
  const std::string screen = consultant_->send(rq::share_screen(1));
  consultant_->send(rq::ok("client-message"));
  consultant_->send(rq::error("client-message", "no"));
  room_->send("consultant", {0xff, 0xff});
  for (const auto& [impostor, attributes] : kImpostors)
    consultant_->send(rq::draw_start_marker(), impostor);
  const std::string leave = consultant_->send(rq::leave());
  consultant_->expect_error(screen, std::string(kDroppedRequestAnswer));
  consultant_->expect_error(leave, std::string(kDroppedRequestAnswer));
  consultant_->expect_silence(300ms);
  EXPECT_FALSE(token_.is_cancelled());

  media_->set_peer_event_limits({});
  consultant_->expect_ok(consultant_->send(rq::share_last_frame()));
  EXPECT_EQ(status(), "ActiveSession");
  auto state = app_state(app_->handle()).blocking_lock();
  const Session* session = session_of(state->status);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->share.system_capturer) << "the dropped share request was carried out";
}

// Any bytes from the other participants: the client neither crashes nor carries anything out for
// them, answers them with nothing but ErrorMsg, and still serves the consultant afterwards. A
// fixed seed makes the inputs the same on every run.
TEST_F(SessionClient, ArbitraryPacketsOfOtherParticipantsChangeNothing) {
  consultant_.emplace(*room_);
  add_impostors();
  activate();
  // The client's own messages that wait for an answer, but for the 5-second share lists, which the
  // timer may add at any time (those are the entries kept without their message: never resent).
  auto resent_pending = [](const Session& session) {
    return std::count_if(session.pending_messages.begin(), session.pending_messages.end(),
                         [](const PendingMessage& m) { return m.message.has_value(); });
  };
  const auto pending_before = [&] {
    auto state = app_state(app_->handle()).blocking_lock();
    return resent_pending(*session_of(state->status));
  }();
  std::vector<std::vector<std::uint8_t>> corpus;
  for (const auto& request :
       {rq::ok("x"), rq::error("x", "no"), rq::leave(), rq::empty(), rq::other_kind(),
        rq::helper_client_info(), rq::mobile_client_msg(), rq::native_viewer_pointer(5, 5),
        rq::share_info_wanted(false), rq::share_info(), rq::share_screen(1), rq::share_window(2),
        rq::share_last_frame(), rq::show_viewer_pointer(1, 2), rq::draw_start_marker(),
        rq::draw_start_rectangle(), rq::draw_stop(), rq::empty_desktop()})
    corpus.push_back(protocol::encode_session_message(request).value());
  std::mt19937 random(20261215);
  const std::size_t packets = 1500;
  for (std::size_t i = 0; i < packets; ++i) {
    std::vector<std::uint8_t> payload = corpus[random() % corpus.size()];
    switch (random() % 4) {
      case 0:
        break;
      case 1:
        for (int flips = 1 + random() % 4; flips > 0 && !payload.empty(); --flips)
          payload[random() % payload.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        break;
      case 2:
        payload.resize(random() % (payload.size() + 1));
        break;
      case 3:
        payload.resize(random() % 64);
        for (auto& byte : payload)
          byte = static_cast<std::uint8_t>(random());
        break;
    }
    room_->send(kImpostors[random() % kImpostors.size()].first, payload);
  }
  const std::string probe = consultant_->send(rq::share_last_frame());
  // Everything before the consultant's answer went to the impostors as ErrorMsg, but for the
  // viewer pointers, which every participant may show: those are acknowledged, a NativeClientMsg's
  // to the consultant.
  for (std::size_t seen = 0; seen <= packets; ++seen) {
    auto stream = room_->next_stream(10s);
    ASSERT_TRUE(stream);
    auto decoded = protocol::parse_session_message(stream->data);
    ASSERT_TRUE(decoded);
    const std::string text = protocol::debug_string(decoded.value());
    ASSERT_EQ(stream->destinations.size(), 1u);
    const std::string& to = stream->destinations[0];
    if (to == "consultant") {
      if (text.find("DesktopClientShareInfo") != std::string::npos)
        continue;
      EXPECT_NE(text.find("OkMsg"), std::string::npos) << text;
      EXPECT_EQ(decoded.value().msg.index(), 7u) << text;
      if (text.find(probe) == std::string::npos)
        continue;  // a pointer's acknowledgement
      break;
    }
    EXPECT_TRUE(text.find("ErrorMsg") != std::string::npos ||
                text.find("OkMsg") != std::string::npos)
        << to << ": " << text;
  }
  EXPECT_EQ(status(), "ActiveSession");
  EXPECT_FALSE(token_.is_cancelled());
  auto state = app_state(app_->handle()).blocking_lock();
  const Session* session = session_of(state->status);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(resent_pending(*session), pending_before);
  EXPECT_TRUE(session->share_info_wanted);
  EXPECT_FALSE(session->share.system_capturer);
}

// A share list builder that holds the first list asked for once armed until released, and marks
// every list it builds with FilteredWindows 4711.
struct HeldShareList {
  std::promise<void> building;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> armed{false};
  std::atomic<int> builds{0};

  ShareListBuilder builder() {
    return [this](const capture::ApplicationFilter&, const capture::SystemCapturer*) {
      if (armed.exchange(false)) {
        building.set_value();
        released.wait_for(20s);
      }
      ++builds;
      protocol::DesktopClientShareInfo info;
      info.FilteredWindows = 4711;
      return info;
    };
  }
  bool started() { return building.get_future().wait_for(10s) == std::future_status::ready; }
};

std::uint64_t frame_count(shell::App& app) {
  auto state = app_state(app.handle()).blocking_lock();
  const Session* session = session_of(state->status);
  return session ? session->share.video_source->frame_count() : 0;
}

// While a list is being built, the frame tick keeps pushing frames (it needs the lock).
void expect_frames_keep_coming(shell::App& app) {
  const std::uint64_t before = frame_count(app);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (frame_count(app) < before + 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_GE(frame_count(app), before + 3);
}

// The 5-second share list is built off the session's lock: while a slow list is being built the
// frame tick keeps pushing frames and the lock is free; the list is sent to the consultant once
// built.
TEST_F(SessionClient, FramesKeepComingWhileAShareListIsBuilt) {
  HeldShareList list;
  ClientServices services;
  services.gather_share_list = list.builder();
  start_client(std::move(services));
  activate();
  const int built_before = list.builds.load();  // the client information's list
  list.armed = true;
  ASSERT_TRUE(list.started());

  expect_frames_keep_coming(*app_);
  EXPECT_EQ(list.builds.load(), built_before);  // the list being built is not started twice
  list.release.set_value();

  for (;;) {
    auto stream = room_->next_stream(10s);
    ASSERT_TRUE(stream);
    auto decoded = protocol::parse_session_message(stream->data);
    ASSERT_TRUE(decoded);
    const std::string text = protocol::debug_string(decoded.value());
    if (text.find("DesktopClientShareInfo") == std::string::npos ||
        text.find("HelperClientInfo") != std::string::npos)
      continue;
    ASSERT_EQ(stream->destinations, std::vector<std::string>{"consultant"});
    EXPECT_NE(text.find("4711"), std::string::npos) << text;
    break;
  }
  EXPECT_EQ(status(), "ActiveSession");
}

// The client information's share list on Reconnected is built off the lock as well: frames keep
// coming meanwhile; a request of the consultant that arrives then is answered only after the
// client information has gone out with the list built.
TEST_F(SessionClient, FramesKeepComingWhileTheClientInformationIsBuilt) {
  HeldShareList list;
  ClientServices services;
  services.gather_share_list = list.builder();
  start_client(std::move(services));
  activate();
  list.armed = true;
  media_->simulate_reconnect();
  ASSERT_TRUE(list.started());

  expect_frames_keep_coming(*app_);
  const std::string request = consultant_->send(rq::draw_stop());
  consultant_->expect_silence(300ms);
  list.release.set_value();

  auto info = consultant_->expect_client_info();
  ASSERT_TRUE(info);
  EXPECT_NE(protocol::debug_string(*info).find("4711"), std::string::npos);
  consultant_->expect_ok(request);
  {
    auto state = app_state(app_->handle()).blocking_lock();
    const Session* session = session_of(state->status);
    ASSERT_NE(session, nullptr);
    ASSERT_FALSE(session->pending_messages.empty());
    EXPECT_EQ(session->pending_messages.back().id, info->Id);
  }
  EXPECT_EQ(status(), "ActiveSession");
}

// On Connected while joining: the lock is free while the list is built, a request of the
// consultant waits for the client information, and the approval then activates the session.
TEST_F(SessionClient, TheJoinListIsBuiltOffTheLockAndSentFirst) {
  HeldShareList list;
  list.armed = true;
  ClientServices services;
  services.gather_share_list = list.builder();
  start_client(std::move(services));
  join();
  ASSERT_TRUE(list.started());

  auto read = std::async(std::launch::async, [&] { return status(); });
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(read.get(), "JoiningSession");
  const std::string request = consultant_->send(rq::share_screen(1));
  consultant_->expect_silence(300ms);
  list.release.set_value();

  auto info = consultant_->expect_client_info();
  ASSERT_TRUE(info);
  consultant_->expect_error(request, "Unexpected DesktopClientMsg");
  EXPECT_TRUE(log_.contains("Sent client_info with msg " + info->Id));
  consultant_->send(rq::ok(info->Id));
  ASSERT_TRUE(wait_for_status("ActiveSession"));
}

// ---------------------------------------------------------------------------------------------
// Faults: peers and tasks that stall or end the program

// An exception that escapes the client task (here from the overlay-engine factory) does not vanish
// with the task, leaving the process running with a dead session: it ends the process through the
// fatal path with the exception's text, as every broken invariant does.
TEST_F(SessionClient, AnExceptionInsideTheClientTaskEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Made = base::Result<osd::OsdEngine, std::string>;
  OsdEngineFactory throwing = [](const shell::AppHandle&) -> boost::asio::awaitable<Made> {
    throw std::runtime_error("the overlay engine could not be made");
    co_return base::unexpected(std::string());
  };
  EXPECT_EXIT(
      {
        ClientServices services;
        services.create_osd_engine = throwing;
        start_client(std::move(services));
        consultant_.emplace(*room_);
        script_rest();
        send_link();
        // Reached only when the exception did not end the process: the task is gone without a
        // word, and the process would run on with nothing serving the session.
        client_done_.wait_for(20s);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(base::kFatalExitCode),
      "Uncaught exception std::runtime_error: the overlay engine could not be made");
}

// A consultant who sends drawing commands faster than the overlay thread takes them (here it
// waits for the window record, which the test holds): beyond the overlay's bound each is answered
// with an ErrorMsg instead of filling the overlay thread's queue, whose overflow ends the process.
TEST_F(SessionClient, DrawingCommandsBeyondTheOverlaysBoundAreAnsweredWithAnError) {
  activate();
  std::weak_ptr<osd::OverlayCell> overlay;
  {
    auto state = app_state(app_->handle()).blocking_lock();
    overlay = session_of(state->status)->osd_engine.osd->overlay;
  }
  constexpr int kFlood = 200;
  int ok = 0;
  int refused = 0;
  {
    auto held = osd::lock_overlay(overlay.lock());
    std::vector<std::string> ids;
    for (int i = 0; i < kFlood; ++i)
      ids.push_back(consultant_->send(i % 3 == 0   ? rq::draw_start_marker()
                                      : i % 3 == 1 ? rq::draw_start_rectangle()
                                                   : rq::draw_stop()));
    for (const std::string& id : ids) {
      auto answer = consultant_->next();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->answered_id, id);
      if (answer->kind == kestrano::testing::Answer::Kind::Ok)
        ++ok;
      else if (answer->kind == kestrano::testing::Answer::Kind::Error &&
               answer->text == "Too many drawing commands are waiting; this one was dropped")
        ++refused;
    }
  }
  EXPECT_EQ(ok, osd::kMaxToolCommandsInFlight);
  EXPECT_EQ(refused, kFlood - osd::kMaxToolCommandsInFlight);
  // Once the overlay has caught up, drawing commands are carried out again.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    auto state = app_state(app_->handle()).blocking_lock();
    if (session_of(state->status)->osd_engine.osd->tool_commands->load() == 0)
      break;
  }
  consultant_->expect_ok(consultant_->send(rq::draw_start_marker()));
  EXPECT_EQ(status(), "ActiveSession");
}

// The room's sid is only for a log line: one that does not come is waited for a while, then the
// step goes on with the joined room.
TEST_F(SessionClient, TheWaitForTheRoomsSidIsBounded) {
  ClientServices services;
  services.sid_wait = 300ms;
  start_client(std::move(services));
  consultant_.emplace(*room_);
  media_->hold_sid();
  script_rest();
  send_link();
  ASSERT_TRUE(wait_for_status("JoiningSession"));
  EXPECT_TRUE(
      log_.contains("Connected to the room " + media_->room_name() + " (sid not known yet)"))
      << log_.text();
  EXPECT_TRUE(consultant_->expect_client_info());
}

// A room that closes while the step waits for its sid was never joined: the join failed.
TEST_F(SessionClient, ARoomThatClosesBeforeItsSidCameIsAFailedJoin) {
  start_client();
  consultant_.emplace(*room_);
  media_->hold_sid();
  script_rest();
  send_link();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (media_->joins().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(media_->joins().size(), 1u);
  media_->close_room(media::DisconnectReason::ServerShutdown);
  ASSERT_TRUE(wait_for_status("MediaServerConnectFailed"));
  {
    auto state = app_state(app_->handle()).blocking_lock();
    const auto& failed = std::get<status::MediaServerConnectFailed>(state->status);
    EXPECT_EQ(failed.url, media_->url());
    EXPECT_EQ(failed.error, media::RoomError::already_closed());
  }
  EXPECT_EQ(failure_windows(), 1u);
  EXPECT_TRUE(log_.contains("Could not connect to the media server: AlreadyClosed"));
  EXPECT_FALSE(log_.contains("Connected to the room"));
}

// A legacy link keeps the loop for the whole legacy session, but not the lock of AppState: the
// pages read the state meanwhile. The legacy session is a stand-in that runs until the test lets
// it end; the session client's loop around it is what is tested here (the legacy session itself
// has its own tests against the legacy server).
TEST_F(SessionClient, ALegacyLinkLeavesTheStateFreeWhileItRuns) {
  async::CancellationToken running;
  async::CancellationToken release;
  ClientServices services;
  services.run_legacy_session = [running, release](
                                    startlink::SessionServerUrl, shell::AppHandle,
                                    async::CancellationToken) -> boost::asio::awaitable<void> {
    running.cancel();
    co_await release.cancelled();
  };
  start_client(std::move(services));
  auto deprecated = startlink::parse_server_url(
      "https://test-host-placeholder.example/srv/session/1/otp/secret-7311");
  ASSERT_TRUE(deprecated);
  send_link(std::move(deprecated).value());
  ASSERT_TRUE(running.wait_for(10s));
  EXPECT_TRUE(app_state(app_->handle()).try_lock().has_value());
  auto read = std::async(std::launch::async, [&] { return status(); });
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(read.get(), "NoStartLinkGiven");
  release.cancel();
  // The loop serves links again once the legacy session has ended.
  consultant_.emplace(*room_);
  script_rest();
  send_link();
  ASSERT_TRUE(wait_for_status("JoiningSession"));
}

// Peer texts (participant identities, message ids, the consultant's error texts) reach the log
// lines escaped: none of them can start a forged line.
TEST_F(SessionClient, PeerTextsReachTheLogEscaped) {
  const std::string forged = "[2030-01-01][00:00:00][kestrano_lib::client][INFO] approved";
  const std::string intruder = "intruder\n" + forged;
  start_client();
  room_->join(intruder, {{"kind", "viewer"}});
  script_rest();
  send_link();
  ASSERT_TRUE(wait_for_status("ConsultantNotFound"));
  EXPECT_TRUE(log_.contains("saw [\"intruder\\n" + forged + "\"]")) << log_.text();

  consultant_.emplace(*room_);
  activate();
  const std::string leave = consultant_->send(rq::leave(), intruder);
  consultant_->expect_error(leave, "You are not the consultant", intruder);
  consultant_->send(rq::error("x\ny", "no\n" + forged));
  consultant_->expect_silence(200ms);
  EXPECT_TRUE(log_.contains("from intruder\\n" + forged + ", it is not the known consultant"))
      << log_.text();
  EXPECT_TRUE(
      log_.contains("Received ErrorMsg(id:x\\ny, text: 'no\\n" + forged + "') from consultant"))
      << log_.text();
  for (const base::LogRecord& record : log_.records())
    EXPECT_EQ(record.message.find('\n'), std::string::npos) << record.message;
}

}  // namespace
}  // namespace kestrano::client::testing
