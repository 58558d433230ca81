// The program's failure window and exit path on the shell's Windows side, against the real Win32
// API (under Wine in CI). Page windows need WebView2, which this build does not have: each request
// of the session client for the failure window writes the window's error line, no window is left
// behind, the event loop goes on, and the session's end still ends the program with code 0.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/exit.h"
#include "app/failure_window.h"
#include "async/cancellation.h"
#include "async/channel.h"
#include "base/log.h"
#include "shell/run_harness.h"
#include "shell/shell_harness.h"

namespace kestrano::app {
namespace {

using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    ++count;
  return count;
}

TEST(WindowsFailureWindow, CannotBeMadeSoItsErrorIsLoggedAndTheProgramGoesOnToExitCodeZero) {
  const std::string error_line =
      "[kestrano_lib][ERROR] Could not get or create window 'startup-failed': page windows need "
      "WebView2, which this build of the program does not include\n";
  base::ScopedLogCapture capture;
  auto app = shell::Builder().build(shell::test_context());
  ASSERT_TRUE(app) << app.error();
  async::CancellationToken token;
  bool loop_went_on = false;
  const shell::AppHandle handle = app->handle();
  const shell::testing::Outcome outcome = shell::testing::run_app(
      *app,
      [&](shell::AppHandle h) {
        // The program's exit watcher, and the session client's two requests for the window (one
        // per failed connect attempt).
        auto [tx, rx] = async::unbounded_channel<client::FailureWindowMessage>();
        h.spawn(exit_watcher(h, token, std::move(rx)));
        ASSERT_TRUE(tx.send({}));
        ASSERT_TRUE(tx.send({}));
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (count_of(capture.text(), error_line) < 2 &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(20ms);
        // The main thread still takes jobs, and no window is there.
        const auto labels = h.run_on_main_thread_and_wait([&] { return h.window_labels(); });
        loop_went_on = labels && labels->empty();
        // The session client cancels the token when the session ends.
        token.cancel();
      },
      [&](const shell::RunEvent& event) { on_run_event(handle, event, token); });
  const std::string log = capture.text();
  EXPECT_EQ(count_of(log, error_line), 2u) << log;
  EXPECT_TRUE(loop_went_on);
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"ready", "exit-requested 0", "exit"}));
  EXPECT_EQ(outcome.code, 0);
  EXPECT_NE(log.find("[kestrano_lib][INFO] Exit\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrano::app
