/*
 * Runs one legacy link. run_legacy_link spawns the media-room task detached and awaits the session
 * start beside it; each runs under run_link_task, which logs a fault and cancels the shared token.
 * The media-room task waits for SessionInfo on a oneshot channel, requires a wss or https URL, and
 * joins the room. It then hands over to LivekitClient::run, which multiplexes cancellation,
 * Ctrl+C, capture ticks, share commands, room events and the reconnect bound. CaptureState is read
 * and changed by frame ticks, share commands and viewer pointer requests, each time under mutex_.
 */
#include "legacy/livekit_client.h"

#include <csignal>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "async/select.h"
#include "async/spawn.h"
#include "base/ascii.h"
#include "base/deadlock.h"
#include "base/debug_text.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "capture/window_capturer.h"
#include "crash/tags.h"
#include "legacy/control.h"
#include "legacy/handlers.h"
#include "legacy/share_capture.h"
#include "protocol/debug_text.h"
#include "protocol/session_message.h"
#include "sharing/pointer.h"
#include "sharing/share_mode.h"
#include "startlink/start_link.h"

namespace kestrano::legacy {

namespace asio = boost::asio;

namespace {

namespace targets = base::targets;
using base::Generation;
constexpr std::string_view kTarget = targets::kClient25LivekitClient;

// Turns the 64-bit id carried by a ShareMode into a native handle type by way of intptr_t.
template <class Handle>
Handle handle_of(std::int64_t identity) {
  return reinterpret_cast<Handle>(static_cast<std::intptr_t>(identity));
}

// The media server must be reached over an encrypted connection, the access token travels in its
// first request: wss, or https (the media-room client opens its websocket over it), the scheme in
// any letter case.
bool is_secure_url(std::string_view url) {
  const auto end = url.find("://");
  if (end == std::string_view::npos)
    return false;
  const std::string scheme = base::ascii_lowercase(url.substr(0, end));
  return scheme == "wss" || scheme == "https";
}

std::string native_member_debug(const protocol::NativeClientMsg& msg) {
  return protocol::debug_string(msg);
}

// Owns the joined room, the single published video source and the frame that each tick refreshes.
// run drives it until the token is cancelled.
class LivekitClient {
 public:
  LivekitClient(SessionInfo info, async::CancellationToken token, media::JoinedRoom joined,
                std::chrono::steady_clock::duration reconnect_bound)
      : info_(std::move(info)),
        token_(std::move(token)),
        joined_(std::move(joined)),
        reconnect_bound_(reconnect_bound) {
    state_.osd_engine = info_.osd_engine;
    // The frame buffer has a fixed 1920×1080 size. Failing to create it ends the process instead
    // of returning an error.
    auto buffer = media::I420Buffer::create(1920, 1080, 1920, 960, 960);
    if (!buffer)
      base::fatal(kTarget, "Could not create the frame buffer: " + buffer.error());
    video_frame_.buffer = std::move(buffer).value();
    sharing::clear_frame_buffer(video_frame_, Generation::Legacy);
    video_source_ = std::make_shared<media::NativeVideoSource>(media::VideoResolution{1920, 1080});
  }

  asio::awaitable<base::Result<void, std::string>> run() {
    auto executor = co_await asio::this_coro::executor;
    async::Interval ticks(executor, info_.capture_interval);
    async::SignalSource ctrl_c(executor, SIGINT);
    async::CancelledSource cancelled(token_);
    async::ReceiverSource<ShareCommand> shares(info_.share_rx);
    async::ReceiverSource<media::RoomEvent> events(joined_.events);
    media::ReconnectBound reconnect(executor, reconnect_bound_);
    bool shares_open = true;
    bool events_open = true;

    // The source list is rebuilt on every turn, so a receiver found closed is left out from then
    // on.
    for (;;) {
      std::vector<async::SelectSource*> sources = {&cancelled, &ctrl_c, &ticks, &reconnect};
      if (shares_open)
        sources.push_back(&shares);
      if (events_open)
        sources.push_back(&events);
      const std::size_t count = sources.size();
      // The scan starts at a position from random_select_start(count) instead of always at the
      // first source.
      async::SelectSource* picked =
          sources[co_await async::select_list(sources, async::random_select_start(count))];

      // The only way out of the loop: the track is unpublished first, then the room is left, and
      // the result is success.
      if (picked == &cancelled) {
        co_await sharing::unpublish_track(*joined_.room, Generation::Legacy);
        // Out of the room before the process ends, which would otherwise leave it listed there.
        co_await sharing::leave_room(*joined_.room, Generation::Legacy);
        co_return base::Result<void, std::string>();
      }
      if (picked == &ctrl_c) {
        ctrl_c.consume();
        base::log_info(kTarget, "Ctrl+C received, shutting down");
        // Cancelling the token does not leave the loop here; the cancelled source is picked on a
        // later turn and ends it.
        token_.cancel();
      } else if (picked == &ticks) {
        ticks.consume();
        frame_tick();
      } else if (picked == &shares) {
        // A ready receiver that yields nothing is treated as closed and is no longer selected.
        if (auto command = info_.share_rx.try_recv())
          co_await apply(std::move(*command));
        else
          shares_open = false;
      } else if (picked == &events) {
        if (auto event = joined_.events.try_recv()) {
          // Every event reaches the reconnect bound before it is handled, so Reconnecting and
          // Reconnected can start and stop its clock.
          reconnect.note(*event);
          handle_event(std::move(*event));
        } else {
          events_open = false;
        }
      } else if (picked == &reconnect) {
        // A room that does not come back would leave the session without its picture for ever:
        // unlike a Disconnected room (which is only logged), this ends the session.
        reconnect.stop();
        // The room is left and the timeout logged. The token is then cancelled, so the cancelled
        // branch ends the run on a later turn.
        base::log_warn(kTarget, "The room has not reconnected within ", reconnect.bound_text(),
                       ", giving it up");
        co_await sharing::leave_room(*joined_.room, Generation::Legacy);
        base::log_info(kTarget, "Disconnected from the LiveKit server with reason: ",
                       media::protocol_name(media::DisconnectReason::ConnectionTimeout));
        token_.cancel();
      }
    }
  }

 private:
  // The capture runs under the lock because share commands and pointer requests change the same
  // state. The push happens after the lock is released.
  void frame_tick() {
    {
      std::unique_lock lock(mutex_);
      capture::CaptureResult result = capture_frame(state_);
      // A failed capture is dropped: the last picture goes out again.
      if (result.has_value() && result->has_value())
        sharing::take_capture(std::move(result), state_.frame_geometry, video_frame_,
                              state_.capture_buffers, Generation::Legacy);
    }
    // Pushed on every tick, even when nothing new was captured, so the previous picture is sent
    // again.
    sharing::push_frame(*video_source_, video_frame_);
  }

  asio::awaitable<void> apply(ShareCommand command) {
    // A SetFilter only changes capture state; it never publishes or unpublishes the track.
    if (auto* filter = std::get_if<ShareCommand::SetFilter>(&command.command)) {
      std::unique_lock lock(mutex_);
      apply_filter(state_, std::move(*filter));
      co_return;
    }
    // Any command that is not SetFilter is read as SetShareMode.
    const ShareMode mode = std::get<ShareCommand::SetShareMode>(command.command).mode;
    {
      std::unique_lock lock(mutex_);
      if (auto applied = apply_share_mode_to_capturer(state_, mode); !applied)
        base::log_error(kTarget, "Could not set share mode on capturer ", applied.error());
      else
        base::log_debug(capture::capturer_log_target(Generation::Legacy), "Set share mode to ",
                        debug_form(mode), " with system_capturer ",
                        sharing::debug_form(state_.system_capturer));
    }
    // Display and Window make sure the track is published. Freeze keeps it published while the
    // capturer is cleared, so the last picture repeats. Nothing unpublishes the track and clears
    // the frame.
    switch (mode.kind) {
      case ShareMode::Kind::Display:
      case ShareMode::Kind::Window:
        co_await publish_if_unpublished();
        break;
      case ShareMode::Kind::Freeze:
        break;
      case ShareMode::Kind::Nothing:
        co_await sharing::unpublish_track(*joined_.room, Generation::Legacy);
        sharing::clear_frame_buffer(video_frame_, Generation::Legacy);
        break;
    }
  }

  asio::awaitable<void> publish_if_unpublished() {
    // Any existing local publication counts as this client's track, so the track is published at
    // most once.
    if (!joined_.room->local_track_publications().empty())
      co_return;
    auto published = co_await joined_.room->publish_track(
        media::LocalVideoTrack::create(std::string(kLegacyTrackName), video_source_),
        sharing::screen_share_publish_options());
    // A failed publish is only logged, and the session goes on; the next Display or Window command
    // tries again.
    if (!published) {
      base::log_error(kTarget, "Fatal Error: Could not publish local track ",
                      published.error().text());
      co_return;
    }
    base::log_info(kTarget, "Publish track successful ", published->sid);
    if (crash::is_active())
      crash::tag_track_sid(crash::kTagTrackSid, published->sid);
  }

  // Only data packets are acted on; connection changes are logged here, and the reconnect bound
  // judges them.
  void handle_event(media::RoomEvent event) {
    if (auto* disconnected = std::get_if<media::room_event::Disconnected>(&event)) {
      base::log_info(kTarget, "Disconnected from the LiveKit server with reason: ",
                     media::protocol_name(disconnected->reason));
    } else if (std::holds_alternative<media::room_event::Reconnecting>(event)) {
      base::log_info(kTarget, "Trying to reconnect to the LiveKit server");
    } else if (std::holds_alternative<media::room_event::Reconnected>(event)) {
      base::log_info(kTarget, "Reconnected to the LiveKit server");
    } else if (std::holds_alternative<media::room_event::DataReceived>(event)) {
      handle_packet(event);
    }
  }

  void handle_packet(media::RoomEvent& event) {
    auto& packet = std::get<media::room_event::DataReceived>(event);
    // For the log lines only: the participant's identity escaped.
    const std::string identity = packet.participant
                                     ? base::escape_controls(packet.participant->identity)
                                     : std::string("<unknown>");
    base::log_debug(kTarget, "Received DataChannelMsg ", media::debug_form(event),
                    " from participant `", identity, "`");
    // Packets on any other topic, or with no topic, are ignored without a log line.
    if (!packet.topic || *packet.topic != kNativeClientMsgTopic)
      return;
    auto envelope = protocol::parse_session_message(packet.payload);
    if (!envelope) {
      // One unreadable packet must not end the session: it is dropped like any unusable one.
      base::log_warn(kTarget, "Dropped a data packet from participant `", identity,
                     "` that could not be read: ", envelope.error());
      return;
    }
    // Session messages other than NativeClientMsg are ignored.
    auto* native = std::get_if<protocol::FromDesktopClientMsg::NativeClientMsg>(&envelope->msg);
    if (!native)
      return;
    base::log_info(kTarget, "Received DataChannelMsg ", native_member_debug(native->value),
                   " from participant `", identity, "`");
    auto& msg = native->value.msg;
    // Viewer pointers are drawn here and not forwarded; the receipt time is taken before the lock
    // is acquired.
    if (auto* pointer = std::get_if<protocol::NativeClientMsg::NativeClientViewerPointer>(&msg)) {
      const auto start = std::chrono::steady_clock::now();
      draw_viewer_pointer(start, pointer->value);
      return;
    }
    if (std::holds_alternative<std::monostate>(msg)) {
      base::log_warn(kTarget, "Dropped a NativeClientMsg without content from participant `",
                     identity, "`");
      return;
    }
    // Every other message goes to the session loop with its receipt time and the packet's
    // queue_share.
    ForwardedNativeMsg forwarded{std::move(msg), std::chrono::steady_clock::now(),
                                 std::move(packet.queue_share)};
    if (!info_.native_tx.send(std::move(forwarded)))
      base::log_error(kTarget, "Error while forwarding datachannel message: channel closed");
  }

  void draw_viewer_pointer(std::chrono::steady_clock::time_point start,
                           const protocol::NativeClientViewerPointer& request) {
    std::lock_guard lock(mutex_);
    // Until a frame geometry is known, a pointer cannot be placed and is dropped.
    if (!state_.frame_geometry)
      return;
    base::log_info(kTarget, "draw_viewer_pointer ", protocol::debug_string(request));
    // The viewer sends X and Y as percentages of the shared picture, mapped here to global screen
    // coordinates.
    const sharing::GlobalPoint point = sharing::map_percentages_to_global(
        request.X, request.Y, *state_.frame_geometry, Generation::Legacy);
    // The painters are bounded: a flood of requests must not exhaust the process's threads.
    if (!sharing::viewer_pointer_painters().start(start, state_.osd_engine.osd, point.x, point.y))
      base::log_warn(kTarget, "Viewer pointer at ", sharing::debug_form(point),
                     " not drawn: too many are shown already");
  }

  SessionInfo info_;
  async::CancellationToken token_;
  media::JoinedRoom joined_;
  std::chrono::steady_clock::duration reconnect_bound_;
  // Guards state_ against concurrent use by ticks, share commands and pointer requests.
  base::Mutex mutex_;
  CaptureState state_;
  media::VideoFrame video_frame_;
  std::shared_ptr<media::NativeVideoSource> video_source_;
};

}  // namespace

// With no capturer, the result is a success carrying no frame, and the buffers kept between ticks
// are released.
capture::CaptureResult capture_frame(CaptureState& state) {
  if (!state.system_capturer) {
    state.capture_buffers.clear();
    return std::optional<capture::CapturedFrame>();
  }
  return capture_shared(*state.system_capturer, state.filter, &state.capture_buffers);
}

void apply_filter(CaptureState& state, ShareFilter filter) {
  // The strictness is read before the filter is moved into the state.
  const bool strict = filter.strict;
  state.filter = std::move(filter);
  // Window capturers are left untouched. A screen capturer is rebuilt from its display: filtered
  // under a strict filter, whole otherwise.
  if (state.system_capturer &&
      state.system_capturer->kind() != capture::SystemCapturer::Kind::Window) {
    const capture::DisplayCapturer display = *state.system_capturer->display_capturer();
    state.system_capturer =
        strict ? capture::SystemCapturer::display(display) : capture::SystemCapturer::full(display);
  }
}

base::Result<void, std::string> apply_share_mode_to_capturer(CaptureState& state, ShareMode mode) {
  // The old geometry is dropped first, so pointers are not mapped onto the previous target while
  // the new one has none.
  state.frame_geometry.reset();
  switch (mode.kind) {
    case ShareMode::Kind::Nothing:
    case ShareMode::Kind::Freeze:
      state.system_capturer.reset();
      return {};
    case ShareMode::Kind::Display: {
      // A display share needs a filter from an earlier SetFilter; without one, the capturer is
      // cleared and an error is returned.
      if (!state.filter) {
        state.system_capturer.reset();
        return base::unexpected(std::string(kNoFilterForCapture));
      }
      state.system_capturer = screen_capturer(handle_of<HMONITOR>(mode.id), state.filter->strict);
      return {};
    }
    case ShareMode::Kind::Window: {
      auto capturer = capture::new_window_capturer(handle_of<HWND>(mode.id), Generation::Legacy);
      if (!capturer) {
        // The previous capture must not go on streaming under the new request.
        state.system_capturer.reset();
        return base::unexpected(capturer.error().display());
      }
      state.system_capturer = capture::SystemCapturer::window(*capturer);
      return {};
    }
  }
  // Reached only for a kind value outside the listed ones.
  return {};
}

asio::awaitable<base::Result<void, std::string>> run_livekit_client(
    async::OneshotReceiver<SessionInfo> session_info_rx, async::CancellationToken token,
    media::RoomConnector& connector, std::chrono::steady_clock::duration reconnect_bound) {
  std::optional<SessionInfo> info = co_await session_info_rx.recv();
  // A closed session-info channel cancels the token but returns success, so the wrapper logs
  // nothing more.
  if (!info) {
    base::log_error(targets::kClient25,
                    "Did not receive session info from legacy session server: channel closed");
    token.cancel();
    co_return base::Result<void, std::string>();
  }
  // The URL is the legacy server's text: its secrets masked wherever it is shown.
  if (!is_secure_url(info->url))
    co_return base::unexpected("the media server URL " + startlink::masked_link_text(info->url) +
                               " is not encrypted (wss or https), which the access token requires");
  base::log_info(kTarget, "Connecting to the media server at ", startlink::url_for_log(info->url));
  // Joins with default room options, using the server's URL and access token.
  auto joined = co_await connector.connect(info->url, info->token, media::RoomOptions{});
  if (!joined)
    co_return base::unexpected(joined.error().text());
  const std::string room_name = joined->room->name();
  base::log_info(kTarget, "Connected to the LiveKit room ", base::escape_controls(room_name));
  if (crash::is_active())
    crash::tag_room(room_name, joined->room->local_identity());
  // The client takes ownership of the session info, the token and the joined room for the rest of
  // the run.
  LivekitClient client(std::move(*info), std::move(token), std::move(*joined), reconnect_bound);
  co_return co_await client.run();
}

asio::awaitable<void> run_legacy_livekit_client(async::OneshotReceiver<SessionInfo> session_info_rx,
                                                async::CancellationToken token,
                                                media::RoomConnector& connector,
                                                std::chrono::steady_clock::duration reconnect_bound) {
  auto ran =
      co_await run_livekit_client(std::move(session_info_rx), token, connector, reconnect_bound);
  if (!ran) {
    // The failure's text may hold outside text (the server's URL, the SDK's error).
    base::log_error(targets::kClient25, "LiveKit failed: ", base::escape_controls(ran.error()));
    token.cancel();
  }
}

namespace {

// Runs one of a legacy link's two tasks to its end. A fault of the task (an error it returns, or
// an exception that escaped it) is the task's failure as the session client reports one: logged
// as "{name} stopped because of error {e}", and the session ends through the token. A broken
// invariant inside the task has ended the whole process before.
template <class T>
asio::awaitable<void> run_link_task(std::string_view name, asio::awaitable<T> task,
                                    async::CancellationToken token) {
  std::optional<std::string> fault;
  try {
    // A void task has no result to inspect, so only an escaped exception counts as its fault.
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else if (auto ran = co_await std::move(task); !ran) {
      fault = std::move(ran).error();
    }
  } catch (...) {
    // Any exception is caught and described, then reported the same way as a returned error.
    fault = base::describe_exception(std::current_exception());
  }
  if (fault) {
    base::log_error(targets::kClient25, name, " stopped because of error ", *fault);
    token.cancel();
  }
}

// The media-room task of a legacy link. `ended` is cancelled however the task ends.
asio::awaitable<void> run_media_room(async::OneshotReceiver<SessionInfo> session_info_rx,
                                     async::CancellationToken token,
                                     std::shared_ptr<media::RoomConnector> connector,
                                     async::CancellationToken ended) {
  // Uses the default reconnect bound declared with run_legacy_livekit_client.
  co_await run_link_task("thread2",
                         run_legacy_livekit_client(std::move(session_info_rx), token, *connector),
                         token);
  // Runs whether the task returned, failed or threw, because run_link_task catches everything.
  ended.cancel();
}

}  // namespace

asio::awaitable<void> run_legacy_link(startlink::SessionServerUrl server,
                                      async::OneshotReceiver<osd::OsdEngine> osd_engine_rx,
                                      async::CancellationToken token,
                                      std::shared_ptr<media::RoomConnector> connector) {
  auto executor = co_await asio::this_coro::executor;
  // The session start sends SessionInfo through info_tx; the media-room task waits for it on
  // info_rx.
  auto [info_tx, info_rx] = async::oneshot_channel<SessionInfo>();
  async::CancellationToken media_room_ended;
  // Spawned detached, so it runs alongside the session start awaited below.
  async::spawn_detached(
      executor, run_media_room(std::move(info_rx), token, std::move(connector), media_room_ended));
  LegacySessionInputs inputs(std::move(server), token, std::move(osd_engine_rx), std::move(info_tx),
                             &default_channel_handlers);
  // Once the session start is over, the function still waits for the media-room task, so it
  // returns only after both have ended.
  co_await run_link_task("thread1", start_legacy_session(std::move(inputs)), token);
  async::CancelledSource ended(media_room_ended);
  co_await async::select(ended);
}

}  // namespace kestrano::legacy
