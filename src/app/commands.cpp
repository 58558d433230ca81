/*
 * Implements the page commands that the shell dispatches. get_log_file builds a path from the
 * application's log directory. join_session parses a start link before taking any lock, then holds
 * the AppState lock only to queue a ParsedUrl on the session client's channel. add_page_commands
 * registers both beside get_client_state and turns each string result into a JSON reply or the
 * command's error through as_command_result. The join_session handler reads the "uri" argument and
 * the "state" managed value first and answers with the shell's own error when either is missing,
 * so no parsing happens then.
 */
#include "app/commands.h"

#include "app/client_state.h"
#include "app/deep_link.h"
#include "app/logging.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "startlink/start_link.h"

namespace kestrano::app {

namespace {

constexpr std::string_view kTarget = base::targets::kLib;

// An ok string becomes a JSON string reply and an error string becomes the command's error, so
// both commands answer in the same shape.
shell::CommandResult as_command_result(base::Result<std::string, std::string> result) {
  if (!result)
    return base::unexpected(std::move(result).error());
  return shell::Json(std::move(*result));
}

}  // namespace

base::Result<std::string, std::string> get_log_file(const shell::AppHandle& app) {
  auto dir = app.app_log_dir();
  if (!dir) {
    base::log_error(kTarget, "Could not retrieve log dir: ", dir.error());
    return base::unexpected(std::string("Could not retrieve log dir"));
  }
  // Parts that are no valid UTF-8 become U+FFFD when the reply is serialised.
  return (*dir / std::string(kLogFileName)).string();
}

boost::asio::awaitable<base::Result<std::string, std::string>> join_session(
    std::string uri, shell::AppHandle app, client::SharedAppState& state) {
  // Only the masked form is ever logged or put into an error; the raw uri is used solely for
  // parsing.
  const std::string masked = startlink::masked_link_text(uri);
  base::log_info(kTarget, "Received command join_session('", masked, "')");
  // Parsing comes before the lock, so a bad link fails without waiting for AppState.
  auto link = startlink::parse_server_url(uri);
  if (!link) {
    std::string message = "Could not parse uri '" + masked + "': " + link.error();
    base::log_error(kTarget, message);
    co_return base::unexpected(std::move(message));
  }
  auto guard = co_await state.lock();
  client::ParsedUrl message{std::move(app), std::move(*link)};
  // The text form is taken before the message is moved into send_to_client, because afterwards it
  // exists only inside a failed result.
  const std::string text = parsed_url_text(message);
  auto sent = send_to_client(guard->to_client, std::move(message));
  if (sent)
    co_return "Triggered " + text;
  std::string error = "Could not send cmd to client thread";
  // The closed-channel note is appended only when the sender reports itself closed; otherwise the
  // error stays the plain sentence.
  if (guard->to_client.is_closed())
    error += " (Channel `to_client` is already closed)";
  base::log_error(kTarget, error, " ", text, ": ", kSendErrorText);
  co_return base::unexpected(std::move(error));
}

void add_page_commands(shell::Builder& builder) {
  builder.async_command("get_client_state", get_client_state);
  builder.command("get_log_file", [](const shell::Invocation& invocation) {
    return as_command_result(get_log_file(invocation.app()));
  });
  builder.async_command(
      "join_session",
      [](shell::Invocation invocation) -> boost::asio::awaitable<shell::CommandResult> {
        auto uri = invocation.arg<std::string>("uri");
        if (!uri)
          co_return base::unexpected(uri.error());
        auto state = invocation.state<client::SharedAppState>("state");
        if (!state)
          co_return base::unexpected(state.error());
        // A named handle, not a temporary of the co_await expression (see exit.cpp).
        shell::AppHandle app = invocation.app();
        // state->get() hands the shared AppState on by reference, and join_session keeps using it
        // across its co_await on the lock.
        auto result = co_await join_session(std::move(*uri), std::move(app), state->get());
        co_return as_command_result(std::move(result));
      });
}

}  // namespace kestrano::app
