// The websocket pump: the only reader and the only writer of the legacy server's websocket. It
// posts every text or binary message of the server to the session loop, writes the session loop's
// outgoing messages in queue order, forwards the consultant's native-client messages, and ticks
// the update scheduler, until the server goes away or the session is cancelled.
//
// A read, once started, is never cancelled by the pump's other work: the next message is read
// while messages are written, and taken when the pump comes to it. The next read starts only while
// the session loop holds fewer bytes of unhandled messages than the command channel's budget.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "async/channel.h"
#include "legacy/credit.h"
#include "legacy/session_cmd.h"
#include "legacy/transport.h"
#include "legacy/update_scheduler.h"
#include "legacy/wire.h"

namespace kestrano::legacy {

struct PumpInputs {
  async::UnboundedSender<SessionCmd> cmd_tx;
  // Both directions of the websocket; the pump runs on the websocket's strand.
  WsConnection connection;
  // The period of SendUpdates; the first tick is due at once.
  SteadyDuration update_interval;
  async::CancellationToken token;
  async::UnboundedReceiver<WsMessage> outgoing_rx;
  async::UnboundedReceiver<ForwardedNativeMsg> native_rx;
  std::shared_ptr<CommandCredit> credit;
};

// Runs until the token is cancelled, the server closes, fails or stops answering the keep-alive
// pings, a write fails or does not finish within the connection's write time, or the session loop
// is gone; then cancels the token, posts Disconnected and closes the connection. A cancellation
// also ends a write in progress.
boost::asio::awaitable<void> run_ws_pump(PumpInputs inputs);

}  // namespace kestrano::legacy
