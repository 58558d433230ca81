// The room contract on LiveKit's own client SDK against the test media server, both real, inside
// the private network namespace of scripts/netns-run (elsewhere these tests skip).
#include "media/livekit/sdk_room.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "media/room_contract.h"
#include "media/test_media_server.h"

namespace kestrano::media::testing {
namespace {

using kestrano::testing::base64_decode;
using kestrano::testing::base64_encode;
using kestrano::testing::TestMediaServer;

// Maps the source name found in the server's JSON state. Any other name, including an empty one,
// gives Unknown.
TrackSource source_named(const std::string& name) {
  if (name == "SCREEN_SHARE")
    return TrackSource::ScreenShare;
  if (name == "CAMERA")
    return TrackSource::Camera;
  return TrackSource::Unknown;
}

}  // namespace
}  // namespace kestrano::media::testing

// The sanitizers' count of the heap bytes in use (without their quarantine), when they are there.
extern "C" __attribute__((weak)) std::size_t __sanitizer_get_current_allocated_bytes();

namespace kestrano::media::testing {
namespace {

// The heap bytes in use by the whole process, the SDK's included.
std::size_t live_heap_bytes() {
  // The weak symbol is null when no sanitizer runtime is linked in, so the code falls back to
  // glibc's mallinfo2.
  if (__sanitizer_get_current_allocated_bytes)
    return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 info = ::mallinfo2();
  // uordblks counts bytes in use in the malloc arenas and hblkhd counts bytes in mmapped blocks;
  // their sum is the heap in use.
  return info.uordblks + info.hblkhd;
}

// A port of 127.0.0.1 on which nothing listens.
int closed_port() {
  // The address is zero-initialized, so its port is 0 and bind lets the kernel choose a free
  // loopback port.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  // getsockname reads back the port the kernel chose. After close, nothing is bound to that port.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// Drives a separate TestMediaServer through JSON commands. The waiting happens in the server's
// command handlers. Failed commands throw std::runtime_error, and the wait methods turn that into
// a test failure plus an empty or false result.
class SdkContractServer : public ContractServer {
 public:
  explicit SdkContractServer(std::unique_ptr<TestMediaServer> server)
      : server_(std::move(server)) {}

  std::string url() override { return server_->url(); }
  std::string unreachable_url() override {
    // Each call binds and closes a new socket, so it may return a different port each time.
    return "wss://127.0.0.1:" + std::to_string(closed_port());
  }
  std::string token(const std::string& identity,
                    const std::map<std::string, std::string>& attributes) override {
    return server_->token(identity, attributes);
  }
  void add_participant(const std::string& identity,
                       const std::map<std::string, std::string>& attributes) override {
    server_->command(
        {{"cmd", "add_participant"}, {"identity", identity}, {"attributes", attributes}});
  }
  void remove_participant(const std::string& identity) override {
    server_->command({{"cmd", "remove_participant"}, {"identity", identity}});
  }
  void send_data(const std::string& from, const std::vector<std::uint8_t>& payload,
                 const std::string& topic, std::size_t count) override {
    // The client's data channel opens a moment after the join.
    for (int attempt = 0;; ++attempt) {
      try {
        server_->command({{"cmd", "send_data"},
                          {"from", from},
                          {"topic", topic},
                          {"payload", base64_encode(payload)},
                          {"count", count}});
        return;
      } catch (const std::runtime_error&) {
        // Attempts 0 through 200 make 201 tries, with 200 sleeps of 25 ms between them, which is
        // about 5 s before the last error is rethrown.
        if (attempt == 200)
          throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
  }
  void close_room(DisconnectReason reason) override {
    // The reason travels by its protocol name, for example "CLIENT_INITIATED" for ClientInitiated.
    server_->command({{"cmd", "close"}, {"reason", std::string(protocol_name(reason))}});
  }
  void force_reconnect() override { server_->command({{"cmd", "reconnect"}}); }
  void hold_sid() override { server_->command({{"cmd", "hold_sid"}}); }
  void release_sid() override { server_->command({{"cmd", "release_sid"}}); }
  std::optional<bool> last_join_auto_subscribe() override {
    // The state reply lists every join in order. Only the last join's auto_subscribe is reported.
    const auto state = server_->command({{"cmd", "state"}});
    if (state.at("joins").empty())
      return std::nullopt;
    return state.at("joins").back().at("auto_subscribe").get<bool>();
  }
  std::optional<Stream> wait_stream(const std::string& topic) override {
    try {
      // The reply may leave out name and mime_type, which then default to empty. The stream data
      // arrives base64-encoded.
      const auto s = server_->command({{"cmd", "wait_stream"}, {"topic", topic}}).at("stream");
      return Stream{s.at("sender"),
                    s.at("topic"),
                    s.value("name", ""),
                    s.value("mime_type", ""),
                    s.at("destinations").get<std::vector<std::string>>(),
                    base64_decode(s.at("data"))};
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << e.what();
      return std::nullopt;
    }
  }
  std::optional<Video> wait_video(const std::string& name, std::uint64_t frames) override {
    try {
      const auto t =
          server_->command({{"cmd", "wait_video"}, {"name", name}, {"frames", frames}}).at("track");
      return Video{t.at("name"), source_named(t.at("source")), t.at("frames").get<std::uint64_t>(),
                   t.at("width").get<int>(), t.at("height").get<int>()};
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << e.what();
      return std::nullopt;
    }
  }
  // Any reply means the track is unpublished. A thrown error counts as a failure.
  bool wait_unpublished(const std::string& name) override {
    try {
      server_->command({{"cmd", "wait_unpublished"}, {"name", name}});
      return true;
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << e.what();
      return false;
    }
  }

  // Polls the client list every 50 ms for up to 10 s. The emptiness check runs before the deadline
  // check, so one more check happens after the deadline has passed.
  bool wait_no_clients() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (server_->command({{"cmd", "state"}}).at("clients").empty())
        return true;
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Lets tests send raw commands that the contract interface does not cover.
  TestMediaServer& server() { return *server_; }

 private:
  std::unique_ptr<TestMediaServer> server_;
};

struct SdkBackend {
  // Returns a non-empty reason outside the private network namespace, which makes these tests
  // skip.
  static std::string skip_reason() { return kestrano::testing::network_namespace_skip_reason(); }
  static std::unique_ptr<ContractServer> start_server() {
    // The SDK's TLS stack trusts what SSL_CERT_FILE names, as the program's own clients do.
    setenv("SSL_CERT_FILE", (kestrano::testing::test_tls_dir() / "ca.crt").c_str(), 1);
    std::string error;
    // Starts with default options. On failure, error holds the reason and the result is null.
    auto server = TestMediaServer::start({}, &error);
    if (!server) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    return std::make_unique<SdkContractServer>(std::move(server));
  }
  static std::unique_ptr<RoomConnector> connector() {
    // Loads the SDK from the library directory that is fixed at build time. A failure is reported
    // as text and gives a null connector.
    auto connector = livekit::SdkRoomConnector::create(KESTRANO_LIVEKIT_LIBRARY_DIR);
    if (!connector) {
      ADD_FAILURE() << connector.error();
      return nullptr;
    }
    return std::move(connector).value();
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Sdk, RoomContract, SdkBackend);

TEST(SdkRoom, DefaultJoinSubscribesAndTheSdkLogsUnderItsOwnTargets) {
  if (const auto reason = SdkBackend::skip_reason(); !reason.empty())
    GTEST_SKIP() << reason;
  // The capture is installed before the join, so log records that the SDK writes while connecting
  // are kept.
  base::ScopedLogCapture capture;
  auto server = SdkBackend::start_server();
  auto connector = SdkBackend::connector();
  ASSERT_TRUE(server && connector);
  boost::asio::thread_pool pool(2);
  auto joined = run(pool, connector->connect(server->url(), server->token("customer-2", {}), {}));
  ASSERT_TRUE(joined) << joined.error().debug();
  // The plain defaults (the legacy path's join) subscribe automatically.
  EXPECT_EQ(server->last_join_auto_subscribe(), true);
  // Leaves the room before reading the records, so the records from closing the room are included.
  joined->room.reset();
  bool from_sdk = false;
  for (const auto& record : capture.records())
    from_sdk = from_sdk || record.target == "livekit" || record.target == "libwebrtc";
  EXPECT_TRUE(from_sdk) << capture.text();
}

TEST(SdkRoom, ServerCertificatesAreCheckedAgainstTheTrustedAuthorities) {
  if (const auto reason = SdkBackend::skip_reason(); !reason.empty())
    GTEST_SKIP() << reason;
  // start_server(), which otherwise sets the trust file, is not called here, so the test sets it
  // itself.
  setenv("SSL_CERT_FILE", (kestrano::testing::test_tls_dir() / "ca.crt").c_str(), 1);
  auto connector = SdkBackend::connector();
  ASSERT_TRUE(connector);
  boost::asio::thread_pool pool(2);
  // For each bad certificate, the connect must fail with an Engine error and the server must
  // record no join.
  for (const char* certificate : {"untrusted", "wrong-host"}) {
    std::string error;
    auto server = TestMediaServer::start({.certificate = certificate}, &error);
    ASSERT_TRUE(server) << error;
    auto joined = run(pool, connector->connect(server->url(), server->token("customer-3"), {}));
    ASSERT_FALSE(joined) << certificate;
    EXPECT_EQ(joined.error().kind(), RoomError::Kind::Engine) << joined.error().debug();
    EXPECT_TRUE(server->command({{"cmd", "state"}}).at("joins").empty()) << certificate;
  }
}

// The SDK keeps what each publication's encoding allocated after its unpublishing (about 24 MB of
// 960 x 540 frames under the sanitizers) for as long as the room is joined: leaving the room frees
// all of it. (A room that is not left keeps it for the life of the process.)
TEST(SdkRoom, WhatThePublicationsLeftInTheSdkIsFreedWhenTheRoomIsLeft) {
  if (const auto reason = SdkBackend::skip_reason(); !reason.empty())
    GTEST_SKIP() << reason;
  auto server = SdkBackend::start_server();
  auto connector = SdkBackend::connector();
  ASSERT_TRUE(server && connector);
  // The cast holds because SdkBackend::start_server() only ever creates an SdkContractServer.
  auto& media_server = static_cast<SdkContractServer&>(*server).server();
  boost::asio::thread_pool pool(2);
  auto joined = run(pool, connector->connect(server->url(), server->token("customer-4", {}),
                                             RoomOptions{.auto_subscribe = false}));
  ASSERT_TRUE(joined) << joined.error().debug();
  // Held in an optional so the room can be left at a chosen point by reset().
  std::optional<JoinedRoom> room(std::move(joined).value());
  // The session's source: 1920 x 1080 expected, frames of the captured screen's size.
  auto source = std::make_shared<NativeVideoSource>(VideoResolution{1920, 1080});
  // The baseline is taken after the join and before any publication, so the SDK's own cost of the
  // joined room is part of it.
  const std::size_t before = live_heap_bytes();
  constexpr int kPublications = 6;
  for (int i = 0; i < kPublications; ++i) {
    auto published = run(
        pool, room->room->publish_track(LocalVideoTrack::create("kestrano-desktop-client", source),
                                        TrackPublishOptions{.source = TrackSource::ScreenShare}));
    ASSERT_TRUE(published) << published.error().debug();
    std::atomic<bool> pushing{true};
    // Feeds frames every 30 ms on its own thread until the server reports enough frames.
    std::thread pusher([&] {
      auto buffer = *I420Buffer::create(960, 540);
      while (pushing) {
        source->capture_frame(VideoFrame{buffer, 0, VideoRotation::Rotation0});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    });
    // The server has received frames of this publication, so its encoders have run.
    const auto encoded = [&] {
      const auto state = media_server.command({{"cmd", "state"}});
      for (const auto& track : state.at("tracks"))
        if (track.value("sid", "") == published->sid && track.value("frames", 0ull) >= 10)
          return true;
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool seen = false;
    // Polls every 50 ms for up to 60 s.
    while (!(seen = encoded()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Stops and joins the pusher before the assertion. An ASSERT that fails returns from the test,
    // and destroying a joinable std::thread would call std::terminate.
    pushing = false;
    pusher.join();
    ASSERT_TRUE(seen) << "the server received no frames of publication " << i;
    ASSERT_TRUE(run(pool, room->room->unpublish_track(published->sid)));
  }
  // Measured while still joined, and used only in the logged line.
  const std::size_t held = live_heap_bytes();
  room.reset();
  // The SDK closes the room on its own threads.
  constexpr std::size_t kMiB = 1 << 20;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t after = live_heap_bytes();
  // Polls every 100 ms for up to 60 s while the heap is still above the limit.
  while (after > before + 16 * kMiB && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = live_heap_bytes();
  }
  std::cerr << "[ MEMORY   ] heap in use: " << before / 1024 << " kB joined, " << held / 1024
            << " kB after " << kPublications << " publications, " << after / 1024
            << " kB after leaving\n";
  // For example, a baseline of 50000 kB passes when the final reading is at most 66384 kB, that is
  // 50000 + 16384.
  EXPECT_LE(after, before + 16 * kMiB);
}

}  // namespace
}  // namespace kestrano::media::testing
