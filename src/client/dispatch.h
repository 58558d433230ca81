// What the client does with one decoded envelope from a participant of the media room: approval
// and rejection by the consultant, the consultant's requests (share modes, drawing tools, viewer
// pointer, share-list wishes, leaving) and the answers to them.
#pragma once

#include <string>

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

// "ErrorMsg(id:<id>, code: <code>, text: '<text>')" with the parts present.
std::string describe_error_msg(const protocol::ErrorMsg& error);

}  // namespace kestrano::client
