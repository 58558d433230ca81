#include "client/client.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "async/channel.h"
#include "async/select.h"
#include "base/debug_text.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "client/client_info.h"
#include "client/connect.h"
#include "client/dispatch.h"
#include "client/outgoing.h"
#include "legacy/livekit_client.h"
#include "media/livekit/sdk_room.h"
#include "protocol/debug_text.h"
#include "share/share_info.h"
#include "sharing/frame_tick.h"
#include "sharing/share_mode.h"
#include "shell/plugins.h"

namespace kestrano::client {

namespace {
constexpr std::string_view kTarget = base::targets::kClient;
constexpr std::string_view kLegacyTarget = base::targets::kClient25;

// The program's legacy path: the creation of the legacy generation's overlay engine posted to the
// main thread, then the legacy session with its media-room client until both have ended; the
// engine comes to the session start through a one-shot channel. A creation that cannot even be
// posted is fatal for the process (exit code 1), since the session would run without its overlay;
// a posted one that never delivers an engine is the session start's fault, which ends the session.
boost::asio::awaitable<void> program_legacy_session(std::shared_ptr<media::RoomConnector> connector,
                                                    startlink::SessionServerUrl server,
                                                    shell::AppHandle app,
                                                    async::CancellationToken token) {
  auto [engine_tx, engine_rx] = async::oneshot_channel<osd::OsdEngine>();
  // A job dropped unrun (the event loop ended) drops the sender, which closes the channel.
  auto sender = std::make_shared<async::OneshotSender<osd::OsdEngine>>(std::move(engine_tx));
  auto posted = app.run_on_main_thread([sender] {
    (void)std::move(*sender).send(osd::make_osd_engine({base::Generation::Legacy, {}}));
  });
  sender.reset();
  if (!posted) {
    base::log_error(kLegacyTarget, "Fatal: Could not create OSD engine ", posted.error());
    token.cancel();
    std::exit(1);
  }
  co_await legacy::run_legacy_link(std::move(server), std::move(engine_rx), token,
                                   std::move(connector));
}

// LiveKit's SDK, loaded from the program's folder on the first join. A failure to load it is the
// join's failure.
class ProgramRoomConnector final : public media::RoomConnector {
 public:
  boost::asio::awaitable<base::Result<media::JoinedRoom, media::RoomError>> connect(
      std::string url, std::string token, media::RoomOptions options) override {
    if (!sdk_) {
      auto program = shell::executable_path();
      if (!program)
        co_return base::unexpected(media::RoomError::engine(program.error()));
      auto created = media::livekit::SdkRoomConnector::create(program.value().parent_path());
      if (!created)
        co_return base::unexpected(media::RoomError::engine(created.error()));
      sdk_ = std::move(created).value();
    }
    co_return co_await sdk_->connect(std::move(url), std::move(token), options);
  }

 private:
  std::unique_ptr<media::livekit::SdkRoomConnector> sdk_;
};

// Standard base64 with padding.
std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// What a share list is built for: the 5-second repetition, or the client information on the
// room's Connected or Reconnected.
enum class ShareListUse { Repetition, ClientInfoOnConnected, ClientInfoOnReconnected };

// A share list built off the loop for the session of one connect attempt.
struct BuiltShareList {
  ShareListUse use;
  std::uint64_t attempt;
  protocol::DesktopClientShareInfo info;
};

// The room-event channel, not served while `held` is set: the events that follow a Connected or
// Reconnected wait until its client information has gone out, so that the client's messages keep
// their order.
class HeldEvents final : public async::SelectSource {
 public:
  HeldEvents(RoomEventReceiver& receiver, const bool& held) : source_(receiver), held_(held) {}
  bool ready() override { return !held_ && source_.ready(); }
  void arm(const std::shared_ptr<async::Notify>& waker) override { source_.arm(waker); }
  void disarm() override { source_.disarm(); }

 private:
  async::ReceiverSource<AttemptEvent> source_;
  const bool& held_;
};

}  // namespace

void on_room_disconnected(async::CancellationToken& token, media::DisconnectReason reason) {
  if (token.is_cancelled()) {
    base::log_info(kTarget, "RoomEvent::Disconnected with reason: ", media::protocol_name(reason));
  } else {
    base::log_info(kTarget, "RoomEvent::Disconnected with reason: ", media::protocol_name(reason),
                   ", will quit now.");
    token.cancel();
  }
}

namespace {

// Moves the session out of JoiningSession or ActiveSession; null for every other status.
std::unique_ptr<Session> take_session(SessionStatus& status) {
  if (auto* joining = std::get_if<status::JoiningSession>(&status))
    return std::move(joining->session);
  if (auto* active = std::get_if<status::ActiveSession>(&status))
    return std::move(active->session);
  return nullptr;
}

class Loop {
 public:
  Loop(shell::AppHandle app, async::CancellationToken token, ToClientReceiver to_client,
       FailureWindowSender failure_window_tx, ClientServices services,
       std::pair<RoomEventSender, RoomEventReceiver> room_events,
       boost::asio::any_io_executor executor)
      : app_(std::move(app)),
        token_(std::move(token)),
        to_client_(std::move(to_client)),
        failure_window_tx_(std::move(failure_window_tx)),
        services_(std::move(services)),
        room_events_tx_(std::move(room_events.first)),
        room_events_rx_(std::move(room_events.second)),
        share_timer_(executor, std::chrono::seconds(5)),
        frame_timer_(executor, std::chrono::milliseconds(150)),
        pending_timer_(executor, std::chrono::milliseconds(7500)),
        ctrl_c_(executor, SIGINT),
        reconnect_bound_(executor, services_.reconnect_bound) {
    if (!services_.connector)
      services_.connector = std::make_shared<ProgramRoomConnector>();
    if (!services_.clock)
      services_.clock = system_clock();
    if (!services_.create_osd_engine)
      services_.create_osd_engine = main_thread_osd_engine();
    if (!services_.gather_share_list)
      services_.gather_share_list = share::gather_share_info;
    if (!services_.run_legacy_session)
      services_.run_legacy_session = [connector = services_.connector](
                                         startlink::SessionServerUrl server, shell::AppHandle app,
                                         async::CancellationToken token) {
        return program_legacy_session(connector, std::move(server), std::move(app),
                                      std::move(token));
      };
  }

  boost::asio::awaitable<void> run() {
    async::CancelledSource cancelled(token_);
    async::ReceiverSource<ParsedUrl> links(to_client_);
    HeldEvents events(*room_events_rx_, client_info_building_);
    async::ReceiverSource<BuiltShareList> share_lists(share_list_channel_.second);
    for (;;) {
      const std::size_t ready =
          co_await async::select(cancelled, ctrl_c_, links, share_timer_, frame_timer_,
                                 pending_timer_, events, share_lists, reconnect_bound_);
      switch (ready) {
        case 0:
          co_await shutdown();
          co_return;
        case 1:
          ctrl_c_.consume();
          base::log_info(kTarget, "Ctrl+C received, shutting down");
          token_.cancel();
          break;
        case 2:
          if (auto link = to_client_.try_recv())
            co_await start_link(std::move(*link));
          else
            token_.cancel();  // every sender is gone: the shell has ended, and so does the loop
          break;
        case 3:
          share_timer_.consume();
          co_await start_share_list(ShareListUse::Repetition);
          break;
        case 4:
          frame_timer_.consume();
          co_await with_active([](SessionStatus& status) -> boost::asio::awaitable<void> {
            sharing::frame_tick(std::get<status::ActiveSession>(status).session->share);
            co_return;
          });
          break;
        case 5:
          pending_timer_.consume();
          co_await with_active([](SessionStatus& status) {
            return sweep_pending_messages(*std::get<status::ActiveSession>(status).session);
          });
          break;
        case 6:
          if (auto event = room_events_rx_->try_recv())
            co_await room_event(std::move(*event));
          break;
        case 7:
          if (auto built = share_list_channel_.second.try_recv())
            co_await share_list_built(std::move(*built));
          break;
        case 8:
          co_await reconnection_timed_out();
          break;
      }
    }
  }

 private:
  // Runs the work with AppState locked, only while the session is active.
  template <class Work>
  boost::asio::awaitable<void> with_active(Work work) {
    auto state = co_await app_state(app_).lock();
    if (std::holds_alternative<status::ActiveSession>(state->status))
      co_await work(state->status);
    note_attempt(state->status);
  }

  // A share list takes a quarter of a second and more: it is built on the list thread from copies
  // of the filter and the capturer, so that the lock stays free and the frame tick keeps its pace;
  // the list comes back through `share_list_channel_.second` and is sent then. One thread builds
  // the lists in the order asked, so they are sent in that order. A repetition list still being
  // built makes the next repetition wait for it, as it always has. The client information asks
  // for a list while the session is joining or active; without one it fails at once.
  boost::asio::awaitable<void> start_share_list(ShareListUse use) {
    const bool repetition = use == ShareListUse::Repetition;
    if (repetition && building_repetition_)
      co_return;
    std::optional<BuiltShareList> job;
    capture::ApplicationFilter filter;
    std::optional<capture::SystemCapturer> capturer;
    {
      auto state = co_await app_state(app_).lock();
      Session* session = session_of(state->status);
      const bool wanted = repetition
                              ? std::holds_alternative<status::ActiveSession>(state->status) &&
                                    session->share_info_wanted
                              : session != nullptr;
      if (wanted) {
        filter = session->share.application_filter;
        capturer = session->share.system_capturer;
        job.emplace(BuiltShareList{use, session->attempt, {}});
      } else if (!repetition) {
        // Named for the same reason as the services in init().
        BuiltShareList nothing_built{use, 0, {}};
        co_await client_info_built(state->status, std::move(nothing_built));
      }
      note_attempt(state->status);
    }
    if (!job)
      co_return;
    if (repetition)
      building_repetition_ = true;
    else
      client_info_building_ = true;
    boost::asio::post(list_thread_,
                      [gather = services_.gather_share_list, tx = share_list_channel_.first,
                       filter = std::move(filter), capturer = std::move(capturer),
                       job = std::move(*job)]() mutable {
                        job.info = gather(filter, capturer ? &*capturer : nullptr);
                        (void)tx.send(std::move(job));  // the loop may have ended meanwhile
                      });
  }

  boost::asio::awaitable<void> share_list_built(BuiltShareList built) {
    if (built.use == ShareListUse::Repetition) {
      building_repetition_ = false;
      co_await with_active([&built](SessionStatus& status) {
        return repeat_share_info(status, built.attempt, std::move(built.info));
      });
      co_return;
    }
    // Only one client-information list is built at a time: the room events wait meanwhile.
    client_info_building_ = false;
    auto state = co_await app_state(app_).lock();
    co_await client_info_built(state->status, std::move(built));
    note_attempt(state->status);
  }

  // Sends the client information with the list built for it (AppState locked by the caller).
  boost::asio::awaitable<void> client_info_built(SessionStatus& status, BuiltShareList built) {
    auto sent =
        co_await send_client_info(status, built.attempt, std::move(built.info), services_.build);
    if (built.use != ShareListUse::ClientInfoOnConnected)
      co_return;
    if (sent)
      base::log_info(kTarget, "Sent client_info with msg ", sent.value());
    else
      base::log_error(kTarget, "Could not send client_info ", sent.error());
  }

  // The attempt whose room's events are served: that of the session in the status, if any. The
  // reconnection that the loop follows, and a departure it holds, are that room's.
  void note_attempt(const SessionStatus& status) {
    const Session* session = session_of(status);
    const std::uint64_t attempt = session ? session->attempt : 0;
    if (attempt != live_attempt_) {
      reconnect_bound_.stop();
      consultant_departure_held_ = false;
    }
    live_attempt_ = attempt;
  }

  boost::asio::awaitable<void> start_link(ParsedUrl link) {
    std::optional<SharedAppState::Guard> state(co_await app_state(app_).lock());
    if (const Session* session = session_of((*state)->status)) {
      // A second link, current or deprecated, would replace or stall the session that runs.
      const std::string server =
          link.link.kind() == startlink::StartLink::Kind::ValidUrl
              ? link.link.api_server_and_otp().server.href()
              : startlink::masked_link_text(link.link.session_server_url().url.href());
      base::log_error(kTarget, "Will not try to connect to session ", server,
                      " because of current room ", session->room().debug_form());
      co_return;
    }
    if (link.link.kind() == startlink::StartLink::Kind::DeprecatedUrl) {
      // The legacy session keeps nothing in AppState: the lock goes before it starts, so that the
      // pages read the state and send links meanwhile (the loop serves them once it has ended).
      state.reset();
      co_await legacy_link(std::move(link));
      co_return;
    }
    const std::uint64_t attempt = ++attempts_;
    ConnectServices connect{services_.connector, services_.rest, services_.clock,
                            services_.create_osd_engine, services_.sid_wait};
    ConnectOutcome outcome = co_await connect_to_session(
        link.link.api_server_and_otp(), link.app, token_, *room_events_tx_, failure_window_tx_,
        attempt, std::move(connect));
    (*state)->status = std::move(outcome.status);
    note_attempt((*state)->status);
    if (outcome.show_failure_window)
      (void)failure_window_tx_.send(FailureWindowMessage{});
  }

  boost::asio::awaitable<void> legacy_link(ParsedUrl link) {
    if (!services_.run_legacy_session) {
      base::log_error(kLegacyTarget, "Fatal: this build cannot serve legacy start links");
      co_return;
    }
    // The legacy session blocks the loop until it has ended.
    co_await services_.run_legacy_session(link.link.session_server_url(), link.app, token_);
  }

  boost::asio::awaitable<void> room_event(AttemptEvent event) {
    if (event.attempt != live_attempt_) {
      // A room of a failed or replaced attempt: its events change nothing.
      base::log_debug(kTarget, "Ignoring room event of an earlier connect attempt ",
                      media::debug_form(event.event));
      co_return;
    }
    reconnect_bound_.note(event.event);
    co_await std::visit([this](auto& e) { return handle(e); }, event.event);
  }

  boost::asio::awaitable<void> handle(media::room_event::Connected&) {
    base::log_info(kTarget, "RoomEvent::Connected");
    co_await start_share_list(ShareListUse::ClientInfoOnConnected);
  }
  boost::asio::awaitable<void> handle(media::room_event::Disconnected& e) {
    on_room_disconnected(token_, e.reason);
    co_return;
  }
  boost::asio::awaitable<void> handle(media::room_event::Reconnecting&) {
    base::log_info(kTarget, "RoomEvent::Reconnecting");
    co_return;
  }
  boost::asio::awaitable<void> handle(media::room_event::Reconnected&) {
    base::log_info(kTarget, "RoomEvent::Reconnected");
    if (consultant_departure_held_) {
      // The room is back: the consultant is in it again, or has left meanwhile.
      consultant_departure_held_ = false;
      auto state = co_await app_state(app_).lock();
      Session* session = session_of(state->status);
      if (session && !session->room().remote_participants().contains(session->consultant)) {
        co_await consultant_left(state->status);
        co_return;
      }
      if (session)
        base::log_info(kTarget, "The consultant is in the room again after the reconnection");
    }
    co_await start_share_list(ShareListUse::ClientInfoOnReconnected);
  }
  boost::asio::awaitable<void> handle(media::room_event::ParticipantDisconnected& e) {
    auto state = co_await app_state(app_).lock();
    if (!is_known_consultant(state->status, e.participant.identity))
      co_return;
    // Reconnecting as the loop has seen it, or as the room is (the SDK that joins anew takes the
    // others out just before it announces the reconnection).
    const Session* session = session_of(state->status);
    if (reconnect_bound_.reconnecting() ||
        session->room().connection_state() == media::ConnectionState::Reconnecting) {
      // LiveKit's SDK reports every other participant gone when it joins the room anew: whether
      // the consultant has left shows once the room is back.
      if (!consultant_departure_held_)
        base::log_info(kTarget,
                       "The consultant's participant disconnected while the room reconnects; "
                       "held until the room is back");
      consultant_departure_held_ = true;
      co_return;
    }
    co_await consultant_left(state->status);
  }

  // The consultant's participant has left the room: Ended, the room is left and the loop ends
  // (AppState locked by the caller).
  boost::asio::awaitable<void> consultant_left(SessionStatus& status) {
    std::unique_ptr<Session> session = take_session(status);
    status = status::Ended{};
    note_attempt(status);
    if (!token_.is_cancelled()) {
      base::log_info(kTarget, "The consultant has left the session, will quit now.");
      token_.cancel();
    }
    if (session)
      co_await sharing::leave_room(session->room());
  }

  // The room has been Reconnecting for its bound: the session ends as for a Disconnected room.
  // The room is left first, so that nothing more of it reaches the loop.
  boost::asio::awaitable<void> reconnection_timed_out() {
    reconnect_bound_.stop();
    base::log_warn(kTarget, "The room has not reconnected within ", reconnect_bound_.bound_text(),
                   ", giving it up");
    {
      auto state = co_await app_state(app_).lock();
      if (Session* session = session_of(state->status))
        co_await sharing::leave_room(session->room());
      note_attempt(state->status);
    }
    on_room_disconnected(token_, media::DisconnectReason::ConnectionTimeout);
  }
  boost::asio::awaitable<void> handle(media::room_event::DataReceived& e) {
    if (!e.participant) {
      const std::size_t head = std::min<std::size_t>(e.payload.size(), 150);
      base::log_info(kTarget,
                     "Ignoring RoomEvent::DataReceived message because no remote participant or "
                     "topic was given: ",
                     base64(e.payload.data(), head), "... (", e.payload.size(), " byte total)");
      co_return;
    }
    const std::string sender = e.participant->identity;
    auto message = protocol::parse_session_message(e.payload);
    if (!message) {
      base::log_warn(kTarget, "Ignoring message from ", base::escape_controls(sender),
                     ", because decoding failed: ", message.error());
      co_return;
    }
    auto state = co_await app_state(app_).lock();
    co_await dispatch_message(state->status, token_, sender, std::move(message).value());
    note_attempt(state->status);
  }
  boost::asio::awaitable<void> handle(media::room_event::DataDropped& e) {
    if (!e.sender)
      co_return;
    auto state = co_await app_state(app_).lock();
    co_await answer_dropped_request(state->status, *e.sender, std::move(e.note));
    note_attempt(state->status);
  }
  template <class Event>
  boost::asio::awaitable<void> handle(Event& e) {
    base::log_debug(kTarget, "Ignoring room event ", media::debug_form(media::RoomEvent(e)));
    co_return;
  }

  boost::asio::awaitable<void> shutdown() {
    room_events_tx_.reset();
    room_events_rx_.reset();
    {
      auto state = co_await app_state(app_).lock();
      if (auto* active = std::get_if<status::ActiveSession>(&state->status))
        co_await sharing::unpublish_track(active->session->room());
      // Out of the room before the process ends, which would otherwise leave it listed there.
      if (Session* session = session_of(state->status))
        co_await sharing::leave_room(session->room());
    }
    base::log_debug(kTarget, "Client thread stopped");
  }

  shell::AppHandle app_;
  async::CancellationToken token_;
  ToClientReceiver to_client_;
  FailureWindowSender failure_window_tx_;
  ClientServices services_;
  std::pair<async::UnboundedSender<BuiltShareList>, async::UnboundedReceiver<BuiltShareList>>
      share_list_channel_ = async::unbounded_channel<BuiltShareList>();
  std::optional<RoomEventSender> room_events_tx_;
  std::optional<RoomEventReceiver> room_events_rx_;
  async::Interval share_timer_;
  async::Interval frame_timer_;
  async::Interval pending_timer_;
  async::SignalSource ctrl_c_;
  // The live room's reconnection, ready once it has lasted its bound.
  media::ReconnectBound reconnect_bound_;
  // The consultant's participant disconnected while the live room was reconnecting.
  bool consultant_departure_held_ = false;
  std::uint64_t attempts_ = 0;
  std::uint64_t live_attempt_ = 0;
  bool building_repetition_ = false;
  // A client-information list is being built: the room events wait for it.
  bool client_info_building_ = false;
  // Declared last: destroyed first, it waits for a list being built before the channel goes.
  boost::asio::thread_pool list_thread_{1};
};

}  // namespace

boost::asio::awaitable<void> init(shell::AppHandle app, async::CancellationToken cancellation_token,
                                  ToClientReceiver to_client,
                                  FailureWindowSender failure_window_tx) {
  // A named value, not a temporary of the co_await expression: g++ 12 copies an aggregate
  // temporary there bit for bit and destroys both copies, and the strings of the build identity
  // were freed twice (or freed through a pointer into the coroutine frame) as the client ended.
  ClientServices services;
  co_await init(std::move(app), std::move(cancellation_token), std::move(to_client),
                std::move(failure_window_tx), std::move(services));
}

boost::asio::awaitable<void> init(shell::AppHandle app, async::CancellationToken cancellation_token,
                                  ToClientReceiver to_client, FailureWindowSender failure_window_tx,
                                  ClientServices services) {
  auto executor = co_await boost::asio::this_coro::executor;
  Loop loop(std::move(app), std::move(cancellation_token), std::move(to_client),
            std::move(failure_window_tx), std::move(services),
            async::unbounded_channel<AttemptEvent>(), executor);
  co_await loop.run();
}

}  // namespace kestrano::client
