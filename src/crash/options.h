// The crash reporter's configuration: the build's endpoint, the release, and what the environment
// variables SENTRY_ENVIRONMENT, HTTP_PROXY, http_proxy, HTTPS_PROXY, https_proxy and SSL_VERIFY
// select. SENTRY_DSN and SENTRY_RELEASE are never read: both settings are always given.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "crash/dsn.h"

namespace kestrano::crash {

// Reads one environment variable; absent when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// The endpoint this program was built with (the CMake setting KESTRANO_CRASH_DSN).
std::string_view configured_dsn();

// "kestrano-client" + "@" + the program's version, formatted on first use into a process-wide
// slot; every later call returns the same string.
const std::string& init_release_name();

// The name and version this reporter gives itself in envelopes and the auth header.
std::string_view client_name();

struct ClientOptions {
  Dsn dsn;
  std::string release;
  std::string environment = "production";
  double sample_rate = 1.0;         // share of error events sent
  double traces_sample_rate = 0.2;  // share of transactions (the program starts none itself)
  std::optional<std::string> http_proxy;
  std::optional<std::string> https_proxy;
  // Off only for SSL_VERIFY exactly "false".
  bool verify_certificates = true;
  bool debug = false;
  bool default_integrations = true;
  bool auto_session_tracking = false;
  std::size_t max_breadcrumbs = 100;
  std::chrono::milliseconds shutdown_timeout{2000};

  // The proxy for the endpoint's scheme.
  const std::optional<std::string>& proxy_for_endpoint() const {
    return dsn.scheme == "https" ? https_proxy : http_proxy;
  }
};

// The options for `dsn_text` and the environment; fails with "invalid value for DSN".
base::Result<ClientOptions, std::string> make_client_options(std::string_view dsn_text,
                                                             const EnvLookup& env = process_env);

}  // namespace kestrano::crash
