// Start links: the URI with which the browser launches the client for one session. A link of the
// current form ("zvk-kestrano://<host>/?session=<nine digits>&otp=<password>") leads to the REST
// API; a link of the deprecated path form (".../srv/session/<session>/otp/<password>" under any
// scheme) leads to a legacy session server over "wss". Both must name an allowed host.
//
// The one-time password is a secret: every text made here that may hold a link (log lines, error
// texts, debug forms) carries the link's masked text, in which it never appears.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/log_targets.h"
#include "base/result.h"
#include "url/url.h"

namespace kestrano::startlink {

inline constexpr std::string_view kArgumentParserTarget = base::targets::kArgumentParser;
inline constexpr std::string_view kDeprecatedArgumentParserTarget =
    base::targets::kArgumentParserDeprecated;
inline constexpr std::string_view kStartLinkScheme = "zvk-kestrano";
inline constexpr std::string_view kLegacyStartLinkScheme = "davodiveze";
// What the masked text shows in place of a one-time password.
inline constexpr std::string_view kMask = "***";

// A link of the current form.
struct ApiServerAndOtp {
  // "https://" + the link's host + "/api/"; the REST paths are resolved against it.
  url::Url server;
  // Exactly nine ASCII digits (leading zeros kept).
  std::string session;
  // At least 6 bytes after decoding, no control characters. Never logged.
  std::string otp;
};

// A link of the deprecated path form.
struct SessionServerUrl {
  // The link with its query removed and its scheme replaced by "wss".
  url::Url url;
  // The path segment after "session", as written in the link.
  std::string session;
};

class StartLink {
 public:
  enum class Kind { ValidUrl, DeprecatedUrl };

  static StartLink valid_url(ApiServerAndOtp link) { return StartLink(std::move(link)); }
  static StartLink deprecated_url(SessionServerUrl link) { return StartLink(std::move(link)); }

  Kind kind() const { return value_.index() == 0 ? Kind::ValidUrl : Kind::DeprecatedUrl; }
  // The payload of a ValidUrl or DeprecatedUrl link; asking for the other ends the process.
  const ApiServerAndOtp& api_server_and_otp() const;
  const SessionServerUrl& session_server_url() const;
  // The session of either form.
  const std::string& session() const;

  // "ValidUrl(ApiServerAndOtp { server: Url { ... }, session: \"...\", otp: *** })" or
  // "DeprecatedUrl(SessionServerUrl { url: Url { ... }, session: \"...\" })" with the otp path
  // segment masked; `pretty` puts one field on each line.
  std::string debug_form(bool pretty = false) const;

 private:
  explicit StartLink(ApiServerAndOtp link) : value_(std::move(link)) {}
  explicit StartLink(SessionServerUrl link) : value_(std::move(link)) {}
  std::variant<ApiServerAndOtp, SessionServerUrl> value_;
};

// Whether the host equals an entry of the allowed list (case-sensitive, no suffix match).
bool is_allowed_host(std::string_view host);

// The text with every secret of a URL replaced by "***": the value of every query pair whose key
// decodes to "otp" (a one-time password) or "access_token" (a media room's token) in any letter
// case (from behind its '=' up to the next '&', '#' or the end), the value of every such pair of
// the fragment whose key is "access_token", the path segment after any segment that decodes to
// "otp", and the password of the user-info ("scheme://user:password@host"). Works on any text,
// also text that is no URL; everything else is kept. The one masking rule of URLs.
std::string masked_link_text(std::string_view text);

// A URL from outside as a log line shows it: masked as above, then escaped and cut as every outside
// text in a log line is (base::escape_controls).
std::string url_for_log(std::string_view text);

// Tries the current form, then the deprecated form; the error is the deprecated form's.
base::Result<StartLink, std::string> parse_start_link(url::Url url);

// Parses the text as a URL ("Invalid uri ..." when it is none), then calls parse_start_link.
base::Result<StartLink, std::string> parse_server_url(std::string_view text);

}  // namespace kestrano::startlink
