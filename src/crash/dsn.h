// The crash-report endpoint: a DSN of the Sentry service,
// "{scheme}://{public_key}[:{secret_key}]@{host}[:{port}]{path}/{project_id}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace kestrano::crash {

// The one error text for every DSN that does not parse.
inline constexpr std::string_view kInvalidDsn = "invalid value for DSN";

struct Dsn {
  std::string text;    // as configured, sent in the envelope header
  std::string scheme;  // "https" or "http"
  std::string public_key;
  std::optional<std::string> secret_key;
  std::string host;
  std::optional<std::uint16_t> port;  // absent for the scheme's default
  std::string path;  // the prefix before the project id, "" or "/..." without a trailing "/"
  std::string project_id;

  // Where envelopes go: "{scheme}://{host}[:{port}]{path}/api/{project_id}/envelope/".
  url::Url envelope_url() const;
  // The value of the X-Sentry-Auth header.
  std::string auth_header(std::string_view client_name) const;
  std::uint16_t port_or_default() const;
};

// Fails with kInvalidDsn.
base::Result<Dsn, std::string> parse_dsn(std::string_view text);

}  // namespace kestrano::crash
