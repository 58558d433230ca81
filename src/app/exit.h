// The two pieces that end the process in order: the exit watcher, which opens the failure window
// for each message of the session client and turns the cancellation of the application-wide token
// into an exit request with code 0, and the run-event callback, which turns every exit request of
// the shell into a cancellation of that token. The exit code is always 0.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "client/session.h"
#include "shell/app.h"

namespace kestrano::app {

// The watcher's loop: until the token is cancelled, `show_window` once per message, one at a time;
// each wait looks first at a source drawn at random; a closed channel leaves the token alone as
// source. Then the debug line and `request_exit`. Queued messages are dropped with the receiver.
boost::asio::awaitable<void> watch_for_exit(async::CancellationToken token,
                                            client::FailureWindowReceiver failure_window_rx,
                                            std::function<void()> show_window,
                                            std::function<void()> request_exit);

// The watcher of the program: `show_failure_window` per message, then the shell's exit with code 0.
boost::asio::awaitable<void> exit_watcher(shell::AppHandle app, async::CancellationToken token,
                                          client::FailureWindowReceiver failure_window_rx);

// The run-event callback: an exit request (with or without a code) cancels the token, the exit
// event logs "Exit"; nothing prevents an exit, other events change nothing.
void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event,
                  const async::CancellationToken& token);

}  // namespace kestrano::app
