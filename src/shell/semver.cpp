/*
 * Parses, prints and orders semantic versions of the form MAJOR.MINOR.PATCH[-pre][+build]. parse
 * strips build metadata at the first '+', then the pre-release part at the first '-' of what
 * remains, and then requires three numeric parts. to_string puts the parts back together.
 * operator<=> compares the core numbers first, then the pre-release identifiers, and never looks
 * at build metadata.
 */
#include "shell/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace kestrano::shell {
namespace {

// Empty text is not all digits.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// Allows ASCII letters, digits and '-', and rejects empty text.
bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Accepts only decimal digits with no leading zero: "0" passes, "01" fails, and a value above the
// uint64 maximum, such as a 21-digit number, fails as too large. The what argument names the part
// in the error message.
base::Result<std::uint64_t, std::string> number(std::string_view s, std::string_view what) {
  if (!all_digits(s))
    return base::unexpected("invalid " + std::string(what) + " `" + std::string(s) + "`");
  if (s.size() > 1 && s[0] == '0')
    return base::unexpected(std::string(what) + " `" + std::string(s) + "` has a leading zero");
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size())
    return base::unexpected(std::string(what) + " `" + std::string(s) + "` is too large");
  return value;
}

// Always returns at least one part and keeps empty pieces: "1..2" gives "1", "", "2", and "" gives
// one empty part, which identifier_chars then rejects.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos)
      return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

base::Result<Version, std::string> Version::parse(std::string_view text) {
  Version v;
  std::string_view rest = text;
  // Build metadata is cut off first because it may contain '-' ("1.0.0+a-b"), which would
  // otherwise be taken for the start of a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(plus + 1), '.')) {
      if (!identifier_chars(id))
        return base::unexpected("invalid build metadata in `" + std::string(text) + "`");
      v.build.emplace_back(id);
    }
    rest = rest.substr(0, plus);
  }
  // With the build part gone, the first '-' starts the pre-release, and later hyphens belong to
  // identifiers, as in "1.0.0-rc-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(dash + 1), '.')) {
      if (!identifier_chars(id))
        return base::unexpected("invalid pre-release identifier in `" + std::string(text) + "`");
      if (all_digits(id) && id.size() > 1 && id[0] == '0')
        return base::unexpected("pre-release identifier `" + std::string(id) + "` has a leading zero");
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3)
    return base::unexpected("`" + std::string(text) + "` is not MAJOR.MINOR.PATCH");
  auto major = number(core[0], "major version");
  auto minor = number(core[1], "minor version");
  auto patch = number(core[2], "patch version");
  // All three numbers are parsed before any check, and the first failure in major, minor, patch
  // order is reported.
  for (auto* part : {&major, &minor, &patch})
    if (!*part)
      return base::unexpected(part->error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i)
    out += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i)
    out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

// Example order: 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0; build metadata never changes
// the result.
std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0)
    return c;
  // A version with pre-release identifiers precedes the same version without.
  if (pre.empty() && other.pre.empty())
    return std::strong_ordering::equal;
  if (pre.empty() != other.pre.empty())
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < pre.size() && i < other.pre.size(); ++i) {
    const std::string& a = pre[i];
    const std::string& b = other.pre[i];
    const bool na = all_digits(a), nb = all_digits(b);
    // Digit strings of equal length compare as text, which matches numeric order: "9" < "10" by
    // length, and "12" < "13" by text.
    if (na && nb) {
      if (auto c = a.size() <=> b.size(); c != 0)
        return c;  // no leading zeros: the longer number is the larger
      if (auto c = a.compare(b) <=> 0; c != 0)
        return c;
    } else if (na != nb) {
      // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a.compare(b) <=> 0; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher, so alpha < alpha.1.
  return pre.size() <=> other.pre.size();
}

}  // namespace kestrano::shell
