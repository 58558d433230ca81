// A crash-reporting client: the options, the transport, and the rules by which events are sent.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crash/envelope.h"
#include "crash/options.h"
#include "crash/transport.h"

namespace kestrano::crash {

class Client {
 public:
  explicit Client(ClientOptions options);

  const ClientOptions& options() const { return options_; }
  bool is_enabled() const { return enabled_.load(); }

  // Sends the event unless the sample rate leaves it out; the event's id, or nothing when it was
  // left out or dropped.
  std::optional<std::string> capture_event(const nlohmann::json& event);
  // Sends an envelope as it is; false when it was dropped.
  bool send_envelope(const Envelope& envelope);

  // Waits until what was sent so far is delivered or given up, at most `timeout`.
  bool flush(std::chrono::milliseconds timeout) { return transport_.flush(timeout); }
  std::size_t delivered() const { return transport_.delivered(); }

  // Sends nothing more; waits for what is on its way up to the shutdown time-out.
  void close();

 private:
  ClientOptions options_;
  std::atomic<bool> enabled_{true};
  Transport transport_;
};

}  // namespace kestrano::crash
