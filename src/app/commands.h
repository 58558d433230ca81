// The page commands of the program: `get_client_state` (app/client_state.h), `get_log_file` and
// `join_session`, registered under their exact names.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "client/session.h"
#include "shell/app.h"

namespace kestrano::app {

// Registers the three commands with the builder (any other name is the shell's unknown command).
void add_page_commands(shell::Builder& builder);

// The log file's full path: the application's log directory joined with "kestrano-client.log".
// Fails with "Could not retrieve log dir" (the detail only in the log).
base::Result<std::string, std::string> get_log_file(const shell::AppHandle& app);

// Parses the link (without the lock) and sends it to the session client through AppState's sender:
// "Triggered " + the message's text form, or the error text.
boost::asio::awaitable<base::Result<std::string, std::string>> join_session(
    std::string uri, shell::AppHandle app, client::SharedAppState& state);

}  // namespace kestrano::app
