// The session client: the one long-running task that owns the session for the life of the process.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "capture/capture.h"
#include "capture/title_filter.h"
#include "client/api/api.h"
#include "client/client_info.h"
#include "client/connect.h"
#include "client/session.h"
#include "media/reconnect_bound.h"
#include "media/room.h"
#include "shell/app.h"
#include "startlink/start_link.h"

namespace kestrano::client {

// Serves a start link of the deprecated form: the legacy session with its media-room client,
// until both have ended.
using LegacySessionRunner = std::function<boost::asio::awaitable<void>(
    startlink::SessionServerUrl, shell::AppHandle, async::CancellationToken)>;

// Builds a share list (the client information's and the 5-second one) from copies of the
// session's application filter and capturer (absent: none chosen). Runs on a thread of its own,
// never on the loop's task.
using ShareListBuilder = std::function<protocol::DesktopClientShareInfo(
    const capture::ApplicationFilter&, const capture::SystemCapturer*)>;

// What the session client works with besides the shell. Empty members take the program's own:
// LiveKit's SDK from the program's folder, the REST calls' defaults, the real clocks, the overlay
// engine made on the shell's main thread, this build's client information, the share list of the
// desktop.
struct ClientServices {
  std::shared_ptr<media::RoomConnector> connector;
  api::CallOptions rest;
  std::shared_ptr<const Clock> clock;
  OsdEngineFactory create_osd_engine;
  LegacySessionRunner run_legacy_session;
  ClientBuild build = client_build();
  ShareListBuilder gather_share_list;
  // The connect step's wait for the room's sid.
  std::chrono::steady_clock::duration sid_wait = kSidWait;
  // How long the room may stay Reconnecting before the session ends.
  std::chrono::steady_clock::duration reconnect_bound = media::kReconnectBound;
};

// The room's Disconnected: ends the loop by cancelling the token, unless it is cancelled already,
// when the event is only logged. A room that has not reconnected within its bound ends the session
// the same way, with the reason CONNECTION_TIMEOUT.
void on_room_disconnected(async::CancellationToken& token, media::DisconnectReason reason);

// The session client's main loop. Takes the start links from `to_client` in the order sent, joins
// the sessions they name, keeps the status in the managed AppState, asks for the failure window
// through `failure_window_tx`, and runs until `cancellation_token` is cancelled, which it does
// itself when the session ends or on Ctrl+C. A joined room is left (with LiveKit's leave) before
// it ends. While the room reconnects, the consultant's participant disconnecting is held until the
// room is back: LiveKit's SDK reports every other participant gone when it joins the room anew.
boost::asio::awaitable<void> init(shell::AppHandle app, async::CancellationToken cancellation_token,
                                  ToClientReceiver to_client,
                                  FailureWindowSender failure_window_tx);

// The same with the services named.
boost::asio::awaitable<void> init(shell::AppHandle app, async::CancellationToken cancellation_token,
                                  ToClientReceiver to_client, FailureWindowSender failure_window_tx,
                                  ClientServices services);

}  // namespace kestrano::client
