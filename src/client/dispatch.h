// What the client does with one decoded envelope from a participant of the media room: approval
// and rejection by the consultant, the consultant's requests (share modes, drawing tools, viewer
// pointer, share-list wishes, leaving) and the answers to them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "client/session.h"
#include "protocol/communication.h"
#include "protocol/session_message.h"

namespace kestrano::client {

// The sender is the consultant of the joining or active session.
bool is_known_consultant(const SessionStatus& status, const std::string& sender);

// Handles one envelope with AppState locked; may replace the status (approval, rejection) and
// cancel the token (the consultant's LeaveMsg).
boost::asio::awaitable<void> dispatch_message(SessionStatus& status,
                                              const async::CancellationToken& cancellation_token,
                                              std::string sender,
                                              protocol::FromDesktopClientMsg message);

boost::asio::awaitable<void> on_ok_msg(SessionStatus& status, const protocol::OkMsg& ok,
                                       const std::string& sender);
boost::asio::awaitable<void> on_error_msg(SessionStatus& status, const protocol::ErrorMsg& error,
                                          const std::string& sender);

// A request that the room dropped, unread, because too many of its sender's packets were waiting
// (media/event_budget.h): what the room keeps of it (RoomOptions::dropped_data_note) is the id of
// its envelope, when the envelope decodes and is not itself an answer (OkMsg, ErrorMsg, which
// are never answered); and the consultant's is answered at once with this text, so that no
// request of the consultant goes unanswered. Others get nothing for what was dropped.
inline constexpr std::string_view kDroppedRequestAnswer = "Client busy, request dropped";
std::optional<std::string> id_to_answer_when_dropped(std::span<const std::uint8_t> payload);
// Answers the dropped request `id` of `sender` (AppState locked) when the sender is the known
// consultant.
boost::asio::awaitable<void> answer_dropped_request(SessionStatus& status,
                                                    const std::string& sender, std::string id);

// "ErrorMsg(id:<id>, code: <code>, text: '<text>')" with the parts present.
std::string describe_error_msg(const protocol::ErrorMsg& error);

}  // namespace kestrano::client
