// Runs every case of the web-platform-tests URL data (urltestdata.json) against the parser: the
// input, parsed against the base when one is given, must fail where the data says so and otherwise
// give the expected parts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.h"

namespace kestrano::url {
namespace {

using nlohmann::json;

// Cases whose result is known to differ from the data because the platform's domain-to-ASCII step
// differs from UTS 46, by input, with the reason. They still run: each must differ (a case that
// starts to match has to leave the list). Every other case of the file must match.
const std::map<std::string, std::string>& known_differences() {
#ifdef _WIN32
  // The domain-to-ASCII step is Windows' IdnToAscii; measured under Wine 8, which differs from
  // UTS 46 in these cases of the data (real Windows may differ in fewer):
  // - "xn--" labels are not decoded and checked, so invalid Punycode ("xn--pokxncvks") and the
  //   empty "xn--" label pass instead of failing;
  // - processing is transitional: U+00DF becomes "ss" instead of "xn--fa-hia".
  static const std::string kPunycodeUnchecked =
      "IdnToAscii under Wine does not check xn-- labels; UTS 46 refuses this one";
  static const std::string kTransitional =
      "IdnToAscii under Wine maps U+00DF to ss (transitional); UTS 46 keeps it";
  static const std::map<std::string, std::string> differ = {
      {"http://a.b.c.xn--pokxncvks", kPunycodeUnchecked},
      {"http://10.0.0.xn--pokxncvks", kPunycodeUnchecked},
      {"http://a.b.c.XN--pokxncvks", kPunycodeUnchecked},
      {"http://a.b.c.Xn--pokxncvks", kPunycodeUnchecked},
      {"http://10.0.0.XN--pokxncvks", kPunycodeUnchecked},
      {"http://10.0.0.xN--pokxncvks", kPunycodeUnchecked},
      {"file://xn--/p", kPunycodeUnchecked},
      {"https://xn--/", kPunycodeUnchecked},
      {"https://fa\xC3\x9F.ExAmPlE/", kTransitional},
  };
#else
  // libidn2 checks each label against IDNA2008, whose DISALLOWED property covers symbols that
  // UTS 46 processing keeps (the standard maps U+2603 SNOWMAN to "xn--n3h").
  static const std::string kIdna2008Symbols =
      "libidn2 refuses U+2603 SNOWMAN (IDNA2008 DISALLOWED); UTS 46 gives xn--n3h";
  static const std::map<std::string, std::string> differ = {
      {"ftp://%e2%98%83", kIdna2008Symbols},
      {"https://%e2%98%83", kIdna2008Symbols},
  };
#endif
  return differ;
}

struct WptCase {
  std::size_t index = 0;
  json data;
};

void PrintTo(const WptCase& c, std::ostream* os) {
  *os << c.data["input"] << " against " << c.data["base"];
}

std::vector<WptCase> load_cases() {
  std::vector<WptCase> cases;
  std::ifstream in(KESTRANO_URL_TESTDATA);
  if (!in)
    return cases;
  json all = json::parse(in);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].is_object())
      cases.push_back({i, all[i]});
  }
  return cases;
}

const std::vector<WptCase>& all_cases() {
  static const std::vector<WptCase> cases = load_cases();
  return cases;
}

// The getters of the URL API, from the parsed record.
struct Parts {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;
};

Parts parts_of(const Url& url) {
  Parts p;
  p.href = url.href();
  p.protocol = url.scheme() + ":";
  p.username = url.username();
  p.password = url.password();
  p.hostname = url.host_str().value_or("");
  p.port = url.port() ? std::to_string(*url.port()) : "";
  p.host = url.host() ? (url.port() ? p.hostname + ":" + p.port : p.hostname) : "";
  p.pathname = url.path();
  p.search = url.query() && !url.query()->empty() ? "?" + *url.query() : "";
  p.hash = url.fragment() && !url.fragment()->empty() ? "#" + *url.fragment() : "";
  return p;
}

// The application/x-www-form-urlencoded serialiser, to compare the parsed query with the data's
// "searchParams".
std::string serialize_form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto encode = [](const std::string& text) {
    std::string out = percent_encode(text, PercentEncodeSet::FormUrlencoded);
    std::string spaced;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out.compare(i, 3, "%20") == 0) {
        spaced += '+';
        i += 2;
      } else {
        spaced += out[i];
      }
    }
    return spaced;
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty())
      out += '&';
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

class WptUrl : public testing::TestWithParam<WptCase> {};

// What differs between the parse of a case and the data; empty when the case matches.
std::vector<std::string> differences(const json& c) {
  std::vector<std::string> out;
  auto compare = [&out](const char* name, const std::string& got, const std::string& want) {
    if (got != want)
      out.push_back(std::string(name) + ": \"" + got + "\", expected \"" + want + "\"");
  };
  const std::string input = c["input"].get<std::string>();
  std::optional<base::Result<Url, UrlError>> parsed;
  if (c["base"].is_string()) {
    auto base = Url::parse(c["base"].get<std::string>());
    if (!base) {
      if (!c.value("failure", false))
        out.push_back("the base does not parse");
      return out;
    }
    parsed = Url::parse(input, *base);
  } else {
    parsed = Url::parse(input);
  }
  if (c.value("failure", false)) {
    if (parsed->has_value())
      out.push_back("parsed as " + (*parsed)->href() + ", expected a failure");
    return out;
  }
  if (!parsed->has_value()) {
    out.push_back("failed: " + std::string(url_error_text(parsed->error())));
    return out;
  }
  Parts p = parts_of(**parsed);
  compare("href", p.href, c["href"].get<std::string>());
  compare("protocol", p.protocol, c["protocol"].get<std::string>());
  compare("username", p.username, c["username"].get<std::string>());
  compare("password", p.password, c["password"].get<std::string>());
  compare("host", p.host, c["host"].get<std::string>());
  compare("hostname", p.hostname, c["hostname"].get<std::string>());
  compare("port", p.port, c["port"].get<std::string>());
  compare("pathname", p.pathname, c["pathname"].get<std::string>());
  compare("search", p.search, c["search"].get<std::string>());
  compare("hash", p.hash, c["hash"].get<std::string>());
  if (c.contains("searchParams")) {
    compare("searchParams", serialize_form(form_urlencoded_parse((*parsed)->query().value_or(""))),
            c["searchParams"].get<std::string>());
  }
  // The serialisation parses back to the same URL.
  auto again = Url::parse(p.href);
  if (!again.has_value())
    out.push_back("the serialisation " + p.href + " does not parse");
  else
    compare("href parsed again", again->href(), p.href);
  return out;
}

TEST_P(WptUrl, MatchesExpectedParts) {
  const json& c = GetParam().data;
  const std::string input = c["input"].get<std::string>();
  SCOPED_TRACE("input: " + input);
  const std::vector<std::string> found = differences(c);
  std::string text;
  for (const auto& line : found)
    text += "\n  " + line;
  if (auto it = known_differences().find(input); it != known_differences().end()) {
    EXPECT_FALSE(found.empty()) << "now matches the data; remove it from the known differences ("
                                << it->second << ")";
    return;
  }
  EXPECT_TRUE(found.empty()) << text;
}

INSTANTIATE_TEST_SUITE_P(UrlTestData, WptUrl, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<WptCase>& info) {
                           return "case_" + std::to_string(info.param.index);
                         });

TEST(WptUrlData, FileIsPresentAndComplete) {
  // The parameterised suite above is empty when the file cannot be read; this makes that a failure.
  ASSERT_GE(all_cases().size(), 800u) << "cannot read " << KESTRANO_URL_TESTDATA;
  std::size_t failures = 0;
  for (const auto& c : all_cases())
    failures += c.data.value("failure", false) ? 1 : 0;
  EXPECT_GT(failures, 0u);
  // Every input known to differ is a case of the file.
  for (const auto& [input, reason] : known_differences()) {
    bool found = false;
    for (const auto& c : all_cases())
      found = found || c.data["input"] == input;
    EXPECT_TRUE(found) << "input known to differ is not in the data: " << input;
  }
}

}  // namespace
}  // namespace kestrano::url
