// The exit watcher's loop and the run-event callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app/exit.h"
#include "base/log.h"
#include "kestrano_pages.h"
#include "shell/context.h"

namespace kestrano::app {
namespace {

using namespace std::chrono_literals;

// A runtime of two worker threads for the watcher.
class Runtime {
 public:
  // The work guard keeps io_.run() from returning while nothing is queued, so both threads live
  // until the destructor. io_ is declared before work_, so it exists when the guard is built from
  // its executor.
  Runtime() : work_(io_.get_executor()) {
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] { io_.run(); });
  }
  // Resetting the guard and then stopping lets run() return even while the watcher coroutine is
  // still suspended. The threads are joined before io_ is destroyed.
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_)
      thread.join();
  }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// The watcher with counting callbacks; `done` is ready once it has requested the exit.
struct Watched {
  // The counters are atomic because the callbacks may run on either worker thread while the test
  // thread reads them.
  std::atomic<int> shows{0};
  std::atomic<int> exits{0};
  std::promise<void> exited;
  std::function<void()> on_show;

  std::future<void> start(Runtime& runtime, async::CancellationToken token,
                          client::FailureWindowReceiver receiver) {
    auto done = exited.get_future();
    boost::asio::co_spawn(runtime.io(),
                          watch_for_exit(
                              std::move(token), std::move(receiver),
                              [this] {
                                ++shows;
                                if (on_show)
                                  on_show();
                              },
                              [this] {
                                // Only the first exit sets the promise; a second set_value would
                                // throw std::future_error.
                                if (++exits == 1)
                                  exited.set_value();
                              }),
                          boost::asio::detached);
    return done;
  }
};

TEST(ExitWatcher, ShowsTheWindowOncePerMessageThenExitsOnCancellation) {
  Runtime runtime;
  async::CancellationToken token;
  auto [tx, rx] = async::unbounded_channel<client::FailureWindowMessage>();
  Watched watched;
  // Cancelling inside the second show means both queued messages are shown before the watcher sees
  // the cancellation.
  watched.on_show = [&] {
    if (watched.shows == 2)
      token.cancel();
  };
  ASSERT_TRUE(tx.send({}));
  ASSERT_TRUE(tx.send({}));
  // The capture starts before the watcher, so its log line is caught.
  base::ScopedLogCapture capture;
  auto done = watched.start(runtime, token, std::move(rx));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(watched.shows, 2);
  EXPECT_EQ(watched.exits, 1);
  EXPECT_TRUE(capture.contains(
      "[kestrano_lib][DEBUG] Triggering exit request because cancellation_token was cancelled"))
      << capture.text();
  // The receiver goes with the watcher's end: later sends fail.
  bool refused = false;
  // The receiver is released on a worker thread after the watcher ends, so this polls for up to
  // 400 × 5 ms = 2 s until a send fails.
  for (int i = 0; i < 400 && !refused; ++i) {
    refused = !tx.send({});
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(refused);
}

TEST(ExitWatcher, ACancelledTokenExitsAtOnce) {
  Runtime runtime;
  async::CancellationToken token;
  // With the token already cancelled and nothing queued, the watcher exits without showing
  // anything.
  token.cancel();
  auto [tx, rx] = async::unbounded_channel<client::FailureWindowMessage>();
  Watched watched;
  auto done = watched.start(runtime, token, std::move(rx));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(watched.shows, 0);
}

TEST(ExitWatcher, AClosedChannelKeepsItWaitingForTheCancellation) {
  Runtime runtime;
  async::CancellationToken token;
  auto [tx, rx] = async::unbounded_channel<client::FailureWindowMessage>();
  ASSERT_TRUE(tx.send({}));
  { auto gone = std::move(tx); }  // the session client's sender dropped, one message still queued
  Watched watched;
  auto done = watched.start(runtime, token, std::move(rx));
  // Still waiting after the queued message was shown and the channel's end was seen.
  EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(watched.shows, 1);
  token.cancel();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(watched.exits, 1);
}

TEST(ExitWatcher, AMessageAndTheCancellationReadyTogetherAreTakenInEitherOrder) {
  Runtime runtime;
  int shown_first = 0, exited_first = 0;
  // Each trial has a fresh token and channel, with both the message and the cancellation ready
  // before start. The runtime is shared across trials.
  for (int trial = 0; trial < 200; ++trial) {
    async::CancellationToken token;
    auto [tx, rx] = async::unbounded_channel<client::FailureWindowMessage>();
    ASSERT_TRUE(tx.send({}));
    token.cancel();
    Watched watched;
    auto done = watched.start(runtime, token, std::move(rx));
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    // Once the cancellation is taken, the queued message is dropped without a window.
    ASSERT_LE(watched.shows, 1);
    (watched.shows == 1 ? shown_first : exited_first) += 1;
  }
  // Each order has probability one half; both appear in 200 trials but for a chance of 2^-199.
  EXPECT_GT(shown_first, 0);
  EXPECT_GT(exited_first, 0);
}

TEST(RunEvents, ExitRequestsCancelTheTokenAndTheExitIsLogged) {
  struct Case {
    shell::RunEvent event;
    bool cancels;
    const char* line;
  };
  const Case cases[] = {
      {{shell::RunEvent::Kind::ExitRequested, std::nullopt, {}},
       true,
       "[kestrano_lib][DEBUG] Received exit requested event with code None"},
      {{shell::RunEvent::Kind::ExitRequested, 0, {}},
       true,
       "[kestrano_lib][DEBUG] Received exit requested event with code Some(0)"},
      {{shell::RunEvent::Kind::Exit, std::nullopt, {}},
       false,
       "[kestrano_lib][DEBUG] Received exit event\n[kestrano_lib][INFO] Exit"},
      {{shell::RunEvent::Kind::Ready, std::nullopt, {}}, false, ""},
      {{shell::RunEvent::Kind::WindowDestroyed, std::nullopt, "startup-failed"}, false, ""},
  };
  // The built app is used only for its handle, which on_run_event receives.
  shell::Builder builder;
  auto app = builder.build(shell::generated_context(program_pages()));
  ASSERT_TRUE(app) << app.error();
  const shell::AppHandle handle = app->handle();
  // Only ExitRequested cancels, with or without a code; its code is logged as None or Some(n).
  // Exit logs two lines, and the other kinds log nothing.
  for (const Case& c : cases) {
    async::CancellationToken token;
    base::ScopedLogCapture capture;
    on_run_event(handle, c.event, token);
    EXPECT_EQ(token.is_cancelled(), c.cancels) << c.line;
    std::string text = capture.text();
    // Only one trailing newline is dropped, so a case's expected text leaves off the last newline.
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    EXPECT_EQ(text, c.line);
  }
  // An already cancelled token stays cancelled.
  async::CancellationToken token;
  // Cancelling an already cancelled token through the callback must not undo or fail.
  token.cancel();
  on_run_event(handle, {shell::RunEvent::Kind::ExitRequested, std::nullopt, {}}, token);
  EXPECT_TRUE(token.is_cancelled());
}

}  // namespace
}  // namespace kestrano::app
