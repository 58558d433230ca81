/*
 * Formats ParsedUrl messages, queues them for the session client and handles the deep-link open
 * event. handle_open_url_event reads the payload as a JSON array of URL strings and logs them
 * masked. It then parses the first one as a start link and sends it on the listener's channel. The
 * failure window opens when the list is empty, the link does not parse or the send fails. A
 * payload that is no array, or any element that is no string or no parseable URL, ends the handler
 * with neither a log line nor a window.
 */
#include "app/deep_link.h"

#include <vector>

#include "app/failure_window.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "startlink/start_link.h"
#include "url/url.h"

namespace kestrano::app {

namespace {
constexpr std::string_view kTarget = base::targets::kLib;
}

std::string parsed_url_text(const client::ParsedUrl& message) {
  return "ParsedUrl(" + message.link.debug_form() + ", {shell::AppHandle})";
}

base::Result<void, client::ParsedUrl> send_to_client(const client::ToClientSender& sender,
                                                     client::ParsedUrl message) {
  return sender.send(std::move(message));
}

void handle_open_url_event(const OpenUrlListener& listener, const shell::Event& event) {
  // With no callback and exceptions off, malformed JSON gives a discarded value instead of
  // throwing, and is_array rejects it.
  const shell::Json payload = shell::Json::parse(event.payload, nullptr, false);
  if (!payload.is_array())
    return;
  std::vector<url::Url> urls;
  for (const shell::Json& element : payload) {
    if (!element.is_string())
      return;
    auto parsed = url::Url::parse(element.get<std::string>());
    if (!parsed)
      return;
    urls.push_back(std::move(*parsed));
  }

  // The joined text is built only when Info is enabled for this target, so the masking work is
  // skipped otherwise; two URLs log as "Open from URL 'A', 'B'", each masked.
  if (base::log_enabled(base::Level::Info, kTarget)) {
    std::string joined;
    for (std::size_t i = 0; i < urls.size(); ++i) {
      if (i > 0)
        joined += "', '";
      joined += startlink::masked_link_text(urls[i].href());
    }
    base::log(base::Level::Info, kTarget, "Open from URL '" + joined + "'");
  }

  std::string error;
  if (urls.empty()) {
    error = "No URL given in open event";
  } else {
    // Only the first URL is parsed and sent; any later ones are logged and then ignored.
    auto link = startlink::parse_start_link(std::move(urls.front()));
    if (link) {
      auto sent =
          send_to_client(listener.client_tx, client::ParsedUrl{listener.app, std::move(*link)});
      if (sent)
        return;
      base::log_error(kTarget, "Could not send parsed url to client thread ", kSendErrorText);
      base::log_debug(kTarget, "Is client_tx closed? ",
                      listener.client_tx.is_closed() ? "true" : "false");
      show_failure_window(listener.app);
      return;
    }
    error = link.error();
  }
  base::log_error(kTarget, "Open event failed: ", error);
  show_failure_window(listener.app);
}

}  // namespace kestrano::app
