// Everything the client says to the consultant: message ids, the byte stream that carries one
// encoded envelope to one participant, the queue of messages that wait for an answer with its
// deadline sweep, and the two answers (OkMsg, ErrorMsg) to the consultant's requests.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "client/session.h"
#include "media/room.h"
#include "protocol/session_message.h"

namespace kestrano::client {

// The byte stream of every envelope sent to the consultant.
inline constexpr std::string_view kDesktopClientTopic = "desktop-client";
inline constexpr std::string_view kDesktopClientStreamName = "desktop-client.proto";

// A send that failed: the encoder's or the media room's failure as text.
struct SendError {
  std::string message;
};
std::ostream& operator<<(std::ostream& out, const SendError& error);

using SendResult = base::Result<void, SendError>;

// The Unix time in microseconds for the next id of the session: the system time, but always
// beyond the last one taken, so ids strictly increase. A time before 1970 ends the process
// ("Clock may have gone backwards").
std::int64_t next_message_time_us(Session& session);

// Room name, own identity and the time of next_message_time_us joined by "_".
std::string next_message_id(Session& session);

// Encodes the envelope and sends it as one byte stream to `destination`.
boost::asio::awaitable<SendResult> send_from_desktop_client_msg(
    Session& session, const protocol::FromDesktopClientMsg& message, std::string destination);

// Gives the envelope a new id and sends it; returns the envelope with its id.
boost::asio::awaitable<base::Result<protocol::FromDesktopClientMsg, SendError>> send_message(
    Session& session, protocol::FromDesktopClientMsg message, std::string destination);

// Sends to the consultant and queues the message for its answer; returns its id.
boost::asio::awaitable<base::Result<std::string, SendError>> send_and_track(
    Session& session, protocol::FromDesktopClientMsg message, bool resend);

// Queues a sent envelope with a deadline PENDING_ANSWER_TIMEOUT from now; the oldest entry makes
// room when the queue is full.
void push_pending_message(Session& session, protocol::FromDesktopClientMsg message, bool resend);

enum class AnswerKind { OkMsg, ErrorMsg };

// Takes the first entry with the id out of the queue.
std::optional<PendingMessage> remove_pending_message(std::deque<PendingMessage>& queue,
                                                     AnswerKind kind, std::string_view id);

// Reports the entries whose deadline has passed, oldest first, up to the first that is not due;
// resends those that keep their envelope.
boost::asio::awaitable<void> sweep_pending_messages(Session& session);

// The answers. Each logs its own outcome.
boost::asio::awaitable<void> send_ok_msg(Session& session, std::string answered_id,
                                         std::string destination);
boost::asio::awaitable<void> send_error_msg(Session& session, std::string answered_id,
                                            std::string destination, std::string text);
// send_error_msg while the status has a session; otherwise only an error line.
boost::asio::awaitable<void> reply_error(SessionStatus& status, std::string answered_id,
                                         std::string destination, std::string text);

}  // namespace kestrano::client
