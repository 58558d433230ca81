/*
 * Sends crash reports only while enabled, drops events by the sample rate, and hands serialised
 * envelopes to the transport; close turns sending off, then flushes.
 */
#include "crash/client.h"

#include <random>

namespace kestrano::crash {

// transport_ is built from options_, which relies on options_ being declared before it.
Client::Client(ClientOptions options) : options_(std::move(options)), transport_(options_) {}

std::optional<std::string> Client::capture_event(const nlohmann::json& event) {
  if (!is_enabled())
    return std::nullopt;
  if (options_.sample_rate < 1.0) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    // A negative rate is clamped to 0, so every event is dropped; at 1.0 or more, this sampling
    // step is skipped.
    if (!std::bernoulli_distribution(std::max(0.0, options_.sample_rate))(random))
      return std::nullopt;
  }
  if (!send_envelope(event_envelope(event, options_.dsn)))
    return std::nullopt;
  // The id is read from the event's own "event_id" field, or is empty when the field is absent.
  return event.value("event_id", std::string());
}

bool Client::send_envelope(const Envelope& envelope) {
  if (!is_enabled())
    return false;
  return transport_.send(envelope.serialize());
}

void Client::close() {
  // The flag is cleared before flushing, so no new envelope joins the flush.
  enabled_.store(false);
  transport_.flush(options_.shutdown_timeout);
}

}  // namespace kestrano::crash
