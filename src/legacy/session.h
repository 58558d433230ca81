// The start of a legacy session: for a start link of the deprecated path form the session client
// creates the overlay engine and runs `start_legacy_session` beside the legacy media-room client,
// waiting for both. The session start opens the websocket to the legacy session server, starts
// the websocket pump (a task) and the session loop (a plain thread), waits until the settings
// channel has delivered the media-room credentials and hands them, with everything else the
// media-room client needs, over in a SessionInfo. The session lasts until the pump ends, which
// cancels the application-wide token.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "async/channel.h"
#include "base/result.h"
#include "legacy/session_cmd.h"
#include "legacy/session_loop.h"
#include "legacy/share_command.h"
#include "legacy/transport.h"
#include "osd/engine.h"
#include "startlink/start_link.h"

namespace kestrano::legacy {

// What the legacy media-room client gets from the session start, once.
struct SessionInfo {
  // The media-room access token from the settings channel; a secret, never logged.
  std::string token;
  // The media server's URL from the settings channel, used unchanged.
  std::string url;
  // The period of the capture timer.
  SteadyDuration capture_interval;
  // Both shares of the legacy overlay engine.
  osd::OsdEngine osd_engine;
  // The share commands of the ctl channel, in the order the session loop sent them.
  async::UnboundedReceiver<ShareCommand> share_rx;
  // The consultant's native-client messages, to the pump and on to the session loop.
  async::UnboundedSender<ForwardedNativeMsg> native_tx;
};

inline constexpr std::chrono::milliseconds kCaptureInterval{150};
inline constexpr std::chrono::seconds kUpdateInterval{1};

struct LegacySessionInputs {
  LegacySessionInputs(startlink::SessionServerUrl server_in, async::CancellationToken token_in,
                      async::OneshotReceiver<osd::OsdEngine> osd_engine_rx_in,
                      async::OneshotSender<SessionInfo> session_info_tx_in,
                      std::function<ChannelHandlers()> make_channel_handlers_in)
      : server(std::move(server_in)),
        token(std::move(token_in)),
        osd_engine_rx(std::move(osd_engine_rx_in)),
        session_info_tx(std::move(session_info_tx_in)),
        make_channel_handlers(std::move(make_channel_handlers_in)) {}

  // The websocket URL of the legacy session server; its session text is not used.
  startlink::SessionServerUrl server;
  SteadyDuration capture_interval = kCaptureInterval;
  SteadyDuration update_interval = kUpdateInterval;
  // The application-wide token (a clone, not a child): the end of the pump cancels it, and its
  // cancellation ends the pump.
  async::CancellationToken token;
  // The overlay engine, created on the main thread.
  async::OneshotReceiver<osd::OsdEngine> osd_engine_rx;
  // To the media-room client.
  async::OneshotSender<SessionInfo> session_info_tx;
  // Makes the handlers of the ctl, draw and thumbnail channels; called once, on the session-loop
  // thread.
  std::function<ChannelHandlers()> make_channel_handlers;
  // How a server that has gone without closing the connection is noticed.
  WsTimeouts timeouts;
  // When given, cancelled once the session-loop thread has released the session's state and is
  // about to end (the pump has ended before it).
  std::optional<async::CancellationToken> loop_ended;
};

// The session start. Its error is a fault (no overlay engine came), which the session client
// reports; every other failure is logged here and ends the session through the token.
boost::asio::awaitable<base::Result<void, std::string>> start_legacy_session(
    LegacySessionInputs inputs);

// The body of the session-loop thread: builds the session's state, handles commands until the pump
// has ended, then releases the state (which drops an unused settings sender).
struct SessionLoopInputs {
  async::UnboundedReceiver<SessionCmd> cmd_rx;
  async::UnboundedSender<WsMessage> outgoing_tx;
  osd::OsdEngine osd_engine;
  async::UnboundedSender<ShareCommand> share_tx;
  async::UnboundedSender<LivekitConfig> settings_tx;
  std::function<ChannelHandlers()> make_channel_handlers;
  std::optional<async::CancellationToken> loop_ended;
};
void run_session_loop(SessionLoopInputs inputs);

}  // namespace kestrano::legacy
