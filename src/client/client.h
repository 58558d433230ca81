// The session client: the one long-running task that owns the session for the life of the process.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "client/api/api.h"
#include "client/session.h"
#include "media/room.h"
#include "shell/app.h"

namespace kestrano::client {

// What the session client works with besides the shell; the program's defaults are LiveKit's SDK
// for the media room, the REST calls' own defaults and the real clocks.
struct ClientServices {
  // Joins the media rooms; null: LiveKit's SDK.
  std::shared_ptr<media::RoomConnector> connector;
  api::CallOptions rest;
  // Null: the real clocks.
  std::shared_ptr<const Clock> clock;
};

// The session client's main loop. Takes the start links from `to_client` in the order sent, joins
// the sessions they name, keeps the status in the managed AppState, asks for the failure window
// through `failure_window_tx`, and runs until `cancellation_token` is cancelled, which it does
// itself when the session ends or on Ctrl+C.
boost::asio::awaitable<void> init(shell::AppHandle app, async::CancellationToken cancellation_token,
                                  ToClientReceiver to_client,
                                  FailureWindowSender failure_window_tx);

// The same with the services named.
boost::asio::awaitable<void> init(shell::AppHandle app, async::CancellationToken cancellation_token,
                                  ToClientReceiver to_client, FailureWindowSender failure_window_tx,
                                  ClientServices services);

}  // namespace kestrano::client
