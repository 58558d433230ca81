// The session client's shared types: the session's status as the shell keeps it, the data of a
// joined session, the shared application state behind its asynchronous mutex, and the message with
// which the shell hands a start link to the session client.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "async/async_mutex.h"
#include "async/cancellation.h"
#include "async/channel.h"
#include "client/api/records.h"
#include "media/room.h"
#include "osd/config.h"
#include "osd/engine.h"
#include "protocol/session_message.h"
#include "sharing/frame_tick.h"
#include "sharing/share_mode.h"
#include "shell/app.h"
#include "startlink/start_link.h"

namespace kestrano::client {

// --- channels of the session client ---------------------------------------------------------

// A start link for the session client, with the handle of the application that received it.
struct ParsedUrl {
  shell::AppHandle app;
  startlink::StartLink link;
};

using ToClientSender = async::UnboundedSender<ParsedUrl>;
using ToClientReceiver = async::UnboundedReceiver<ParsedUrl>;

// One message asks the shell to open the failure window (or to bring it to the front).
using FailureWindowMessage = std::monostate;
using FailureWindowSender = async::UnboundedSender<FailureWindowMessage>;
using FailureWindowReceiver = async::UnboundedReceiver<FailureWindowMessage>;

// --- clocks ---------------------------------------------------------------------------------

// The clocks of a session: the monotonic one for the deadlines of unanswered messages, the system
// one for the Unix time in message ids. Tests pass a clock they move by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
};

// The real clocks.
std::shared_ptr<const Clock> system_clock();

// --- the session ----------------------------------------------------------------------------

inline constexpr std::size_t PENDING_QUEUE_CAPACITY = 25;
inline constexpr std::chrono::seconds PENDING_ANSWER_TIMEOUT{15};

// A message sent to the consultant that waits for an OkMsg or ErrorMsg naming its id.
struct PendingMessage {
  std::string id;
  // The envelope itself when it is to be resent.
  std::optional<protocol::FromDesktopClientMsg> message;
  // Time of sending (or resending) plus PENDING_ANSWER_TIMEOUT, on the monotonic clock: a step of
  // the system clock neither ages nor rejuvenates an entry.
  std::chrono::steady_clock::time_point deadline;
};

// Cancels its token when dropped: the token of one connect attempt, which ends that attempt's
// room-event forwarder when the attempt's session is dropped.
class AttemptToken {
 public:
  AttemptToken() = default;
  explicit AttemptToken(async::CancellationToken token) : token_(std::move(token)) {}
  AttemptToken(AttemptToken&& other) noexcept : token_(std::exchange(other.token_, std::nullopt)) {}
  AttemptToken& operator=(AttemptToken&& other) noexcept {
    if (this != &other) {
      cancel();
      token_ = std::exchange(other.token_, std::nullopt);
    }
    return *this;
  }
  ~AttemptToken() { cancel(); }

  const std::optional<async::CancellationToken>& token() const { return token_; }
  void cancel() {
    if (token_)
      token_->cancel();
  }

 private:
  std::optional<async::CancellationToken> token_;
};

// The data of a joined session (JoiningSession and ActiveSession). Dropping it leaves the room,
// ends the overlay engine (restoring the animation setting) and drops the pending messages.
struct Session {
  Session(sharing::ShareState share, osd::OsdEngine osd_engine, std::string consultant,
          osd::ToolConfig tool_config, FailureWindowSender failure_window_tx,
          std::shared_ptr<const Clock> clock)
      : share(std::move(share)),
        osd_engine(std::move(osd_engine)),
        consultant(std::move(consultant)),
        tool_config(tool_config),
        failure_window_tx(std::move(failure_window_tx)),
        clock(clock ? std::move(clock) : system_clock()) {}

  // The application filter, the capturer, the frame geometry, the I420 frame, the video source
  // and the room handle, which the share modes, the frame tick and the viewer pointer work on.
  sharing::ShareState share;
  // Every screen and window that the share lists of this session offered.
  sharing::OfferedShares offered_shares;
  osd::OsdEngine osd_engine;
  // The consultant's participant identity.
  std::string consultant;
  std::deque<PendingMessage> pending_messages;
  osd::ToolConfig tool_config;
  FailureWindowSender failure_window_tx;
  // Repeat the share list every 5 seconds.
  bool share_info_wanted = true;

  // The clocks of message ids and deadlines.
  std::shared_ptr<const Clock> clock;
  // The Unix time in microseconds of the last message id formed: ids strictly increase even when
  // the system clock stands still or steps back.
  std::int64_t last_id_time_us = 0;
  // The number of the connect attempt that made the session; the events of its room carry it.
  std::uint64_t attempt = 0;
  // Cancelled when the session is dropped: the forwarder of its room ends with it.
  AttemptToken attempt_token;

  media::Room& room() const { return *share.room; }
};

// --- the status -----------------------------------------------------------------------------

namespace status {
struct NoStartLinkGiven {};
struct RoomCredentialsFailed {
  api::ApiError error;
  startlink::ApiServerAndOtp link;
};
struct SessionFeaturesFailed {
  api::ApiError error;
  startlink::ApiServerAndOtp link;
};
struct OsdEngineFailed {
  // The shell's error for the refused main-thread job.
  std::string error;
};
struct MediaServerConnectFailed {
  std::string url;
  media::RoomError error;
};
struct ConsultantNotFound {
  std::string own_identity;
};
struct HelperClientInfoFailed {
  std::string own_identity;
  std::string consultant;
};
struct RejectedByConsultant {
  std::string own_identity;
  std::string consultant;
  // The id carried by the consultant's ErrorMsg.
  std::string error_id;
};
struct Ended {};
struct JoiningSession {
  std::unique_ptr<Session> session;
};
struct ActiveSession {
  std::unique_ptr<Session> session;
};
}  // namespace status

// The session client's status; the variants in this order.
using SessionStatus = std::variant<status::NoStartLinkGiven, status::RoomCredentialsFailed,
                                   status::SessionFeaturesFailed, status::OsdEngineFailed,
                                   status::MediaServerConnectFailed, status::ConsultantNotFound,
                                   status::HelperClientInfoFailed, status::RejectedByConsultant,
                                   status::Ended, status::JoiningSession, status::ActiveSession>;

// "NoStartLinkGiven", "JoiningSession", ...: the variant's name.
std::string_view status_name(const SessionStatus& status);

// The session of JoiningSession or ActiveSession; null for every other status.
Session* session_of(SessionStatus& status);
const Session* session_of(const SessionStatus& status);

// --- the shared application state -----------------------------------------------------------

// The state that the shell manages for the session client and its page commands.
struct AppState {
  SessionStatus status = status::NoStartLinkGiven{};
  // Keeps `to_client` open while the shell runs; the session client never touches it.
  ToClientSender to_client;
};

// What the shell manages: AppState behind its asynchronous mutex.
using SharedAppState = async::AsyncMutex<AppState>;

// The managed state of the application; ends the process with "state() called before manage()
// for ..." when the shell has none.
SharedAppState& app_state(const shell::AppHandle& app);

}  // namespace kestrano::client
