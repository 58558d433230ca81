// The test media server as a child process that a test starts, scripts over its JSON line protocol
// and stops: the fixture server (tests/fixtures/media-server, a LiveKit-protocol server in Node
// that plays the participants itself), or LiveKit's own server behind a TLS proxy with the
// participants as LiveKit clients in headless Chromium (tests/fixtures/livekit, the same protocol).
// Used by every test that joins a room with LiveKit's SDK. The SDK's WebRTC stack needs the private network namespace
// of scripts/netns-run: `network_namespace_skip_reason()` tells a test outside it to skip.
// A Windows program under Wine cannot start Node: it asks the launcher of the Linux side
// (tests/fixtures/media-server/launcher.js, whose port the environment variable
// KESTRANO_MEDIA_SERVER_LAUNCHER names) for a server of its own and scripts it over that connection.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrano::testing {

// Empty inside a network namespace where a non-loopback interface carries 127.0.0.1 (what
// scripts/netns-run makes); otherwise the reason to skip.
std::string network_namespace_skip_reason();

// The test certificate authority's folder (made by tests/fixtures/tls/make-certs at configure
// time): ca.crt, server.crt, server.key, ... As the Linux side names it (where the server runs).
std::filesystem::path test_tls_dir();

// Points SSL_CERT_FILE at the test authority, so that LiveKit's SDK trusts the server: under Wine
// as the Windows path of the same file (on the drive Z:, Wine's view of the Linux root).
void trust_test_authority();

class TestMediaServer {
 public:
  struct Options {
    enum class Kind {
      // tests/fixtures/media-server: it can also drop a signalling socket for a resume, hold back
      // the room's sid and close a room with any reason. It decodes no H.264: once it has
      // started, KESTRANO_SHARE_CODEC=VP8 in the environment has this process and the programs it
      // starts share with VP8.
      Fixture,
      // tests/fixtures/livekit: LiveKit's server (scripts/livekit-server builds it), nginx in front
      // of it, and participants that join, send and decode as LiveKit clients; on the Linux side
      // only.
      LiveKit,
    };
    Kind kind = Kind::Fixture;
    std::string room = "test-room";
    // The server's own log on standard error.
    bool verbose = false;
    // The certificate it serves, by its name in the test authority's folder: "server" (trusted
    // for 127.0.0.1), "untrusted" (self-signed) or "wrong-host".
    std::string certificate = "server";
  };

  // Starts the server on a free port of 127.0.0.1 and waits until it listens. Fails with a text.
  static std::unique_ptr<TestMediaServer> start(const Options& options, std::string* error);
  ~TestMediaServer();
  TestMediaServer(const TestMediaServer&) = delete;
  TestMediaServer& operator=(const TestMediaServer&) = delete;

  // "wss://127.0.0.1:<port>", the room's name, the port.
  const std::string& url() const { return url_; }
  const std::string& room() const { return room_; }
  int port() const { return port_; }

  // One command of the control protocol (README.md); the reply, whose "ok" is true. Throws
  // std::runtime_error with the server's error, or when no reply comes within the limit.
  nlohmann::json command(nlohmann::json request,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

  std::string token(const std::string& identity,
                    const std::map<std::string, std::string>& attributes = {});

 private:
  // The server's standard input and output: the pipes to the child process, or under Wine the
  // connection to the launcher. Dropping it ends the server.
  class Channel;

  TestMediaServer();
  bool read_line(std::string& line, std::chrono::milliseconds limit);

  std::unique_ptr<Channel> channel_;
  std::string buffer_;
  std::string url_;
  std::string room_;
  int port_ = 0;
  int next_id_ = 1;
};

std::string base64_encode(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> base64_decode(const std::string& text);

}  // namespace kestrano::testing
