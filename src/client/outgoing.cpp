/*
 * Builds and sends the client's envelopes and tracks those still waiting for an answer.
 * send_message stamps a fresh id and hands the envelope to send_from_desktop_client_msg, which
 * encodes it and streams it to one identity. send_and_track also queues it; remove_pending_message
 * settles an entry when an answer arrives, and sweep_pending_messages expires or resends entries
 * by deadline. The answer senders wrap an answered id in a communication envelope and log, rather
 * than return, the outcome.
 */
#include "client/outgoing.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "base/debug_text.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "protocol/debug_text.h"

namespace kestrano::client {

namespace {
constexpr std::string_view kTarget = base::targets::kClient;

// Leaves Id default-constructed; send_message sets it before the envelope is sent.
protocol::FromDesktopClientMsg communication_envelope(protocol::CommunicationMsg::Msg msg) {
  protocol::CommunicationMsg communication;
  communication.msg = std::move(msg);
  protocol::FromDesktopClientMsg envelope;
  envelope.msg = protocol::FromDesktopClientMsg::CommunicationMsg{std::move(communication)};
  return envelope;
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const SendError& error) {
  return out << error.message;
}

std::int64_t next_message_time_us(Session& session) {
  const auto since_epoch = session.clock->system_now().time_since_epoch();
  // A negative time since the epoch means a time before 1970, which ends the process.
  if (since_epoch.count() < 0)
    base::fatal(kTarget, "Clock may have gone backwards");
  // For example, with last_id_time_us at 1000, a reading of 1500 gives 1500, while a reading of
  // 1000 or 900 gives 1001.
  const std::int64_t now_us =
      std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  // A clock that stands still or steps back would repeat an id or make it older than the last.
  session.last_id_time_us = std::max(now_us, session.last_id_time_us + 1);
  return session.last_id_time_us;
}

std::string next_message_id(Session& session) {
  // For example, room "r" and identity "c" with time 1001 give "r_c_1001".
  return base::cat(session.room().name(), "_", session.room().local_identity(), "_",
                   next_message_time_us(session));
}

boost::asio::awaitable<SendResult> send_from_desktop_client_msg(
    Session& session, const protocol::FromDesktopClientMsg& message, std::string destination) {
  auto encoded = protocol::encode_session_message(message);
  if (!encoded)
    co_return base::unexpected(
        SendError{base::cat("Could not pack FromDesktopClientMsg message: ", encoded.error())});
  media::StreamByteOptions options;
  options.topic = std::string(kDesktopClientTopic);
  options.name = std::string(kDesktopClientStreamName);
  // Each send goes to exactly one identity.
  options.destination_identities.push_back(std::move(destination));
  auto sent = co_await session.room().send_bytes(std::move(encoded).value(), std::move(options));
  if (!sent)
    co_return base::unexpected(SendError{sent.error().text()});
  co_return SendResult{};
}

boost::asio::awaitable<base::Result<protocol::FromDesktopClientMsg, SendError>> send_message(
    Session& session, protocol::FromDesktopClientMsg message, std::string destination) {
  // Overwrites any earlier id, so every call makes a new message. The sweep resends through
  // send_from_desktop_client_msg directly, so a resent message keeps its id.
  message.Id = next_message_id(session);
  auto sent = co_await send_from_desktop_client_msg(session, message, std::move(destination));
  if (!sent)
    co_return base::unexpected(std::move(sent.error()));
  co_return std::move(message);
}

boost::asio::awaitable<base::Result<std::string, SendError>> send_and_track(
    Session& session, protocol::FromDesktopClientMsg message, bool resend) {
  // Tracked messages always go to the consultant, since only the consultant's answers settle the
  // queue.
  auto sent = co_await send_message(session, std::move(message), session.consultant);
  if (!sent)
    co_return base::unexpected(std::move(sent.error()));
  // Copied before the envelope is moved into the queue.
  std::string id = sent.value().Id;
  push_pending_message(session, std::move(sent).value(), resend);
  co_return id;
}

void push_pending_message(Session& session, protocol::FromDesktopClientMsg message, bool resend) {
  auto& queue = session.pending_messages;
  // The evicted entry is never reported by the sweep, and never resent.
  if (queue.size() >= PENDING_QUEUE_CAPACITY) {
    base::log_warn(kTarget, "Dropped oldest pending message ", queue.front().id,
                   " because queue is full");
    queue.pop_front();
  }
  PendingMessage entry;
  entry.id = message.Id;
  // Without resend only the id is kept, so at the deadline the sweep only logs.
  if (resend)
    entry.message = std::move(message);
  entry.deadline = session.clock->steady_now() + PENDING_ANSWER_TIMEOUT;
  queue.push_back(std::move(entry));
}

std::optional<PendingMessage> remove_pending_message(std::deque<PendingMessage>& queue,
                                                     AnswerKind kind, std::string_view id) {
  // The kind only shapes the log lines.
  const std::string_view kind_text = kind == AnswerKind::OkMsg ? "OkMsg" : "ErrorMsg";
  // Linear search for the first entry whose id matches.
  auto it = std::find_if(queue.begin(), queue.end(),
                         [&](const PendingMessage& entry) { return entry.id == id; });
  if (it == queue.end()) {
    base::log_warn(kTarget, "Could not find pending message when receiving ", kind_text, "(",
                   base::escape_controls(id), ")");
    return std::nullopt;
  }
  PendingMessage entry = std::move(*it);
  queue.erase(it);
  base::log_trace(kTarget, "Removed pending message when receiving ", kind_text, "(",
                  base::escape_controls(id), ")");
  return entry;
}

boost::asio::awaitable<void> sweep_pending_messages(Session& session) {
  const auto now = session.clock->steady_now();
  // Entries resent by this sweep go to the back with a fresh deadline; they are not looked at
  // again in the same sweep because their deadline lies after `now`.
  while (!session.pending_messages.empty()) {
    // Entries are pushed with steady time plus the same timeout, so the queue is in deadline order
    // and the first entry not yet due ends the sweep.
    if (session.pending_messages.front().deadline > now)
      break;
    // Taken out before the send suspends, so no reference into the deque is held across co_await.
    PendingMessage entry = std::move(session.pending_messages.front());
    session.pending_messages.pop_front();
    const std::string text = base::cat("Did not receive an answer for message ", entry.id,
                                       " within ", PENDING_ANSWER_TIMEOUT.count(), "s");
    if (!entry.message) {
      base::log_info(kTarget, text);
      continue;
    }
    // The resend keeps the original id and goes to the consultant, so a later answer still matches
    // the entry.
    auto sent = co_await send_from_desktop_client_msg(session, *entry.message, session.consultant);
    if (sent) {
      base::log_info(kTarget, text, ", and sent it again");
      // Re-queued with a fresh deadline. When the send fails, the entry is dropped for good.
      push_pending_message(session, std::move(*entry.message), true);
    } else {
      base::log_warn(kTarget, text, ", and failed to send it again");
    }
  }
}

boost::asio::awaitable<void> send_ok_msg(Session& session, std::string answered_id,
                                         std::string destination) {
  protocol::OkMsg ok;
  // Copied, because answered_id is still needed for the log line after the send.
  ok.Id = answered_id;
  // The envelope is a named value: g++ 12 mishandles aggregate temporaries inside co_await.
  protocol::FromDesktopClientMsg envelope =
      communication_envelope(protocol::CommunicationMsg::OkMsg{std::move(ok)});
  auto sent = co_await send_message(session, std::move(envelope), std::move(destination));
  const std::string shown_id = base::escape_controls(answered_id);
  if (sent)
    base::log_debug(kTarget, "Responded with `OkMsg(", shown_id, ")`");
  else
    base::log_warn(kTarget, "Could not send `OkMsg(", shown_id, ")`: ", sent.error());
}

boost::asio::awaitable<void> send_error_msg(Session& session, std::string answered_id,
                                            std::string destination, std::string text) {
  protocol::ErrorMsg error;
  error.Id = answered_id;
  error.Text = text;
  protocol::FromDesktopClientMsg envelope =
      communication_envelope(protocol::CommunicationMsg::ErrorMsg{std::move(error)});
  auto sent = co_await send_message(session, std::move(envelope), std::move(destination));
  // The closing backtick here pairs with the opening one in the log calls below.
  const std::string shown = base::cat("ErrorMsg(", base::escape_controls(answered_id), ", \"",
                                      base::escape_controls(text), "\")`");
  if (sent)
    base::log_info(kTarget, "Responded with `", shown);
  else
    base::log_warn(kTarget, "Could not send `", shown);
}

boost::asio::awaitable<void> reply_error(SessionStatus& status, std::string answered_id,
                                         std::string destination, std::string text) {
  if (Session* session = session_of(status)) {
    co_await send_error_msg(*session, std::move(answered_id), std::move(destination),
                            std::move(text));
    co_return;
  }
  // Without a session there is no room to send through, so only this line is written.
  base::log_error(kTarget, "Cannot send ErrorMsg(", base::escape_controls(answered_id), ",'",
                  base::escape_controls(text), "') if not connected to the session");
}

}  // namespace kestrano::client
