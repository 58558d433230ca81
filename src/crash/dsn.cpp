/*
 * Splits a DSN into its parts, checking that the scheme is http or https, that a public key and
 * host are present, that there is no query or fragment, and that a project id ends the path. The
 * parts are later used to build the envelope endpoint and the auth header.
 */
#include "crash/dsn.h"

namespace kestrano::crash {

base::Result<Dsn, std::string> parse_dsn(std::string_view text) {
  auto invalid = [] { return base::unexpected(std::string(kInvalidDsn)); };
  auto parsed = url::Url::parse(text);
  if (!parsed)
    return invalid();
  const url::Url& url = *parsed;
  if (url.scheme() != "https" && url.scheme() != "http")
    return invalid();
  // The URL's user name is the public key, so a DSN without one is rejected, as is a missing or
  // empty host.
  if (url.username().empty() || !url.host() || url.host()->kind() == url::Host::Kind::Empty)
    return invalid();
  if (url.query() || url.fragment())
    return invalid();
  const auto& segments = url.path_segments();
  // The last path segment is the project id; a trailing slash leaves it empty and is rejected.
  if (segments.empty() || segments.back().empty())
    return invalid();
  Dsn dsn;
  dsn.text = std::string(text);
  dsn.scheme = url.scheme();
  dsn.public_key = url::percent_decode(url.username());
  if (!url.password().empty())
    dsn.secret_key = url::percent_decode(url.password());
  dsn.host = *url.host_str();
  dsn.port = url.port();
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i].empty())
      return invalid();
    dsn.path += '/';
    dsn.path += segments[i];
  }
  dsn.project_id = segments.back();
  return dsn;
}

std::uint16_t Dsn::port_or_default() const {
  // Without an explicit port, https uses 443 and http uses 80.
  return port ? *port : (scheme == "https" ? 443 : 80);
}

url::Url Dsn::envelope_url() const {
  std::string text = scheme + "://" + host;
  if (port)
    text += ":" + std::to_string(*port);
  text += path + "/api/" + project_id + "/envelope/";
  // Built from the parts of a URL that parsed, so it parses.
  return url::Url::parse(text).value();
}

std::string Dsn::auth_header(std::string_view client_name) const {
  std::string header = "Sentry sentry_version=7, sentry_key=" + public_key;
  // sentry_secret is added only when the DSN carried a password.
  if (secret_key)
    header += ", sentry_secret=" + *secret_key;
  header += ", sentry_client=";
  header += client_name;
  return header;
}

}  // namespace kestrano::crash
