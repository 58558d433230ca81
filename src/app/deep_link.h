// Start links for the session client: the text form of a ParsedUrl, sending one on `to_client`, and
// the handler of the deep-link event "deep-link://new-url".
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "client/session.h"
#include "shell/app.h"

namespace kestrano::app {

// The debug form of a failed send: the message itself is not shown.
inline constexpr std::string_view kSendErrorText = "SendError { .. }";

// "ParsedUrl(" + the link's debug form (one-time password masked) + ", {shell::AppHandle})".
std::string parsed_url_text(const client::ParsedUrl& message);

// Queues the message without waiting; gives it back when the session client's receiver is gone.
base::Result<void, client::ParsedUrl> send_to_client(const client::ToClientSender& sender,
                                                     client::ParsedUrl message);

// What the deep-link listener holds while it is registered.
struct OpenUrlListener {
  shell::AppHandle app;
  client::ToClientSender client_tx;
};

// One deep-link event: the payload must be a JSON array of URL texts (anything else is dropped
// silently). The first link is parsed and sent to the session client; an empty list, a link that
// does not parse or a closed channel opens the failure window instead.
void handle_open_url_event(const OpenUrlListener& listener, const shell::Event& event);

}  // namespace kestrano::app
