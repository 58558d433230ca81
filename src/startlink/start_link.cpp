#include "startlink/start_link.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/debug_text.h"
#include "base/fatal.h"
#include "base/log.h"
#include "startlink/allowed_hosts.h"

namespace kestrano::startlink {

namespace {

constexpr std::string_view kSchemeSwitchTarget = "wss";

// How the URL parser and the query reading would see a raw piece of text: tabs and newlines
// dropped, '+' a blank (query keys only), percent escapes decoded.
std::string decoded_piece(std::string_view raw, bool plus_is_blank) {
  std::string text;
  for (char c : raw) {
    if (c == '\t' || c == '\n' || c == '\r')
      continue;
    text += plus_is_blank && c == '+' ? ' ' : c;
  }
  return url::percent_decode(text);
}

bool decodes_to_otp(std::string_view raw, bool plus_is_blank) {
  return base::ascii_iequals(decoded_piece(raw, plus_is_blank), "otp");
}

// A query key whose value is a secret: the one-time password, or the media room's access token
// (the name under which a LiveKit URL carries it).
bool decodes_to_secret_key(std::string_view raw) {
  const std::string key = decoded_piece(raw, true);
  return base::ascii_iequals(key, "otp") || base::ascii_iequals(key, "access_token");
}

// A key of the fragment whose value is a secret: the access token, which a URL may carry there
// instead of in its query.
bool decodes_to_fragment_secret_key(std::string_view raw) {
  return base::ascii_iequals(decoded_piece(raw, true), "access_token");
}

// The values of the "key=value" pairs between '&' in [begin, end) whose key the predicate names.
template <class IsSecret>
void mask_pair_values(std::string_view text, std::size_t begin, std::size_t end,
                      IsSecret is_secret, std::vector<std::pair<std::size_t, std::size_t>>& masks) {
  while (begin <= end) {
    std::size_t pair_end = text.find('&', begin);
    if (pair_end == std::string_view::npos || pair_end > end)
      pair_end = end;
    const std::size_t eq = text.find('=', begin);
    if (eq != std::string_view::npos && eq < pair_end && is_secret(text.substr(begin, eq - begin)))
      masks.emplace_back(eq + 1, pair_end);
    begin = pair_end + 1;
  }
}

bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// The password of the user-info, "scheme://user:password@host", as the URL parser finds it: after
// a scheme, and for a special scheme any slashes or backslashes, else "//", the authority runs to
// the next '/', '?' or '#' (or, for a special scheme, '\\'; both ends are tried, as with the path),
// and its user-info up to the last '@' in it; the password follows the user-info's first ':'.
void mask_password(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>& masks) {
  std::size_t at = 0;
  while (at < text.size() && static_cast<unsigned char>(text[at]) <= 0x20)
    ++at;  // the parser drops leading controls and blanks
  std::string scheme;
  for (; at < text.size() && text[at] != ':'; ++at) {
    const char c = text[at];
    if (is_tab_or_newline(c))
      continue;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(other && !scheme.empty()))
      return;
    scheme += c;
  }
  if (at >= text.size() || scheme.empty())
    return;
  const std::string lower = base::ascii_lowercase(scheme);
  const bool special = lower == "http" || lower == "https" || lower == "ws" || lower == "wss" ||
                       lower == "ftp" || lower == "file";
  std::size_t start = at + 1;
  std::size_t slashes = 0;
  for (; start < text.size(); ++start) {
    const char c = text[start];
    if (is_tab_or_newline(c))
      continue;
    if (c != '/' && !(special && c == '\\'))
      break;
    ++slashes;
  }
  if (!special && slashes < 2)
    return;
  for (bool backslash_ends : {true, false}) {
    if (backslash_ends && !special)
      continue;
    std::size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
           !(backslash_ends && text[end] == '\\'))
      ++end;
    const std::size_t user_info_end = text.substr(start, end - start).rfind('@');
    if (user_info_end == std::string_view::npos)
      continue;
    const std::size_t colon = text.substr(start, user_info_end).find(':');
    if (colon != std::string_view::npos && colon + 1 < user_info_end)
      masks.emplace_back(start + colon + 1, start + user_info_end);
  }
}

// A decoded query key that names a one-time password in any letter case.
bool is_otp_key(std::string_view key) {
  return base::ascii_iequals(key, "otp");
}

bool is_dot_segment(std::string_view decoded) {
  return decoded == ".";
}
bool is_double_dot_segment(std::string_view decoded) {
  return decoded == "..";
}

// Whether the decoded text holds a control character (C0, DEL or C1).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F)
      return true;
    // U+0080..U+009F is C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F)
        return true;
    }
  }
  return false;
}

bool is_nine_digits(std::string_view text) {
  return text.size() == 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string host_text(const url::Url& url) {
  return url.host_str().value_or("");
}

}  // namespace

bool is_allowed_host(std::string_view host) {
  return std::find(kAllowedHosts.begin(), kAllowedHosts.end(), host) != kAllowedHosts.end();
}

std::string masked_link_text(std::string_view text) {
  std::size_t question = text.find('?');
  std::size_t hash = text.find('#');
  if (question != std::string_view::npos && hash != std::string_view::npos && hash < question) {
    question = std::string_view::npos;
  }
  std::size_t path_end = std::min({question, hash, text.size()});

  // Ranges [begin, end) to replace by the mask.
  std::vector<std::pair<std::size_t, std::size_t>> masks;

  // The part before the query, split into segments as a special URL splits it (at '/' and '\')
  // and as any other URL does (at '/' only).
  struct Segment {
    std::size_t begin, end;
  };
  for (bool backslash_separates : {true, false}) {
    std::vector<Segment> segments;
    for (std::size_t begin = 0;;) {
      std::size_t end = begin;
      while (end < path_end && text[end] != '/' && !(backslash_separates && text[end] == '\\')) {
        ++end;
      }
      segments.push_back({begin, end});
      if (end >= path_end)
        break;
      begin = end + 1;
    }
    auto segment_text = [&](std::size_t i) {
      return text.substr(segments[i].begin, segments[i].end - segments[i].begin);
    };
    // The masked value runs to the next '/', so that nothing of a segment of a non-special URL
    // (where '\' separates nothing) stays visible.
    auto mask_segment = [&](std::size_t i) {
      std::size_t end = segments[i].begin;
      while (end < path_end && text[end] != '/')
        ++end;
      masks.emplace_back(segments[i].begin, end);
    };
    // The segment that follows an otp segment as written ...
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
      if (decodes_to_otp(segment_text(i), false))
        mask_segment(i + 1);
    }
    // ... and as it follows once the URL parser has removed "." and ".." segments.
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      std::string decoded = decoded_piece(segment_text(i), false);
      if (is_double_dot_segment(decoded)) {
        if (!kept.empty())
          kept.pop_back();
      } else if (!is_dot_segment(decoded)) {
        kept.push_back(i);
      }
    }
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
      if (decodes_to_otp(segment_text(kept[k]), false))
        mask_segment(kept[k + 1]);
    }
  }

  // The query: pairs split at '&', keys decoded as the query reading decodes them.
  if (question != std::string_view::npos) {
    std::size_t query_end = text.find('#', question);
    if (query_end == std::string_view::npos)
      query_end = text.size();
    mask_pair_values(text, question + 1, query_end, decodes_to_secret_key, masks);
  }
  // The fragment, read the same way: only an access token is a secret there (a link's one-time
  // password is read from its query alone).
  if (hash != std::string_view::npos)
    mask_pair_values(text, hash + 1, text.size(), decodes_to_fragment_secret_key, masks);
  mask_password(text, masks);

  std::sort(masks.begin(), masks.end());
  std::string out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < masks.size();) {
    std::size_t begin = masks[i].first;
    std::size_t end = masks[i].second;
    // Overlapping ranges (and repeats of an empty one) become one.
    for (++i; i < masks.size() && masks[i].first <= end; ++i)
      end = std::max(end, masks[i].second);
    if (begin < at)
      begin = at;
    out.append(text.substr(at, begin - at));
    out += kMask;
    at = std::max(at, end);
  }
  out.append(text.substr(at));
  return out;
}

std::string url_for_log(std::string_view text) {
  return base::escape_controls(masked_link_text(text));
}

// ---- StartLink ----

const ApiServerAndOtp& StartLink::api_server_and_otp() const {
  if (kind() != Kind::ValidUrl)
    base::fatal("Bug: start link is not of the current form");
  return std::get<ApiServerAndOtp>(value_);
}

const SessionServerUrl& StartLink::session_server_url() const {
  if (kind() != Kind::DeprecatedUrl)
    base::fatal("Bug: start link is not of the deprecated form");
  return std::get<SessionServerUrl>(value_);
}

const std::string& StartLink::session() const {
  return kind() == Kind::ValidUrl ? std::get<ApiServerAndOtp>(value_).session
                                  : std::get<SessionServerUrl>(value_).session;
}

std::string StartLink::debug_form(bool pretty) const {
  base::DebugWriter writer(pretty);
  base::DebugWriter record = writer.nested();
  base::DebugWriter fields = record.nested();
  if (kind() == Kind::ValidUrl) {
    const auto& link = std::get<ApiServerAndOtp>(value_);
    std::string server = link.server.debug_form(fields, std::nullopt, kMask);
    return writer.tuple("ValidUrl", {record.record("ApiServerAndOtp",
                                                   {
                                                       {"server", std::move(server)},
                                                       {"session", base::debug_quote(link.session)},
                                                       {"otp", std::string(kMask)},
                                                   })});
  }
  const auto& link = std::get<SessionServerUrl>(value_);
  std::string path = masked_link_text(link.url.path());
  return writer.tuple(
      "DeprecatedUrl",
      {record.record("SessionServerUrl", {
                                             {"url", link.url.debug_form(fields, path, kMask)},
                                             {"session", base::debug_quote(link.session)},
                                         })});
}

// ---- Parsing ----

namespace {

// The current form; nothing when the link is not one (the reason is not kept).
std::optional<ApiServerAndOtp> parse_current_form(const url::Url& url) {
  if (url.scheme() != kStartLinkScheme)
    return std::nullopt;
  std::string host = host_text(url);
  bool host_allowed = url.host().has_value() && is_allowed_host(host);

  // Each slot is missing, holds a value, or is invalid; the last occurrence of a key decides.
  enum class Slot { Missing, Value, Invalid };
  Slot session_slot = Slot::Missing;
  Slot otp_slot = Slot::Missing;
  std::string session;
  std::string otp;
  for (auto& [key, value] : url::form_urlencoded_parse(url.query().value_or(""))) {
    if (key == "session") {
      session_slot = is_nine_digits(value) ? Slot::Value : Slot::Invalid;
      if (session_slot == Slot::Value)
        session = value;
    } else if (key == "otp") {
      // The password becomes an HTTP header value: control characters are refused.
      otp_slot = value.size() >= 6 && !has_control_character(value) ? Slot::Value : Slot::Invalid;
      if (otp_slot == Slot::Value)
        otp = std::move(value);
    } else {
      // A key such as "OTP" is not the password's, but its value may well be one.
      base::log_warn(kArgumentParserTarget, "Ignoring query parameter `",
                     base::escape_controls(key), "=",
                     is_otp_key(key) ? std::string(kMask) : base::escape_controls(value), "`");
    }
  }
  if (!host_allowed || session_slot != Slot::Value || otp_slot != Slot::Value)
    return std::nullopt;
  auto server = url::Url::parse("https://" + host + "/api/");
  if (!server)
    return std::nullopt;
  return ApiServerAndOtp{std::move(*server), std::move(session), std::move(otp)};
}

base::Result<StartLink, std::string> parse_deprecated_form(url::Url url) {
  if (!url.host().has_value() || !is_allowed_host(host_text(url))) {
    return base::unexpected("Will not connect to URL " + masked_link_text(url.href()) +
                            " because the domain is not in the allowed list");
  }
  if (url.query()) {
    if (base::log_enabled(base::Level::Warn, kDeprecatedArgumentParserTarget)) {
      base::log_warn(kDeprecatedArgumentParserTarget, "Removed query parameters `",
                     masked_link_text("?" + *url.query()), "` from URL");
    }
    url.remove_query();
  }
  const auto& segments = url.path_segments();
  bool path_matches = !url.cannot_be_a_base() && segments.size() == 5 && segments[0] == "srv" &&
                      segments[1] == "session" && !segments[2].empty() && segments[3] == "otp" &&
                      !segments[4].empty();
  std::string link_text = url.href();
  if (!path_matches) {
    return base::unexpected("Will not connect to URL " + masked_link_text(link_text) +
                            " because the the path segments do not match our expectations");
  }
  std::string switched = std::string(kSchemeSwitchTarget) + link_text.substr(url.scheme().size());
  auto wss = url::Url::parse(switched);
  // The switch must keep the path: under a special scheme '\' separates segments, so a path such
  // as ".../otp/a\b" of a non-special link would reach the server with other segments.
  if (!wss || wss->path() != url.path()) {
    return base::unexpected("Could not switch scheme to " + std::string(kSchemeSwitchTarget) +
                            " for url " + masked_link_text(link_text));
  }
  return StartLink::deprecated_url(SessionServerUrl{std::move(*wss), segments[2]});
}

}  // namespace

base::Result<StartLink, std::string> parse_start_link(url::Url url) {
  if (auto current = parse_current_form(url))
    return StartLink::valid_url(std::move(*current));
  return parse_deprecated_form(std::move(url));
}

base::Result<StartLink, std::string> parse_server_url(std::string_view text) {
  if (base::log_enabled(base::Level::Debug, kArgumentParserTarget)) {
    base::log_debug(kArgumentParserTarget, "parse_server_url ",
                    base::escape_controls(masked_link_text(text)));
  }
  auto url = url::Url::parse(text);
  if (!url)
    return base::unexpected("Invalid uri " + base::escape_controls(masked_link_text(text)));
  return parse_start_link(std::move(*url));
}

}  // namespace kestrano::startlink
