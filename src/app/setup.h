// The setup step, which the shell runs once on the main thread before the first run event: build
// tags, start banner, watchdog, exit watcher, the start link that came with the process, the
// deep-link listener, the shared state, the session client's task and the tray icon.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "client/session.h"
#include "shell/app.h"

namespace kestrano::app {

// The session client's entry: the program passes client::init.
using ClientEntry = std::function<boost::asio::awaitable<void>(
    shell::AppHandle, async::CancellationToken, client::ToClientReceiver,
    client::FailureWindowSender)>;

// What the start-up sequence hands to the setup step.
struct SetupState {
  async::CancellationToken cancellation_token;
  client::FailureWindowReceiver failure_window_rx;
  client::ToClientSender to_client_tx;
  client::ToClientReceiver to_client_rx;
  client::FailureWindowSender failure_window_tx;
  std::shared_ptr<client::SharedAppState> app_state;
  ClientEntry client_entry;
  // Cancelled once the session client's task has ended.
  async::CancellationToken client_ended;
};

// Fails only when the tray icon cannot be created.
base::Result<void, std::string> setup(shell::App& app, SetupState state);

}  // namespace kestrano::app
