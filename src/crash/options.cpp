/*
 * Builds the crash reporter's options from a DSN text and an environment lookup. The release and
 * client names come from the build's version. A DSN that fails to parse returns its error before
 * the environment is read at all.
 */
#include "crash/options.h"

#include <cstdlib>

#ifndef KESTRANO_VERSION
#error "KESTRANO_VERSION is set by the build"
#endif

namespace kestrano::crash {

std::optional<std::string> process_env(const char* name) {
  if (const char* value = std::getenv(name))
    return std::string(value);
  return std::nullopt;
}

const std::string& init_release_name() {
  // A function-local static, built once even under concurrent first calls, so the returned
  // reference stays valid for the whole process.
  static const std::string release = std::string("kestrano-client") + "@" + KESTRANO_VERSION;
  return release;
}

std::string_view client_name() {
  return "kestrano.crash/" KESTRANO_VERSION;
}

base::Result<ClientOptions, std::string> make_client_options(std::string_view dsn_text,
                                                             const EnvLookup& env) {
  auto dsn = parse_dsn(dsn_text);
  if (!dsn)
    return base::unexpected(std::move(dsn).error());
  ClientOptions options;
  options.dsn = std::move(dsn).value();
  options.release = init_release_name();
  if (auto environment = env("SENTRY_ENVIRONMENT"))
    options.environment = std::move(*environment);
  auto first_of = [&](const char* upper, const char* lower) {
    auto value = env(upper);
    // The upper-case name wins whenever it is set, even to an empty value.
    return value ? value : env(lower);
  };
  options.http_proxy = first_of("HTTP_PROXY", "http_proxy");
  options.https_proxy = first_of("HTTPS_PROXY", "https_proxy");
  // Only http_proxy set means both schemes use it.
  if (!options.https_proxy)
    options.https_proxy = options.http_proxy;
  // Unset, "FALSE" or "0" all keep verification on.
  options.verify_certificates = env("SSL_VERIFY") != std::optional<std::string>("false");
  return options;
}

}  // namespace kestrano::crash
