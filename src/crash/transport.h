// Delivers envelopes to the endpoint over HTTPS on a worker thread of its own: the system's trust
// store and host-name check unless SSL_VERIFY switched the check off, the configured proxy through
// CONNECT. A full queue drops new envelopes; nothing here ever blocks a caller for longer than it
// asks to wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "crash/options.h"

namespace kestrano::crash {

class Transport {
 public:
  static constexpr std::size_t kQueueLimit = 30;
  static constexpr std::chrono::seconds kRequestTimeout{30};

  explicit Transport(const ClientOptions& options);
  // Waits up to the shutdown time-out for the envelopes on their way, then abandons the rest.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Queues one serialised envelope; false when it was dropped because the queue is full.
  bool send(std::string envelope);

  // Waits until every envelope queued so far has been delivered or given up, at most `timeout`;
  // true when none is left.
  bool flush(std::chrono::milliseconds timeout);

  // Envelopes that the endpoint accepted (answered with a 2xx status).
  std::size_t delivered() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kestrano::crash
