// A URL parser and serialiser that follows the WHATWG URL Standard: parsing with and without a base
// (which is also reference resolution), special and non-special schemes, domain, IPv4, IPv6, opaque
// and empty hosts, ports, user information, opaque paths, path segments, query and fragment with
// their percent-encode sets, and application/x-www-form-urlencoded parsing. Non-ASCII domains are
// converted to ASCII with UTS 46 processing (libidn2).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug_writer.h"
#include "base/result.h"

namespace kestrano::url {

// Why a text is no URL. Each value has a short English text (url_error_text).
enum class UrlError {
  RelativeUrlWithoutBase,         // no scheme and no (usable) base
  RelativeUrlWithOpaquePathBase,  // no scheme, and the base has an opaque path
  EmptyHost,                      // a special URL, or credentials, without a host
  InvalidPort,                    // a port that is not a number up to 65535
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,  // a forbidden code point in a host
  IdnaError,               // the domain does not pass UTS 46 processing
};

std::string_view url_error_text(UrlError error);

// The percent-encode sets of the standard, each a superset of the one before it (except that the
// fragment set is not part of the chain).
enum class PercentEncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

// Whether the byte is percent-encoded by the set (every byte above 0x7E is).
bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set);

// UTF-8 percent-encodes the text with the set; bytes outside the set are kept.
std::string percent_encode(std::string_view text, PercentEncodeSet set);

// Replaces every '%' followed by two hexadecimal digits by the byte they give; other bytes are
// kept. The result is a byte string (it may be invalid UTF-8).
std::string percent_decode(std::string_view text);

// Parses application/x-www-form-urlencoded text into name-value pairs, in order: the text is split
// at '&', empty pieces skipped, each piece split at its first '=' (no '=': empty value), '+' turned
// into a blank, percent escapes decoded and invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view text);

// The host of a URL.
class Host {
 public:
  enum class Kind { Domain, Ipv4, Ipv6, Opaque, Empty };

  static Host domain(std::string ascii_domain);
  static Host ipv4(std::uint32_t address);
  static Host ipv6(const std::array<std::uint16_t, 8>& pieces);
  static Host opaque(std::string text);
  static Host empty();

  Kind kind() const { return kind_; }
  // The domain, or the opaque host's text; empty for the other kinds.
  const std::string& text() const { return text_; }
  std::uint32_t ipv4_address() const { return ipv4_; }
  const std::array<std::uint16_t, 8>& ipv6_pieces() const { return ipv6_; }

  // The serialisation: the domain or opaque text, dotted IPv4, or bracketed compressed IPv6.
  std::string serialize() const;
  // "Domain(\"x\")", "Opaque(\"x\")", "Ipv4(1.2.3.4)", "Ipv6(::1)", "Empty".
  std::string debug_form(const base::DebugWriter& writer) const;

  friend bool operator==(const Host&, const Host&) = default;

 private:
  Kind kind_ = Kind::Empty;
  std::string text_;
  std::uint32_t ipv4_ = 0;
  std::array<std::uint16_t, 8> ipv6_{};
};

class Url {
 public:
  // Parses an absolute URL.
  static base::Result<Url, UrlError> parse(std::string_view input);
  // Parses `input` against `base` (reference resolution).
  static base::Result<Url, UrlError> parse(std::string_view input, const Url& base);
  // Resolves a reference against this URL.
  base::Result<Url, UrlError> join(std::string_view reference) const {
    return parse(reference, *this);
  }

  // The scheme, lower-cased, without the ':'.
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  // Whether the URL has an opaque path (such as "mailto:x"): it cannot serve as a base for
  // references with a path.
  bool cannot_be_a_base() const { return opaque_path_.has_value(); }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const std::optional<Host>& host() const { return host_; }
  // The serialised host, if there is one.
  std::optional<std::string> host_str() const;
  // The port; absent when none was given or when it is the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  std::optional<std::uint16_t> port_or_known_default() const;
  // The serialised path: the opaque path, or "/" before each segment.
  std::string path() const;
  // The path segments (percent-encoded as stored); empty for an opaque path.
  const std::vector<std::string>& path_segments() const { return segments_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // Removes the query (trailing blanks of an opaque path go too when nothing follows it).
  void remove_query();

  // The serialisation.
  std::string href() const;
  // The record form: scheme, cannot_be_a_base, username, password, host, port, path, query and
  // fragment. `path_text`, when given, is shown in place of the path, and `password_text` as it
  // stands (unquoted) in place of a password that the URL has.
  std::string debug_form(const base::DebugWriter& writer,
                         std::optional<std::string_view> path_text = std::nullopt,
                         std::optional<std::string_view> password_text = std::nullopt) const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> opaque_path_;
  std::vector<std::string> segments_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// The host parser: parses the text between the authority's end markers into a host. `is_opaque`
// for non-special schemes.
base::Result<Host, UrlError> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII (not strict): UTS 46 ToASCII without hyphen, STD3 and DNS-length checks, then the
// forbidden domain code point check. `domain` is valid UTF-8.
base::Result<std::string, UrlError> domain_to_ascii(std::string_view domain);

}  // namespace kestrano::url
