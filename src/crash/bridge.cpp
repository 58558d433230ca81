/*
 * Carries the pages' crash-report data into the native client. page_envelope checks its arguments,
 * parses the envelope text, adds the process scope to each event item, and hands the envelope to
 * the client. page_breadcrumb adds one breadcrumb to the main hub's scope, capped at the client's
 * breadcrumb limit. Argument errors are reported even when no client exists; without a client,
 * both calls succeed and do nothing.
 */
#include "crash/bridge.h"

#include <chrono>

#include "crash/client.h"
#include "crash/envelope.h"
#include "crash/scope.h"

namespace kestrano::crash {

using nlohmann::json;

base::Result<void, std::string> page_envelope(const json& args) {
  if (!args.is_object() || !args.contains("envelope") || !args["envelope"].is_string())
    return base::unexpected(std::string("expected the argument \"envelope\" with a text"));
  auto envelope = parse_envelope(args["envelope"].get_ref<const std::string&>());
  if (!envelope)
    return base::unexpected(std::move(envelope).error());
  // A missing client means crash reporting is off; this check comes after parsing, so a malformed
  // envelope is still reported as an error.
  auto client = Hub::main().client();
  if (!client)
    return {};
  const auto scope = Hub::main().scope();
  // Only items whose header type is "event" get the scope; attachments and other items are passed
  // on unchanged.
  for (auto& item : envelope->items) {
    if (item.header.value("type", "") != "event")
      continue;
    // Parsing without exceptions yields a discarded value on bad JSON, which is not an object;
    // that fails the whole command, and nothing is sent.
    json event = json::parse(item.payload, nullptr, false);
    if (!event.is_object())
      return base::unexpected(std::string("envelope event is not a JSON object"));
    apply_scope(event, *scope, client->options());
    // Invalid UTF-8 in the event becomes replacement characters instead of throwing.
    item.payload = event.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // The result of send_envelope is not checked, so an envelope that the transport drops still
  // counts as success.
  client->send_envelope(*envelope);
  return {};
}

base::Result<void, std::string> page_breadcrumb(const json& args) {
  if (!args.is_object() || !args.contains("breadcrumb") || !args["breadcrumb"].is_object())
    return base::unexpected(std::string("expected the argument \"breadcrumb\" with an object"));
  json breadcrumb = args["breadcrumb"];
  if (!breadcrumb.contains("timestamp")) {
    using namespace std::chrono;
    // Seconds since the Unix epoch as a double, with a fractional part below one second.
    breadcrumb["timestamp"] = duration<double>(system_clock::now().time_since_epoch()).count();
  }
  Hub& hub = Hub::main();
  const auto client = hub.client();
  if (!client)
    return {};
  // The limit is read from the client's options before the scope is configured, and add_breadcrumb
  // receives it with each breadcrumb.
  const std::size_t max = client->options().max_breadcrumbs;
  hub.configure_scope([&](Scope& scope) { scope.add_breadcrumb(breadcrumb, max); });
  return {};
}

}  // namespace kestrano::crash
