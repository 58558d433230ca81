// The session client under test: the shell (built, its event loop not run), the managed AppState,
// the client task on the shell's runtime, the loopback REST service, an in-process media room and
// a scripted consultant in it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "async/cancellation.h"
#include "base/log.h"
#include "client/client.h"
#include "client/rest_service.h"
#include "consultant/consultant.h"
#include "media/room_in_process.h"
#include "shell/app.h"

namespace kestrano::client::testing {

inline constexpr std::string_view kOtp = "Otp-Secret-4711";
inline constexpr std::string_view kSession = "012345678";
inline constexpr std::string_view kClientIdentity = "desktop-client-7";

// Clocks that a test moves by hand.
class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return steady; }
  std::chrono::system_clock::time_point system_now() const override { return system; }
  void advance(std::chrono::steady_clock::duration d) {
    steady += d;
    system += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
  std::chrono::system_clock::time_point system{std::chrono::seconds(1'700'000'000)};
};

// The overlay engine, made on a thread of its own: the shell's event loop does not run in these
// tests, so that thread stands in for the main thread. (A stand-in only for where the job runs;
// the engine itself is the real one on the test desktop.)
OsdEngineFactory engine_on_own_thread();
// A shell that refuses the main-thread job, as one whose event loop has ended.
OsdEngineFactory refusing_shell();

class SessionClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Starts the client task (once); `services` without a connector get the in-process room's.
  void start_client(ClientServices services = {});
  void stop_client();

  startlink::ApiServerAndOtp link() const;
  void send_link();
  void send_link(startlink::StartLink link);
  // Scripts the two REST answers: credentials for the in-process room, default features.
  void script_rest();
  std::string credentials_body() const;
  static std::string features_body();

  std::string status() const;
  // Waits up to 10 s for the status; false (with a failure) when it does not come.
  bool wait_for_status(std::string_view name);
  bool wait_for_cancel();
  std::size_t failure_windows();
  // Joins with the consultant in the room and waits for JoiningSession.
  void join();
  // join(), then approves the client information; waits for ActiveSession.
  void activate();

  kestrano::testing::RestService rest_;
  std::shared_ptr<media::InProcessMediaServer> media_ = media::InProcessMediaServer::create();
  std::unique_ptr<kestrano::testing::ConsultantRoom> room_ =
      kestrano::testing::in_process_consultant_room(media_);
  std::optional<kestrano::testing::ScriptedConsultant> consultant_;
  // The media room the credentials name: its host (after "wss://") and the client's token.
  std::string media_host_;
  std::string room_token_;
  std::optional<shell::App> app_;
  async::CancellationToken token_;
  std::optional<ToClientSender> to_client_;
  std::optional<ToClientReceiver> to_client_rx_;
  std::optional<FailureWindowSender> failure_tx_;
  std::optional<FailureWindowReceiver> failure_rx_;
  std::size_t failure_windows_ = 0;
  std::promise<void> client_ended_;
  std::future<void> client_done_;
  base::ScopedLogCapture log_;
};

}  // namespace kestrano::client::testing
