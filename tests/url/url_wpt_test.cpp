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

// Cases left out, by input, with the reason. Every other case of the file runs.
const std::map<std::string, std::string>& skipped_cases() {
  // libidn2 checks each label against IDNA2008, whose DISALLOWED property covers symbols that
  // UTS 46 processing keeps (the standard maps U+2603 SNOWMAN to "xn--n3h").
  static const std::string kIdna2008Symbols =
      "libidn2 refuses U+2603 SNOWMAN (IDNA2008 DISALLOWED); UTS 46 gives xn--n3h";
  static const std::map<std::string, std::string> skipped = {
      {"ftp://%e2%98%83", kIdna2008Symbols},
      {"https://%e2%98%83", kIdna2008Symbols},
  };
  return skipped;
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

TEST_P(WptUrl, MatchesExpectedParts) {
  const json& c = GetParam().data;
  const std::string input = c["input"].get<std::string>();
  SCOPED_TRACE("input: " + input);
  if (auto it = skipped_cases().find(input); it != skipped_cases().end()) {
    GTEST_SKIP() << it->second;
  }
  std::optional<base::Result<Url, UrlError>> parsed;
  if (c["base"].is_string()) {
    auto base = Url::parse(c["base"].get<std::string>());
    if (!base) {
      EXPECT_TRUE(c.value("failure", false)) << "the base does not parse";
      return;
    }
    parsed = Url::parse(input, *base);
  } else {
    parsed = Url::parse(input);
  }
  if (c.value("failure", false)) {
    EXPECT_FALSE(parsed->has_value()) << "parsed as " << (*parsed)->href();
    return;
  }
  ASSERT_TRUE(parsed->has_value()) << url_error_text(parsed->error());
  Parts p = parts_of(**parsed);
  EXPECT_EQ(p.href, c["href"].get<std::string>());
  EXPECT_EQ(p.protocol, c["protocol"].get<std::string>());
  EXPECT_EQ(p.username, c["username"].get<std::string>());
  EXPECT_EQ(p.password, c["password"].get<std::string>());
  EXPECT_EQ(p.host, c["host"].get<std::string>());
  EXPECT_EQ(p.hostname, c["hostname"].get<std::string>());
  EXPECT_EQ(p.port, c["port"].get<std::string>());
  EXPECT_EQ(p.pathname, c["pathname"].get<std::string>());
  EXPECT_EQ(p.search, c["search"].get<std::string>());
  EXPECT_EQ(p.hash, c["hash"].get<std::string>());
  if (c.contains("searchParams")) {
    EXPECT_EQ(serialize_form(form_urlencoded_parse((*parsed)->query().value_or(""))),
              c["searchParams"].get<std::string>());
  }
  // The serialisation parses back to the same URL.
  auto again = Url::parse(p.href);
  ASSERT_TRUE(again.has_value()) << p.href;
  EXPECT_EQ(again->href(), p.href);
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
  // Every skipped input is a case of the file.
  for (const auto& [input, reason] : skipped_cases()) {
    bool found = false;
    for (const auto& c : all_cases())
      found = found || c.data["input"] == input;
    EXPECT_TRUE(found) << "skipped input not in the data: " << input;
  }
}

}  // namespace
}  // namespace kestrano::url
