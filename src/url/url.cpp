#include "url/url.h"

#include <algorithm>
#include <cstdio>

#include "base/ascii.h"
#include "base/debug_text.h"
#include "base/utf.h"
#include "url/url_idna.h"

namespace kestrano::url {

std::string_view url_error_text(UrlError error) {
  switch (error) {
    case UrlError::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case UrlError::RelativeUrlWithOpaquePathBase:
      return "relative URL with a cannot-be-a-base base";
    case UrlError::EmptyHost:
      return "empty host";
    case UrlError::InvalidPort:
      return "invalid port number";
    case UrlError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::IdnaError:
      return "invalid international domain name";
  }
  return "invalid URL";
}

namespace {

constexpr int kEof = -1;

bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alphanumeric(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
int hex_value(int c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return c - 'A' + 10;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

}  // namespace

bool in_percent_encode_set(unsigned char c, PercentEncodeSet set) {
  if (c <= 0x1F || c > 0x7E)
    return true;
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    default:
      break;
  }
  // The query set and everything built on it.
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>')
    return true;
  if (set == PercentEncodeSet::Query)
    return false;
  if (set == PercentEncodeSet::SpecialQuery)
    return c == '\'';
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}')
    return true;
  if (set == PercentEncodeSet::Path)
    return false;
  if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
      c == '|') {
    return true;
  }
  if (set == PercentEncodeSet::Userinfo)
    return false;
  if ((c >= '$' && c <= '&') || c == '+' || c == ',')
    return true;
  if (set == PercentEncodeSet::Component)
    return false;
  return c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

namespace {
void append_percent_encoded(std::string& out, unsigned char c, PercentEncodeSet set) {
  if (in_percent_encode_set(c, set)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}
}  // namespace

std::string percent_encode(std::string_view text, PercentEncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    append_percent_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view part) {
    std::string plus(part);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return base::utf8_lossy(percent_decode(plus));
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

// ---- Hosts ----

Host Host::domain(std::string ascii_domain) {
  Host h;
  h.kind_ = Kind::Domain;
  h.text_ = std::move(ascii_domain);
  return h;
}
Host Host::ipv4(std::uint32_t address) {
  Host h;
  h.kind_ = Kind::Ipv4;
  h.ipv4_ = address;
  return h;
}
Host Host::ipv6(const std::array<std::uint16_t, 8>& pieces) {
  Host h;
  h.kind_ = Kind::Ipv6;
  h.ipv6_ = pieces;
  return h;
}
Host Host::opaque(std::string text) {
  Host h;
  h.kind_ = Kind::Opaque;
  h.text_ = std::move(text);
  return h;
}
Host Host::empty() {
  return Host();
}

namespace {

std::string serialize_ipv4(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of at least two zero pieces is compressed.
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0)
      ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0)
      continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", pieces[i]);
    out += piece;
    if (i != 7)
      out += ':';
  }
  return out;
}

}  // namespace

std::string Host::serialize() const {
  switch (kind_) {
    case Kind::Ipv4:
      return serialize_ipv4(ipv4_);
    case Kind::Ipv6:
      return "[" + serialize_ipv6(ipv6_) + "]";
    default:
      return text_;
  }
}

std::string Host::debug_form(const base::DebugWriter& writer) const {
  switch (kind_) {
    case Kind::Domain:
      return writer.tuple("Domain", {base::debug_quote(text_)});
    case Kind::Opaque:
      return writer.tuple("Opaque", {base::debug_quote(text_)});
    case Kind::Ipv4:
      return writer.tuple("Ipv4", {serialize_ipv4(ipv4_)});
    case Kind::Ipv6:
      return writer.tuple("Ipv6", {serialize_ipv6(ipv6_)});
    case Kind::Empty:
      return "Empty";
  }
  return "Empty";
}

namespace {

// The IPv4 number parser: a decimal, octal ("0" prefix) or hexadecimal ("0x" prefix) number.
// Values above 2^32 saturate (they fail the range checks of the caller anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty())
    return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty())
    return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > (std::uint64_t{1} << 40))
      value = std::uint64_t{1} << 40;
  }
  return value;
}

std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit))
    return true;
  return parse_ipv4_number(last).has_value();
}

base::Result<Host, UrlError> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return base::unexpected(UrlError::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n)
      return base::unexpected(UrlError::InvalidIpv4Address);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      return base::unexpected(UrlError::InvalidIpv4Address);
  }
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit)
    return base::unexpected(UrlError::InvalidIpv4Address);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  return Host::ipv4(static_cast<std::uint32_t>(address));
}

base::Result<Host, UrlError> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };
  const auto fail = base::unexpected(UrlError::InvalidIpv6Address);
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return fail;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != kEof) {
    if (piece_index == 8)
      return fail;
    if (at(p) == ':') {
      if (compress != -1)
        return fail;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0)
        return fail;
      p -= length;
      if (piece_index > 6)
        return fail;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (!is_ascii_digit(at(p)))
          return fail;
        while (is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255)
            return fail;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece_index;
      }
      if (numbers_seen != 4)
        return fail;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == kEof)
        return fail;
    } else if (at(p) != kEof) {
      return fail;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail;
  }
  return Host::ipv6(address);
}

base::Result<Host, UrlError> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return base::unexpected(UrlError::InvalidDomainCharacter);
    }
  }
  if (input.empty())
    return Host::empty();
  return Host::opaque(percent_encode(input, PercentEncodeSet::C0Control));
}

}  // namespace

base::Result<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool punycode_label = false;
  if (ascii) {
    for (auto label : split_on_dots(domain)) {
      if (base::ascii_istarts_with(label, "xn--"))
        punycode_label = true;
    }
  }
  std::string result;
  if (ascii && !punycode_label) {
    result.assign(domain);
    for (char& c : result)
      c = base::ascii_lower(c);
  } else {
    // NUL is disallowed by UTS 46 and would cut the text short for libidn2.
    if (domain.find('\0') != std::string_view::npos)
      return base::unexpected(UrlError::IdnaError);
    auto converted = uts46_to_ascii(domain);
    if (!converted)
      return base::unexpected(UrlError::IdnaError);
    result = std::move(*converted);
  }
  if (result.empty())
    return base::unexpected(UrlError::IdnaError);
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return base::unexpected(UrlError::InvalidDomainCharacter);
    }
  }
  return result;
}

base::Result<Host, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2)
      return base::unexpected(UrlError::InvalidIpv6Address);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque)
    return parse_opaque_host(input);
  if (input.empty())
    return base::unexpected(UrlError::EmptyHost);
  std::string domain = base::utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii)
    return base::unexpected(ascii.error());
  if (ends_in_a_number(*ascii))
    return parse_ipv4(*ascii);
  return Host::domain(std::move(*ascii));
}

// ---- Schemes ----

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

// ---- The basic URL parser ----

namespace {

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
    return false;
  if (s.size() == 2)
    return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}
bool is_single_dot_segment(std::string_view s) {
  return s == "." || base::ascii_iequals(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || base::ascii_iequals(s, ".%2e") || base::ascii_iequals(s, "%2e.") ||
         base::ascii_iequals(s, "%2e%2e");
}

bool is_c0_control_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

class UrlParser {
 public:
  UrlParser(std::string_view input, const Url* base) : base_(base) {
    // Trim leading and trailing C0 controls and blanks, drop tabs and newlines, and make the
    // text valid UTF-8 (as a scalar-value string would be).
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && is_c0_control_or_space(input[begin]))
      ++begin;
    while (end > begin && is_c0_control_or_space(input[end - 1]))
      --end;
    std::string cleaned;
    cleaned.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      char c = input[i];
      if (c != '\t' && c != '\n' && c != '\r')
        cleaned += c;
    }
    input_ = base::utf8_lossy(cleaned);
  }

  base::Result<Url, UrlError> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[i])
               : kEof;
  }
  std::string_view remaining() const {
    std::size_t from = static_cast<std::size_t>(pointer_ + 1);
    return from <= input_.size() ? std::string_view(input_).substr(from) : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme_); }

  void shorten_path() {
    auto& path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty())
      path.pop_back();
  }

  const Url* base_;
  std::string input_;
  std::ptrdiff_t pointer_ = 0;
  Url url_;
};

base::Result<Url, UrlError> UrlParser::run() {
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  for (pointer_ = 0;; ++pointer_) {
    int c = at(pointer_);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += base::ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer_;
        }
        break;

      case State::Scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer += base::ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer);
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining().front() == '/') {
            state = State::PathOrAuthority;
            ++pointer_;
          } else {
            url_.opaque_path_ = std::string();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          pointer_ = -1;
        }
        break;

      case State::NoScheme:
        if (!base_ || (base_->cannot_be_a_base() && c != '#')) {
          return base::unexpected(base_ ? UrlError::RelativeUrlWithOpaquePathBase
                                        : UrlError::RelativeUrlWithoutBase);
        } else if (base_->cannot_be_a_base() && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --pointer_;
        } else {
          state = State::File;
          --pointer_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = State::Relative;
          --pointer_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer_;
        }
        break;

      case State::Relative:
        url_.scheme_ = base_->scheme_;
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (special() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --pointer_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state = State::Path;
          --pointer_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen)
            buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            std::string& target = password_token_seen ? url_.password_ : url_.username_;
            append_percent_encoded(target, static_cast<unsigned char>(b),
                                   PercentEncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty())
            return base::unexpected(UrlError::EmptyHost);
          pointer_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty())
            return base::unexpected(UrlError::EmptyHost);
          auto host = parse_host(buffer, !special());
          if (!host)
            return base::unexpected(host.error());
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer_;
          if (special() && buffer.empty())
            return base::unexpected(UrlError::EmptyHost);
          auto host = parse_host(buffer, !special());
          if (!host)
            return base::unexpected(host.error());
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[')
            inside_brackets = true;
          if (c == ']')
            inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535)
                return base::unexpected(UrlError::InvalidPort);
            }
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer_;
        } else {
          return base::unexpected(UrlError::InvalidPort);
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        url_.host_ = Host::empty();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_))) {
              shorten_path();
            } else {
              url_.segments_.clear();
            }
            state = State::Path;
            --pointer_;
          }
        } else {
          state = State::Path;
          --pointer_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_)) &&
                !base_->segments_.empty() &&
                is_normalized_windows_drive_letter(base_->segments_[0])) {
              url_.segments_.push_back(base_->segments_[0]);
            }
          }
          state = State::Path;
          --pointer_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept: it becomes the path's first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url_.host_ = Host::empty();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, !special());
            if (!host)
              return base::unexpected(host.error());
            if (host->kind() == Host::Kind::Domain && host->text() == "localhost") {
              *host = Host::empty();
            }
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\')
            --pointer_;
        } else if (c == '?') {
          url_.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/')
            --pointer_;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path();
            if (!slash)
              url_.segments_.emplace_back();
          } else if (is_single_dot_segment(buffer) && !slash) {
            url_.segments_.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            if (url_.scheme_ == "file" && url_.segments_.empty() &&
                is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url_.segments_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          append_percent_encoded(buffer, static_cast<unsigned char>(c), PercentEncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // A blank right before the query or fragment is encoded so that it survives their
          // removal.
          auto rest = remaining();
          bool before_end_mark = !rest.empty() && (rest.front() == '?' || rest.front() == '#');
          *url_.opaque_path_ += before_end_mark ? "%20" : " ";
        } else if (c != kEof) {
          append_percent_encoded(*url_.opaque_path_, static_cast<unsigned char>(c),
                                 PercentEncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          auto set = special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query;
          *url_.query_ += percent_encode(buffer, set);
          buffer.clear();
          if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          append_percent_encoded(*url_.fragment_, static_cast<unsigned char>(c),
                                 PercentEncodeSet::Fragment);
        }
        break;
    }
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size()))
      break;
  }
  return std::move(url_);
}

base::Result<Url, UrlError> Url::parse(std::string_view input) {
  return UrlParser(input, nullptr).run();
}

base::Result<Url, UrlError> Url::parse(std::string_view input, const Url& base) {
  return UrlParser(input, &base).run();
}

bool Url::is_special() const {
  return is_special_scheme(scheme_);
}

std::optional<std::string> Url::host_str() const {
  if (!host_)
    return std::nullopt;
  return host_->serialize();
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port_)
    return port_;
  return default_port(scheme_);
}

std::string Url::path() const {
  if (opaque_path_)
    return *opaque_path_;
  std::string out;
  for (const auto& segment : segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

void Url::remove_query() {
  query_.reset();
  if (opaque_path_ && !fragment_) {
    while (!opaque_path_->empty() && opaque_path_->back() == ' ')
      opaque_path_->pop_back();
  }
}

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_->serialize();
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  }
  if (!host_ && !opaque_path_ && segments_.size() > 1 && segments_[0].empty())
    out += "/.";
  out += path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::debug_form(const base::DebugWriter& writer,
                            std::optional<std::string_view> path_text,
                            std::optional<std::string_view> password_text) const {
  base::DebugWriter inner = writer.nested();
  auto quoted_optional = [&](const std::optional<std::string>& text) {
    return inner.optional(text ? std::optional<std::string>(base::debug_quote(*text))
                               : std::nullopt);
  };
  std::optional<std::string> host_form;
  if (host_)
    host_form = host_->debug_form(inner.nested());
  std::optional<std::string> port_form;
  if (port_)
    port_form = std::to_string(*port_);
  std::optional<std::string> password;
  if (!password_.empty())
    password = password_text ? std::string(*password_text) : base::debug_quote(password_);
  return writer.record(
      "Url", {
                 {"scheme", base::debug_quote(scheme_)},
                 {"cannot_be_a_base", cannot_be_a_base() ? "true" : "false"},
                 {"username", base::debug_quote(username_)},
                 {"password", inner.optional(password)},
                 {"host", inner.optional(host_form)},
                 {"port", inner.optional(port_form)},
                 {"path", base::debug_quote(path_text ? std::string(*path_text) : path())},
                 {"query", quoted_optional(query_)},
                 {"fragment", quoted_optional(fragment_)},
             });
}

}  // namespace kestrano::url
