// The client state as the pages see it: DesktopClientState, its compact JSON form, the mapping from
// the session client's status, and the page command `get_client_state`.
//
// Beside the status the shell keeps what the setup step found wrong with the start link the
// process was started with: while the status is still NoStartLinkGiven, the pages are shown
// InvalidStartLink with the masked link and the parser's reason instead of being told that the
// program only starts from the browser.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "client/session.h"
#include "shell/app.h"

namespace kestrano::app {

namespace shown {
struct NoStartLinkGiven {};
struct InvalidStartLink {
  std::string url;  // masked
  std::string error;
};
struct ExpiredStartLink {
  std::string url;
  std::string request_id;
};
struct FailureHttpSend {
  std::string url;
  std::string message;
};
struct FailureApiCall {
  std::string url;
  std::string message;
  std::string request_id;
};
struct FailureMediaServerConnect {
  std::string url;
};
struct FailureMediaServerJoin {
  std::string message;
  std::string participant_id;
};
struct FatalInternalError {
  std::string message;
};
struct JoiningSession {
  std::string session;
  std::optional<std::string> participant_id;
};
struct ActiveSession {
  std::string session;
  std::string participant_id;
};
struct Ended {};
}  // namespace shown

using DesktopClientState =
    std::variant<shown::NoStartLinkGiven, shown::InvalidStartLink, shown::ExpiredStartLink,
                 shown::FailureHttpSend, shown::FailureApiCall, shown::FailureMediaServerConnect,
                 shown::FailureMediaServerJoin, shown::FatalInternalError, shown::JoiningSession,
                 shown::ActiveSession, shown::Ended>;

// {"state":"<variant>"} or {"state":"<variant>","data":...}, compact, the data's keys in their
// field order.
std::string to_json_text(const DesktopClientState& state);

DesktopClientState to_desktop_client_state(const client::SessionStatus& status);

// The start link that came with the process and did not parse; managed by the shell once the setup
// step has found it, never changed afterwards.
struct InvalidInitialStartLink {
  std::string url;  // masked
  std::string error;
};

// What the pages are shown: the mapped status, or InvalidStartLink for a start link that did not
// parse while the status is still NoStartLinkGiven.
DesktopClientState shown_state(const client::SessionStatus& status,
                               const InvalidInitialStartLink* invalid_start_link);

// The page command: locks AppState, maps its status, unlocks, and answers with the JSON form.
boost::asio::awaitable<shell::CommandResult> get_client_state(shell::Invocation invocation);

}  // namespace kestrano::app
