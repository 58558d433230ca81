/*
 * Routes one decoded envelope from a room participant to its handler and answers it.
 * dispatch_message sorts the envelope by kind. OkMsg and ErrorMsg go to on_ok_msg and
 * on_error_msg, which settle entries of the session's pending queue; while joining, they also turn
 * the status into an active session or a rejection. Any other communication from the consultant
 * cancels the token, and native client messages go to dispatch_native, where only the consultant
 * reaches consultant_request and so may change share modes or drawing tools. Replies go through
 * send_ok_msg, send_error_msg or reply_error, so a status without a session only produces a log
 * line.
 */
#include "client/dispatch.h"

#include <utility>

#include "base/debug_text.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "client/outgoing.h"
#include "osd/engine.h"
#include "protocol/debug_text.h"
#include "sharing/pointer.h"
#include "sharing/share_mode.h"

namespace kestrano::client {

namespace {
// Log target shared by every line this file writes.
constexpr std::string_view kTarget = base::targets::kClient;

using Native = protocol::NativeClientMsg;
using Desktop = protocol::DesktopClientMsg;
using Communication = protocol::CommunicationMsg;
using Envelope = protocol::FromDesktopClientMsg;

// Sends the answer of a step: OkMsg, or ErrorMsg with its text.
boost::asio::awaitable<void> answer(Session& session, const sharing::Answer& result, std::string id,
                                    std::string destination) {
  // The answered request's id travels inside the OkMsg or ErrorMsg, while send_message gives the
  // carrying envelope an id of its own. On failure, the Answer's error text becomes the ErrorMsg
  // text.
  if (result)
    co_await send_ok_msg(session, std::move(id), std::move(destination));
  else
    co_await send_error_msg(session, std::move(id), std::move(destination), result.error());
}

// A drawing command handed to the overlay, or refused while too many wait for it.
sharing::Answer drawing_answer(bool posted) {
  // An empty Answer counts as success; a command the overlay did not take is answered with its
  // kToolCommandRefused text.
  if (posted)
    return {};
  return base::unexpected(std::string(osd::kToolCommandRefused));
}

// Draws the pointer against the session's current frame geometry on the overlay and acknowledges
// the result to `destination`, which the caller chooses.
boost::asio::awaitable<void> viewer_pointer(Session& session,
                                            const protocol::NativeClientViewerPointer& request,
                                            std::string id, std::string destination) {
  sharing::Answer result =
      sharing::show_viewer_pointer(session.share.frame_geometry, session.osd_engine.osd, request);
  co_await answer(session, result, std::move(id), std::move(destination));
}

// set_share_mode receives the session's share state and offered_shares and may suspend, so the
// answer is sent only after it has returned its outcome.
boost::asio::awaitable<void> share(Session& session, sharing::ShareMode mode, std::string id,
                                   std::string destination) {
  sharing::Answer result =
      co_await sharing::set_share_mode(session.share, session.offered_shares, std::move(mode));
  co_await answer(session, result, std::move(id), std::move(destination));
}

// A DesktopClientMsg of the consultant while the session is active.
boost::asio::awaitable<void> consultant_request(Session& session, Desktop::Msg& msg,
                                                const std::string& id, const std::string& sender) {
  // Only this branch sends no answer: it just records the flag for later use.
  if (auto* wanted = std::get_if<Desktop::DesktopClientShareInfoWanted>(&msg)) {
    session.share_info_wanted = wanted->value;
  } else if (std::holds_alternative<Desktop::DesktopClientShareInfo>(msg)) {
    // The consultant may ask for share information but may not supply it.
    co_await send_error_msg(session, id, sender, "Not allowed");
  } else if (std::holds_alternative<Desktop::DesktopClientShareNothing>(msg)) {
    base::log_info(kTarget, "Sharing Nothing");
    // Each share branch builds its ShareMode and lets share() apply and answer it; for example,
    // ShareScreen with value 1 becomes Display{1}.
    sharing::ShareMode mode = sharing::share_mode::Nothing{};
    co_await share(session, std::move(mode), id, sender);
  } else if (auto* screen = std::get_if<Desktop::DesktopClientShareScreen>(&msg)) {
    base::log_info(kTarget, "Sharing screen ", screen->value);
    sharing::ShareMode mode = sharing::share_mode::Display{screen->value};
    co_await share(session, std::move(mode), id, sender);
  } else if (auto* window = std::get_if<Desktop::DesktopClientShareWindow>(&msg)) {
    base::log_info(kTarget, "Sharing window ", window->value);
    sharing::ShareMode mode = sharing::share_mode::Window{window->value};
    co_await share(session, std::move(mode), id, sender);
  } else if (std::holds_alternative<Desktop::DesktopClientShareLastFrame>(msg)) {
    // ShareLastFrame maps to the Freeze mode.
    base::log_info(kTarget, "Freeze transmission");
    sharing::ShareMode mode = sharing::share_mode::Freeze{};
    co_await share(session, std::move(mode), id, sender);
  } else if (auto* pointer = std::get_if<Desktop::DesktopClientShowViewerPointer>(&msg)) {
    co_await viewer_pointer(session, pointer->value, id, sender);
  } else if (std::holds_alternative<Desktop::DesktopClientDrawStartMarker>(msg)) {
    base::log_info(kTarget, "Start drawing with marker");
    // Only whether the post succeeded is kept; has_value() false becomes an ErrorMsg through
    // drawing_answer.
    const bool posted =
        osd::post_use_highlighter(*session.osd_engine.osd, session.tool_config).has_value();
    co_await answer(session, drawing_answer(posted), id, sender);
  } else if (std::holds_alternative<Desktop::DesktopClientDrawStartRectangle>(msg)) {
    base::log_info(kTarget, "Start drawing with rectangle tool");
    const bool posted =
        osd::post_use_rectangle(*session.osd_engine.osd, session.tool_config).has_value();
    co_await answer(session, drawing_answer(posted), id, sender);
  } else if (std::holds_alternative<Desktop::DesktopClientDrawStop>(msg)) {
    base::log_info(kTarget, "Stopped drawing");
    // Stopping the tool needs no tool configuration, unlike the two start commands.
    const bool posted = osd::post_stop_tool(*session.osd_engine.osd).has_value();
    co_await answer(session, drawing_answer(posted), id, sender);
  } else {
    // Reached by an empty DesktopClientMsg and by any variant not listed above.
    co_await send_error_msg(session, id, sender, "Invalid DesktopClientMsg");
  }
}

// Both the consultant check and the active-session pointer are taken once, before any branch runs,
// and each branch below relies on them.
boost::asio::awaitable<void> dispatch_native(SessionStatus& status, Native& native,
                                             const std::string& id, const std::string& sender) {
  const bool consultant = is_known_consultant(status, sender);
  auto* active = std::get_if<status::ActiveSession>(&status);
  // An empty variant means the native message carried no known content.
  if (std::holds_alternative<std::monostate>(native.msg)) {
    base::log_warn(kTarget, "Ignoring an invalid NativeClientMsg id:", base::escape_controls(id),
                   " from ", base::escape_controls(sender));
    co_await reply_error(status, id, sender, "Invalid NativeClientMsg");
  } else if (std::holds_alternative<Native::HelperClientInfo>(native.msg)) {
    base::log_warn(kTarget, "Ignoring an unexpected NativeClientMsg.HelperClientInfo id:",
                   base::escape_controls(id), " from ", base::escape_controls(sender));
    co_await reply_error(status, id, sender, "Unexpected NativeClientMsg.HelperClientInfo");
  } else if (std::holds_alternative<Native::MobileClientMsg>(native.msg)) {
    // No warning line of its own; the only trace is the log line of the error reply.
    co_await reply_error(status, id, sender, "Unexpected NativeClientMsg.MobileClientMsg");
  } else if (auto* pointer = std::get_if<Native::NativeClientViewerPointer>(&native.msg)) {
    // Only an active session draws. A joining session gets an error reply, and a status without a
    // session gets only reply_error's log line.
    if (!active) {
      base::log_warn(kTarget, "Not connected to session. Cannot draw viewer pointer ",
                     pointer->value, " received with message ", base::escape_controls(id));
      co_await reply_error(status, id, sender, "Not connected, cannot draw viewer pointer");
    } else {
      // Every participant of the session may point at the shared picture; the acknowledgement
      // goes to the consultant.
      Session& session = *active->session;
      co_await viewer_pointer(session, pointer->value, id, session.consultant);
    }
  } else if (auto* desktop = std::get_if<Native::DesktopClientMsg>(&native.msg)) {
    if (!active) {
      base::log_warn(kTarget, "Ignoring an unexpected NativeClientMsg.DesktopClientMsg id:",
                     base::escape_controls(id), " from ", base::escape_controls(sender));
      co_await reply_error(status, id, sender, "Unexpected DesktopClientMsg");
    } else if (!consultant) {
      // Of another participant's requests only the viewer pointer is carried out, acknowledged to
      // that participant.
      auto& msg = desktop->value.msg;
      if (auto* pointer = std::get_if<Desktop::DesktopClientShowViewerPointer>(&msg))
        co_await viewer_pointer(*active->session, pointer->value, id, sender);
      else
        co_await send_error_msg(*active->session, id, sender, "Not allowed");
    } else {
      // Only here can share modes and drawing tools change.
      co_await consultant_request(*active->session, desktop->value.msg, id, sender);
    }
  }
}

}  // namespace

// A status without a session never has a known consultant; otherwise the sender must equal the
// stored consultant identity exactly.
bool is_known_consultant(const SessionStatus& status, const std::string& sender) {
  const Session* session = session_of(status);
  return session != nullptr && session->consultant == sender;
}

// Decodes the dropped packet only to learn whether, and under which id, it should be answered.
std::optional<std::string> id_to_answer_when_dropped(std::span<const std::uint8_t> payload) {
  auto message = protocol::parse_session_message(payload);
  if (!message)
    return std::nullopt;  // an undecodable packet is not answered when it is read either
  // Answers are never answered, so OkMsg and ErrorMsg yield nothing. Every other kind yields its
  // envelope id, including an envelope with no content.
  if (const auto* communication = std::get_if<Envelope::CommunicationMsg>(&message->msg)) {
    const auto& msg = communication->value.msg;
    if (std::holds_alternative<Communication::OkMsg>(msg) ||
        std::holds_alternative<Communication::ErrorMsg>(msg))
      return std::nullopt;
  }
  return std::move(message->Id);
}

boost::asio::awaitable<void> answer_dropped_request(SessionStatus& status,
                                                    const std::string& sender, std::string id) {
  // This also returns for a status without a session, so session_of below cannot yield null.
  if (!is_known_consultant(status, sender))
    co_return;
  co_await send_error_msg(*session_of(status), std::move(id), sender,
                          std::string(kDroppedRequestAnswer));
}

// For example, Id "a" with no Code and Text "x" gives "ErrorMsg(id:a, text: 'x')".
std::string describe_error_msg(const protocol::ErrorMsg& error) {
  // For log lines: the consultant's id and text escaped.
  std::string text = "ErrorMsg(id:" + base::escape_controls(error.Id);
  if (error.Code)
    text += ", code: " + protocol::debug_string(*error.Code);
  if (error.Text)
    text += ", text: '" + base::escape_controls(*error.Text) + "'";
  return text + ")";
}

boost::asio::awaitable<void> on_ok_msg(SessionStatus& status, const protocol::OkMsg& ok,
                                       const std::string& sender) {
  base::log_debug(kTarget, "Received OkMsg(", base::escape_controls(ok.Id), ") from ",
                  base::escape_controls(sender));
  // Computed before the status may be replaced below.
  const bool consultant = is_known_consultant(status, sender);
  if (auto* joining = std::get_if<status::JoiningSession>(&status)) {
    // While joining, an OkMsg from anyone but the consultant is dropped without a log line.
    if (!consultant)
      co_return;
    base::log_info(kTarget, "The consultant approved this desktop-client with message ",
                   base::escape_controls(ok.Id));
    (void)remove_pending_message(joining->session->pending_messages, AnswerKind::OkMsg, ok.Id);
    // The session leaves the joining status for a new ActiveSession. Assigning `status` destroys
    // the JoiningSession, so `joining` must not be used after the assignment.
    std::unique_ptr<Session> session = std::move(joining->session);
    status = status::ActiveSession{std::move(session)};
    co_return;
  }
  // While active, the consultant's OkMsg only settles a pending entry; a missing entry just logs a
  // warning in remove_pending_message.
  if (auto* active = std::get_if<status::ActiveSession>(&status); active && consultant) {
    (void)remove_pending_message(active->session->pending_messages, AnswerKind::OkMsg, ok.Id);
    co_return;
  }
  // Another status, or (while active) a participant other than the consultant: only the
  // consultant settles the client's messages.
  base::log_warn(kTarget, "Ignored unexpected OkMsg(", base::escape_controls(ok.Id), ") from ",
                 base::escape_controls(sender));
}

boost::asio::awaitable<void> on_error_msg(SessionStatus& status, const protocol::ErrorMsg& error,
                                          const std::string& sender) {
  // Built first, because the rejection branch replaces the status and releases the session.
  const std::string description = describe_error_msg(error);
  const bool consultant = is_known_consultant(status, sender);
  if (auto* joining = std::get_if<status::JoiningSession>(&status)) {
    // While joining, an ErrorMsg from anyone but the consultant is dropped without a log line.
    if (!consultant)
      co_return;
    base::log_error(kTarget, "The consultant rejected this desktop-client: ", description);
    // Moved into a local so that the session outlives the status assignment below, which still
    // reads its identity and consultant.
    std::unique_ptr<Session> session = std::move(joining->session);
    (void)remove_pending_message(session->pending_messages, AnswerKind::ErrorMsg, error.Id);
    // The rejection keeps this client's room identity, the consultant and the id the consultant
    // rejected.
    status = status::RejectedByConsultant{session->room().local_identity(), session->consultant,
                                          error.Id};
    base::log_info(kTarget, "Disconnecting from session ", session->room().name());
    (void)session->failure_window_tx.send(FailureWindowMessage{});
    // From here on the status holds no session, so later replies only log.
    session.reset();
    co_return;
  }
  // While active, the consultant's ErrorMsg is logged and settles its entry but does not end the
  // session.
  if (auto* active = std::get_if<status::ActiveSession>(&status); active && consultant) {
    base::log_warn(kTarget, "Received ", description, " from ", base::escape_controls(sender));
    (void)remove_pending_message(active->session->pending_messages, AnswerKind::ErrorMsg, error.Id);
    co_return;
  }
  base::log_warn(kTarget, "Ignored unexpected ", description, " from ",
                 base::escape_controls(sender));
}

boost::asio::awaitable<void> dispatch_message(SessionStatus& status,
                                              const async::CancellationToken& cancellation_token,
                                              std::string sender, Envelope message) {
  // Copied because every branch below still needs the id while parts of `message` are handled by
  // reference.
  const std::string id = message.Id;
  if (std::holds_alternative<std::monostate>(message.msg)) {
    base::log_warn(kTarget, "Ignoring invalid message (id:", base::escape_controls(id), ") from ",
                   base::escape_controls(sender), ", because it was empty");
    co_await reply_error(status, id, sender, "Invalid empty message");
  } else if (auto* communication = std::get_if<Envelope::CommunicationMsg>(&message.msg)) {
    auto& msg = communication->value.msg;
    if (std::holds_alternative<std::monostate>(msg)) {
      base::log_warn(kTarget, "Ignored an invalid CommunicationMsg ", base::escape_controls(id),
                     " from ", base::escape_controls(sender));
      co_await reply_error(status, id, sender, "Invalid CommunicationMsg");
    } else if (auto* ok = std::get_if<Communication::OkMsg>(&msg)) {
      co_await on_ok_msg(status, ok->value, sender);
    } else if (auto* error = std::get_if<Communication::ErrorMsg>(&msg)) {
      co_await on_error_msg(status, error->value, sender);
    } else if (!is_known_consultant(status, sender)) {
      base::log_info(kTarget, "Rejected message ", base::escape_controls(id), " from ",
                     base::escape_controls(sender), ", it is not the known consultant");
      co_await reply_error(status, id, sender, "You are not the consultant");
    } else if (!cancellation_token.is_cancelled()) {
      base::log_info(kTarget, "The consultant sent a LeaveMsg, will quit now.");
      cancellation_token.cancel();
    }
  } else if (auto* native = std::get_if<Envelope::NativeClientMsg>(&message.msg)) {
    co_await dispatch_native(status, native->value, id, sender);
  } else {
    // Any envelope kind besides empty, communication and native.
    base::log_warn(kTarget, "Ignoring message (id:", base::escape_controls(id), ") from ",
                   base::escape_controls(sender), ", because it does not have the expected kind");
    co_await reply_error(status, id, sender, "Unsupported message");
  }
}

}  // namespace kestrano::client
