// The connect step: a current start link becomes a joined media room and a session that waits for
// the consultant's approval. Also the room-event forwarder, which copies the events of one joined
// room into the main loop's room-event channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "async/channel.h"
#include "client/api/api.h"
#include "client/session.h"
#include "media/room.h"
#include "osd/engine.h"
#include "shell/app.h"
#include "startlink/start_link.h"

namespace kestrano::client {

// An event of a joined room with the number of the connect attempt that joined it: the main loop
// serves only the events of the attempt whose session is current.
struct AttemptEvent {
  std::uint64_t attempt = 0;
  media::RoomEvent event;
};
using RoomEventSender = async::UnboundedSender<AttemptEvent>;
using RoomEventReceiver = async::UnboundedReceiver<AttemptEvent>;

// Makes the overlay engine on the shell's main thread; fails with the shell's error when the job
// cannot be run there.
using OsdEngineFactory =
    std::function<boost::asio::awaitable<base::Result<osd::OsdEngine, std::string>>(
        const shell::AppHandle&)>;
// The program's: create_osd through the shell's main-thread job.
OsdEngineFactory main_thread_osd_engine();

// How long the connect step waits for the room's sid when the join did not bring it; it is only
// logged, so the step goes on without it after that.
inline constexpr std::chrono::seconds kSidWait{5};

// What a connect attempt uses besides its arguments.
struct ConnectServices {
  std::shared_ptr<media::RoomConnector> connector;
  api::CallOptions rest;
  std::shared_ptr<const Clock> clock;
  OsdEngineFactory create_osd_engine;
  std::chrono::steady_clock::duration sid_wait = kSidWait;
};

struct ConnectOutcome {
  SessionStatus status;
  // Set for every failure: the caller opens the failure window.
  bool show_failure_window = false;
};

// Fetches the room credentials and the session features, joins the room at "wss://" + the
// credentials' host with automatic subscription off, finds the consultant, starts the forwarder
// of the room's events (ended by `cancellation_token` and by the end of the attempt's session),
// has the overlay engine made and assembles the session. `attempt` numbers the attempt.
boost::asio::awaitable<ConnectOutcome> connect_to_session(
    startlink::ApiServerAndOtp link, shell::AppHandle app,
    async::CancellationToken cancellation_token, RoomEventSender room_events_tx,
    FailureWindowSender failure_window_tx, std::uint64_t attempt, ConnectServices services);

// The identity of the first remote participant whose attribute "kind" is exactly "consultant".
std::optional<std::string> find_consultant(const media::Room& room);

// Copies every event of `events` into `room_events_tx`, marked with the attempt, until `token` is
// cancelled; a failed send is logged and the event dropped; after the end of the room's stream
// it only waits for the token.
boost::asio::awaitable<void> forward_room_events(async::CancellationToken token,
                                                 async::UnboundedReceiver<media::RoomEvent> events,
                                                 RoomEventSender room_events_tx,
                                                 std::uint64_t attempt);

}  // namespace kestrano::client
