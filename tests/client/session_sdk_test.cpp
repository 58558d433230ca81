// The session client end to end with LiveKit's SDK: the loopback REST service, the test media
// server and the scripted consultant in its room. Runs inside the private network namespace of
// scripts/netns-run and skips elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "client/session_harness.h"
#include "media/livekit/sdk_room.h"
#include "media/test_media_server.h"
#include "net/test_servers.h"

namespace kestrano::client::testing {
namespace {

using namespace std::chrono_literals;
namespace rq = kestrano::testing::requests;

// Replaces the harness's in-process media with a separate test media server and the LiveKit SDK
// connector; the REST service stays the loopback one.
class SessionClientSdk : public SessionClientTest {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so nothing is built. TearDown treats a null server_ as
    // "nothing to tear down".
    if (const auto reason = kestrano::testing::network_namespace_skip_reason(); !reason.empty())
      GTEST_SKIP() << reason;
    SessionClientTest::SetUp();
    // The REST service and the media server are signed by two test authorities: the client
    // trusts both through one bundle.
    bundle_ = std::filesystem::temp_directory_path() /
              ("kestrano-client-ca-" + std::to_string(::getpid()) + ".crt");
    kestrano::testing::write_ca_bundle(bundle_, kestrano::testing::test_tls_dir() / "ca.crt");
    // The TLS stack reads this variable, and the value is overwritten if already set.
    setenv("SSL_CERT_FILE", bundle_.c_str(), 1);
    std::string error;
    server_ = kestrano::testing::TestMediaServer::start({}, &error);
    ASSERT_TRUE(server_) << error;
    // These overwrite the in-process values set by the base SetUp, so the scripted credentials
    // name the real server and its room.
    media_host_ = server_->url().substr(std::string_view("wss://").size());
    room_token_ = server_->token(std::string(kClientIdentity));
    room_ = kestrano::testing::media_server_consultant_room(*server_);
    auto connector = media::livekit::SdkRoomConnector::create(KESTRANO_LIVEKIT_LIBRARY_DIR);
    ASSERT_TRUE(connector) << connector.error();
    connector_ = std::move(connector).value();
  }
  void TearDown() override {
    if (!server_)
      return;
    // The base TearDown stops the client before the consultant, room and server it is connected to
    // are destroyed.
    SessionClientTest::TearDown();
    consultant_.reset();
    room_.reset();
    server_.reset();
    std::filesystem::remove(bundle_);
  }

  std::filesystem::path bundle_;
  std::unique_ptr<kestrano::testing::TestMediaServer> server_;
  std::shared_ptr<media::RoomConnector> connector_;
};

TEST_F(SessionClientSdk, ACurrentLinkReachesAnActiveSessionThatServesTheConsultant) {
  consultant_.emplace(*room_);
  // The "helper" participant carries a Consultant kind attribute and is used below to send
  // requests under another identity.
  consultant_->add_participant("helper", {{"kind", "Consultant"}});
  ClientServices services;
  services.connector = connector_;
  start_client(std::move(services));
  script_rest();
  send_link();
  ASSERT_TRUE(wait_for_status("JoiningSession"));
  auto join = server_->command({{"cmd", "wait_join"}, {"identity", kClientIdentity}});
  // The server reports the client's join; the client must join without subscribing automatically.
  EXPECT_EQ(join.at("join").at("auto_subscribe"), false) << join.dump();

  const std::string info = consultant_->approve();
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(wait_for_status("ActiveSession"));
  EXPECT_EQ(failure_windows(), 0u);

  const std::string share = consultant_->send(rq::share_nothing());
  consultant_->expect_ok(share);
  // Requests from "helper" are refused despite its attribute: leave with "You are not the
  // consultant", the marker with "Not allowed".
  const std::string impostor = consultant_->send(rq::leave(), "helper");
  consultant_->expect_error(impostor, "You are not the consultant", "helper");
  const std::string marker = consultant_->send(rq::draw_start_marker(), "helper");
  consultant_->expect_error(marker, "Not allowed", "helper");

  consultant_->send(rq::leave());
  // A leave request from the real consultant cancels the token, the task ends within 20 s, and the
  // status remains ActiveSession.
  ASSERT_TRUE(wait_for_cancel());
  EXPECT_EQ(client_done_.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(status(), "ActiveSession");
}

TEST_F(SessionClientSdk, TheConsultantLeavingEndsTheSession) {
  consultant_.emplace(*room_);
  ClientServices services;
  services.connector = connector_;
  start_client(std::move(services));
  script_rest();
  send_link();
  ASSERT_FALSE(consultant_->approve().empty());
  ASSERT_TRUE(wait_for_status("ActiveSession"));
  // Unlike a leave request, the consultant dropping out of the room ends in the Ended status.
  room_->leave("consultant");
  ASSERT_TRUE(wait_for_cancel());
  EXPECT_TRUE(wait_for_status("Ended"));
}

}  // namespace
}  // namespace kestrano::client::testing
