/*
 * Runs HTTPS deliveries as coroutines on one io_context that a thread owned by the transport
 * serves. send counts an envelope as pending under the mutex before spawning it, and each
 * delivery's finished call lowers the count and wakes flush at zero. The destructor flushes, then
 * stops the context and joins the worker before the state goes.
 */
#include "crash/transport.h"

#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "async/spawn.h"
#include "base/deadlock.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "net/https.h"

namespace kestrano::crash {

namespace asio = boost::asio;

struct Transport::State {
  asio::io_context io;
  // Keeps io.run from returning while no delivery is queued; released only in the destructor.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread worker;

  url::Url endpoint;
  net::Headers headers;
  std::optional<net::ProxyConfig> proxy;
  std::shared_ptr<asio::ssl::context> tls;
  std::chrono::milliseconds shutdown_timeout;

  // Logged once, before the first delivery: the logger does not exist yet when the reporter is
  // set up at the very start of the process.
  std::vector<std::string> warnings;
  // Read and set only inside deliver, which runs on the single worker thread.
  bool warned = false;

  base::Mutex mutex;
  base::ConditionVariable idle;
  std::size_t pending = 0;
  std::size_t delivered = 0;

  explicit State(const ClientOptions& options)
      : endpoint(options.dsn.envelope_url()), shutdown_timeout(options.shutdown_timeout) {
    headers = {{"X-Sentry-Auth", options.dsn.auth_header(client_name())},
               {"Content-Type", "application/x-sentry-envelope"},
               {"User-Agent", std::string(client_name())}};
    // A proxy setting that does not parse leaves proxy unset and adds a warning instead of failing
    // set-up.
    if (const auto& proxy_text = options.proxy_for_endpoint()) {
      auto parsed = net::parse_proxy_url(*proxy_text);
      if (parsed)
        proxy = std::move(parsed).value();
      else
        warnings.push_back("Crash reports ignore the proxy setting: " + parsed.error());
    }
    if (!options.verify_certificates)
      warnings.push_back("The certificate check of crash reports is off (SSL_VERIFY is \"false\")");
    auto context = net::make_tls_context({.verify_certificates = options.verify_certificates});
    // Without a TLS context, deliver skips the request and counts the envelope as finished but not
    // accepted.
    if (context)
      tls = std::move(context).value();
    else
      warnings.push_back("Crash reports cannot be sent: " + context.error().message);
  }

  void finished(bool accepted) {
    std::lock_guard lock(mutex);
    --pending;
    delivered += accepted;
    if (pending == 0)
      idle.notify_all();
  }
};

namespace {

// The transport outlives every delivery: its destructor stops the worker before the state goes.
asio::awaitable<void> deliver(Transport::State* state, std::string envelope) {
  if (!state->warned) {
    state->warned = true;
    for (const auto& warning : state->warnings)
      base::log_warn(base::targets::kCrash, warning);
  }
  bool accepted = false;
  if (state->tls) {
    net::Request request;
    request.method = boost::beast::http::verb::post;
    request.url = state->endpoint;
    request.headers = state->headers;
    request.body = std::move(envelope);
    net::RequestOptions options;
    options.timeout = Transport::kRequestTimeout;
    options.body_limit = 64 * 1024;
    options.proxy = state->proxy;
    options.tls = state->tls;
    auto response = co_await net::https_request(state->io.get_executor(), std::move(request),
                                                std::move(options));
    if (!response) {
      base::log_debug(base::targets::kCrash, "Crash report not sent: ", response.error().message);
    } else if (response->status / 100 != 2) {
      base::log_debug(base::targets::kCrash, "Crash report refused with status ", response->status);
    } else {
      accepted = true;
    }
  }
  // Reached after a failure, a refusal or an acceptance alike, so each finished delivery lowers
  // pending.
  state->finished(accepted);
}

}  // namespace

Transport::Transport(const ClientOptions& options) : state_(std::make_unique<State>(options)) {
  state_->work.emplace(state_->io.get_executor());
  // The worker gets the raw state pointer; the destructor joins it before the unique_ptr frees the
  // state.
  state_->worker = std::thread([state = state_.get()] { state->io.run(); });
}

Transport::~Transport() {
  flush(state_->shutdown_timeout);
  state_->work.reset();
  // Abandons deliveries still running after the flush time-out, so the join below does not wait on
  // them.
  state_->io.stop();
  state_->worker.join();
}

bool Transport::send(std::string envelope) {
  {
    std::lock_guard lock(state_->mutex);
    // With 30 envelopes pending the new one is dropped at once rather than queued, so send never
    // waits.
    if (state_->pending >= kQueueLimit)
      return false;
    ++state_->pending;
  }
  async::spawn_detached(state_->io, deliver(state_.get(), std::move(envelope)));
  return true;
}

bool Transport::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Returns the predicate's value, so the result is true exactly when nothing is pending, even
  // when the wait ran out.
  return state_->idle.wait_for(lock, timeout, [&] { return state_->pending == 0; });
}

std::size_t Transport::delivered() const {
  std::lock_guard lock(state_->mutex);
  return state_->delivered;
}

}  // namespace kestrano::crash
