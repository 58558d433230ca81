// The legacy session server fixture (tests/fixtures/legacy-server/server.js) as a test sees it: a
// Node process on loopback, scripted with JSON commands on its standard input, reporting JSON
// events on its standard output, which a reader thread collects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrano::legacy::testing {

using Json = nlohmann::json;

// The folder with the test authority and the fixture's certificates, and the authority's file
// (which the tests make the trust store through SSL_CERT_FILE).
std::string test_tls_dir();
std::string test_ca_file();

class LegacyServer {
 public:
  // Starts the server, its "good" listener on `good_port` (0: a free one), and waits until it
  // listens; fails the test when it does not.
  explicit LegacyServer(std::uint16_t good_port = 0);
  ~LegacyServer();
  LegacyServer(const LegacyServer&) = delete;
  LegacyServer& operator=(const LegacyServer&) = delete;

  bool started() const { return started_; }
  // The port of a listener: "good", "wrong_host" or "untrusted".
  std::uint16_t port(const std::string& listener = "good") const;

  void command(const Json& command);
  // Sends the command with a tag and waits until the server has carried it out.
  bool command_and_wait(Json command, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The first event so far or within the timeout that matches.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until `count` events match; returns them (fewer when the time ran out).
  std::vector<Json> wait_for_count(const std::function<bool(const Json&)>& match, std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<Json> events() const;

  // The first connection, and the messages that a connection's client sent, as text.
  std::optional<Json> wait_for_connection(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<std::string> messages(int id) const;

 private:
  void read_events();

  bool started_ = false;
  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> events_;
  std::mutex write_mutex_;
  int next_tag_ = 1;
};

// Predicates for wait_for.
std::function<bool(const Json&)> event_is(const std::string& name);

}  // namespace kestrano::legacy::testing
