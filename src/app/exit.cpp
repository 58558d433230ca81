/*
 * Ties the shell's exit to the application-wide cancellation token. on_run_event cancels the token
 * when the shell asks to exit. watch_for_exit, started through exit_watcher, waits on the token
 * and on the failure-window channel at once and shows the window once per received message. After
 * the cancellation it calls request_exit, which exits the shell with code 0, so an exit request
 * runs from the shell to the token, then to the watcher and on to app.exit(0).
 */
#include "app/exit.h"

#include "app/failure_window.h"
#include "async/select.h"
#include "base/log.h"
#include "base/log_targets.h"

namespace kestrano::app {

namespace {
constexpr std::string_view kTarget = base::targets::kLib;
}

boost::asio::awaitable<void> watch_for_exit(async::CancellationToken token,
                                            client::FailureWindowReceiver failure_window_rx,
                                            std::function<void()> show_window,
                                            std::function<void()> request_exit) {
  async::CancelledSource cancelled(token);
  async::ReceiverSource<client::FailureWindowMessage> messages(failure_window_rx);
  for (;;) {
    // select gives the index of the ready source: 0 for the cancellation, 1 for the channel.
    const std::size_t ready = co_await async::select(cancelled, messages);
    if (ready == 0)
      break;
    // try_recv takes one message per pass, so a burst of messages opens the window once per
    // message, each after a fresh select.
    if (failure_window_rx.try_recv()) {
      show_window();
      continue;
    }
    // Nothing queued and every sender gone: only the cancellation is left to wait for.
    co_await token.cancelled();
    break;
  }
  base::log_debug(kTarget, "Triggering exit request because cancellation_token was cancelled");
  request_exit();
}

boost::asio::awaitable<void> exit_watcher(shell::AppHandle app, async::CancellationToken token,
                                          client::FailureWindowReceiver failure_window_rx) {
  // Named, not temporaries of the co_await expression: g++ 12 may destroy such temporaries twice.
  std::function<void()> show_window = [app] { show_failure_window(app); };
  // Both lambdas copy the handle, so they stay valid for as long as watch_for_exit holds them.
  std::function<void()> request_exit = [app] { app.exit(0); };
  co_await watch_for_exit(std::move(token), std::move(failure_window_rx), std::move(show_window),
                          std::move(request_exit));
}

void on_run_event(const shell::AppHandle&, const shell::RunEvent& event,
                  const async::CancellationToken& token) {
  switch (event.kind) {
    case shell::RunEvent::Kind::ExitRequested:
      base::log_debug(
          kTarget, "Received exit requested event with code ",
          event.code ? "Some(" + std::to_string(*event.code) + ")" : std::string("None"));
      // Repeated exit requests cancel only once; later ones only log.
      if (!token.is_cancelled())
        token.cancel();
      break;
    case shell::RunEvent::Kind::Exit:
      base::log_debug(kTarget, "Received exit event");
      base::log_info(kTarget, "Exit");
      break;
    default:
      break;
  }
}

}  // namespace kestrano::app
