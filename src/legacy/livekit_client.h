// The legacy media-room client: joins the room whose credentials the legacy server handed over,
// publishes the shared screen or window as the track "kestrano-native-screen-sharing", captures a
// frame at every tick of its capture timer, applies the share commands and filters of the ctl
// channel, hands the consultant's native-client messages on to the session loop and shows the
// consultant's viewer pointer on the overlay. It runs until the application-wide token is
// cancelled.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "async/channel.h"
#include "base/result.h"
#include "capture/capture.h"
#include "legacy/session.h"
#include "legacy/share_command.h"
#include "media/reconnect_bound.h"
#include "media/room.h"
#include "osd/engine.h"
#include "sharing/frame_tick.h"

namespace kestrano::legacy {

inline constexpr std::string_view kLegacyTrackName = "kestrano-native-screen-sharing";
inline constexpr std::string_view kNativeClientMsgTopic = "NativeClientMsg";

// The capture settings of the media-room client.
struct CaptureState {
  std::optional<sharing::FrameGeometry> frame_geometry;
  // The filter of the last SetFilter command; absent until the first.
  std::optional<ShareFilter> filter;
  std::optional<capture::SystemCapturer> system_capturer;
  // What one tick's capture leaves for the next.
  capture::CaptureBuffers capture_buffers;
  osd::OsdEngine osd_engine;
};

// The capture of one tick by the capturer: a window or a filtered screen only under a filter,
// a whole screen always; nothing without a capturer (which also frees the capture's buffers).
capture::CaptureResult capture_frame(CaptureState& state);

// Applies a filter: a shared screen is captured filtered under a strict filter and whole under a
// filter that is not strict, so a changed strictness also changes the shared screen's capture.
void apply_filter(CaptureState& state, ShareFilter filter);

// Points the capturer at the mode's target (absent for Nothing and Freeze). The error is why no
// capturer could be made; the capturer is then absent, so nothing of an earlier share goes on.
base::Result<void, std::string> apply_share_mode_to_capturer(CaptureState& state, ShareMode mode);

// The task. `connector` joins the room; the error is a failed join (the wrapper reports it). A
// room that has been Reconnecting for `reconnect_bound` is left and the token cancelled; a room
// that the task leaves at its end is left with LiveKit's leave.
boost::asio::awaitable<base::Result<void, std::string>> run_livekit_client(
    async::OneshotReceiver<SessionInfo> session_info_rx, async::CancellationToken token,
    media::RoomConnector& connector,
    std::chrono::steady_clock::duration reconnect_bound = media::kReconnectBound);

// The wrapper the session client spawns: runs the task and, when it fails, logs
// "LiveKit failed: {e}" and cancels the token.
boost::asio::awaitable<void> run_legacy_livekit_client(
    async::OneshotReceiver<SessionInfo> session_info_rx, async::CancellationToken token,
    media::RoomConnector& connector,
    std::chrono::steady_clock::duration reconnect_bound = media::kReconnectBound);

// Serves one start link of the deprecated form with the overlay engine that comes on
// `osd_engine_rx` (made on the main thread): the session start (with the program's channel
// handlers) and the media-room client side by side, until both have ended. The end of the legacy
// server's websocket, a failed media-room join or the token end the session. A fault of either
// task (the session start's: no overlay engine came; either's: an exception escaped it) is logged
// as "thread1 stopped because of error {e}" or "thread2 stopped because of error {e}" and the
// token ends the session.
boost::asio::awaitable<void> run_legacy_link(startlink::SessionServerUrl server,
                                             async::OneshotReceiver<osd::OsdEngine> osd_engine_rx,
                                             async::CancellationToken token,
                                             std::shared_ptr<media::RoomConnector> connector);

}  // namespace kestrano::legacy
