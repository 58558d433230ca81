/*
 * Takes one connect attempt from a start link to a joining session in a fixed order: room
 * credentials, session features, room join, sid, consultant, event forwarder, overlay engine,
 * session. Any failing step returns at once with a status naming that step and show_failure_window
 * set. Only the last step returns a session with the flag cleared. The forwarder runs detached
 * under a child of the application's token held by the attempt's token, so the room's events stop
 * when either is cancelled. Each forwarded event carries the attempt number.
 */
#include "client/connect.h"

#include <utility>
#include <vector>

#include "async/select.h"
#include "async/spawn.h"
#include "base/debug_text.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "client/dispatch.h"
#include "client/features.h"
#include "crash/tags.h"

namespace kestrano::client {

namespace {
constexpr std::string_view kTarget = base::targets::kClient;
}  // namespace

OsdEngineFactory main_thread_osd_engine() {
  return [](const shell::AppHandle& app)
             -> boost::asio::awaitable<base::Result<osd::OsdEngine, std::string>> {
    // The engine is made inside the shell's main-thread job; the Result carries the engine or the
    // shell's error text.
    co_return co_await app.main_thread_job([] { return osd::make_osd_engine(); });
  };
}

// Returns at the first match in the participant map's iteration order. With no match, the warning
// lists the quoted identities: two participants a and b give [a, b] in debug_quote's form, and an
// empty room gives "[]".
std::optional<std::string> find_consultant(const media::Room& room) {
  const auto participants = room.remote_participants();
  for (const auto& [identity, participant] : participants) {
    const auto attributes = participant.attributes;
    auto kind = attributes.find("kind");
    if (kind != attributes.end() && kind->second == "consultant") {
      base::log_info(kTarget, "Found consultant participant with id '",
                     base::escape_controls(identity), "'");
      return identity;
    }
  }
  std::string seen = "[";
  for (const auto& [identity, participant] : participants) {
    // A size above 1 means an identity already follows "[", so the separator goes before each
    // identity but the first.
    if (seen.size() > 1)
      seen += ", ";
    seen += base::debug_quote(identity);
  }
  seen += "]";
  base::log_warn(kTarget, "Could not find participant of `kind:consultant`, saw ", seen);
  return std::nullopt;
}

boost::asio::awaitable<void> forward_room_events(async::CancellationToken token,
                                                 async::UnboundedReceiver<media::RoomEvent> events,
                                                 RoomEventSender room_events_tx,
                                                 std::uint64_t attempt) {
  async::CancelledSource cancelled(token);
  async::ReceiverSource<media::RoomEvent> incoming(events);
  bool stream_open = true;
  for (;;) {
    // Once the stream has ended, selecting on it again would report it ready with nothing to read,
    // so only the token is awaited.
    if (!stream_open) {
      co_await token.cancelled();
      break;
    }
    // select returns the index of the source that became ready: 0 is the token, 1 the room's
    // events.
    const std::size_t ready = co_await async::select(cancelled, incoming);
    if (ready == 0)
      break;
    // An empty try_recv right after the events source reported ready is taken as the end of the
    // stream.
    std::optional<media::RoomEvent> event = events.try_recv();
    if (!event) {
      // The room's stream has ended: from now on only the token counts.
      stream_open = false;
      continue;
    }
    // A failed send is only logged: the event is dropped and the loop goes on.
    auto sent = room_events_tx.send(AttemptEvent{attempt, std::move(*event)});
    if (!sent)
      base::log_error(kTarget, "Could not forward room event due to SendError { .. }");
  }
  base::log_debug(kTarget, "Stopped thread to forward room events");
}

boost::asio::awaitable<ConnectOutcome> connect_to_session(
    startlink::ApiServerAndOtp link, shell::AppHandle app,
    async::CancellationToken cancellation_token, RoomEventSender room_events_tx,
    FailureWindowSender failure_window_tx, std::uint64_t attempt, ConnectServices services) {
  // The options are copied. When the caller set no cancel token, the application's token is used,
  // so cancelling the application also aborts the REST calls.
  api::CallOptions rest = services.rest;
  if (!rest.cancel)
    rest.cancel = cancellation_token;

  // 1. Room credentials.
  auto credentials = co_await api::get_room_credentials(link, rest);
  if (!credentials) {
    base::log_error(kTarget, "Fatal: Could not retrieve room credentials: ",
                    api::debug_form(credentials.error()));
    // The start link is moved into the failure status, so the status keeps the link that failed.
    co_return ConnectOutcome{
        status::RoomCredentialsFailed{std::move(credentials.error()), std::move(link)}, true};
  }
  // 2. Session features.
  auto features = co_await api::get_session_features(link, rest);
  if (!features) {
    base::log_error(
        kTarget, "Fatal: Could not retrieve session features: ", api::debug_form(features.error()));
    co_return ConnectOutcome{
        status::SessionFeaturesFailed{std::move(features.error()), std::move(link)}, true};
  }
  // 3, 4. The application filter.
  capture::ApplicationFilter filter =
      application_filter_from_features(features.value().application_filter);
  base::log_info(kTarget, "Session features: ", api::debug_form(features.value()));

  // 5, 6. The media room.
  const std::string url = "wss://" + credentials.value().host;
  base::log_info(kTarget, "Connecting to the media server at ", startlink::url_for_log(url));
  media::RoomOptions options;
  options.auto_subscribe = false;
  options.dropped_data_note = id_to_answer_when_dropped;
  auto joined =
      co_await services.connector->connect(url, std::move(credentials.value().token), options);
  if (!joined) {
    base::log_error(kTarget, "Could not connect to the media server: ", joined.error().debug());
    co_return ConnectOutcome{status::MediaServerConnectFailed{url, std::move(joined.error())},
                             true};
  }
  // The room is shared: the share state made in the last step holds it too, besides the session.
  std::shared_ptr<media::Room> room = std::move(joined.value().room);

  // 7, 8. The sid is only for the log line: it is waited for a little while, not for ever. A room
  // that closes before its sid came was never joined.
  auto sid = co_await room->sid(services.sid_wait);
  if (!sid) {
    base::log_error(kTarget, "Could not connect to the media server: ", sid.error().debug());
    co_return ConnectOutcome{status::MediaServerConnectFailed{url, std::move(sid.error())}, true};
  }
  base::log_info(kTarget, "Connected to the room ", base::escape_controls(room->name()), " (sid ",
                 sid->has_value() ? base::escape_controls(**sid) : std::string("not known yet"),
                 ")");
  // Crash tags are set only while crash reporting is active.
  if (crash::is_active())
    crash::tag_room(room->name(), room->local_identity());

  // 9. The consultant.
  std::optional<std::string> consultant = find_consultant(*room);
  if (!consultant)
    co_return ConnectOutcome{status::ConsultantNotFound{room->local_identity()}, true};

  // 10. The forwarder, ended by the application's token and by the end of this attempt.
  AttemptToken attempt_token(cancellation_token.child_token());
  // Spawned detached on this coroutine's executor and never awaited; only the token ends it.
  async::spawn_detached(
      co_await boost::asio::this_coro::executor,
      forward_room_events(*attempt_token.token(), std::move(joined.value().events),
                          std::move(room_events_tx), attempt));

  // 11.
  base::log_debug(kTarget, "room ", room->debug_form());
  base::log_info(kTarget, "Own participant id: ", base::escape_controls(room->local_identity()));

  // 12. The overlay engine, made on the main thread. (A failure cancels the attempt's token when
  // `attempt_token` is dropped, so the events of this room end here.)
  auto engine = co_await services.create_osd_engine(app);
  if (!engine) {
    base::log_error(kTarget, "Fatal: Could not create OSD engine ",
                    base::debug_quote(engine.error()));
    co_return ConnectOutcome{status::OsdEngineFailed{std::move(engine.error())}, true};
  }

  // 13, 14.
  auto session = std::make_unique<Session>(
      sharing::new_share_state(std::move(filter), room), std::move(engine.value()),
      std::move(*consultant), tool_config_from_session_features(features.value().marker),
      std::move(failure_window_tx), services.clock);
  // The session keeps the attempt number so that later sends and the main loop can tell its events
  // and lists from a replaced session's.
  session->attempt = attempt;
  session->attempt_token = std::move(attempt_token);
  co_return ConnectOutcome{status::JoiningSession{std::move(session)}, false};
}

}  // namespace kestrano::client
