#include "url/url.h"
#include "base/debug_text.h"
#include "base/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrano::url {
namespace {

TEST(UrlHosts, SpecialHostsAreNormalisedOthersKeptAsWritten) {
  struct {
    const char* input;
    Host::Kind kind;
    const char* host;
  } cases[] = {
      {"zvk-kestrano://API.Example/", Host::Kind::Opaque, "API.Example"},
      {"zvk-kestrano://b\xC3\xBC"
       "cher/",
       Host::Kind::Opaque, "b%C3%BCcher"},
      {"zvk-kestrano://%41/", Host::Kind::Opaque, "%41"},
      {"zvk-kestrano://[::1]:80/", Host::Kind::Ipv6, "[::1]"},
      {"zvk-kestrano:///x", Host::Kind::Empty, ""},
      {"wss://API.Example/", Host::Kind::Domain, "api.example"},
      {"wss://%41pi.example/", Host::Kind::Domain, "api.example"},
      {"https://b\xC3\xBC"
       "cher.example/",
       Host::Kind::Domain, "xn--bcher-kva.example"},
      {"https://\xEF\xBC\xA7\xEF\xBC\xAF.example/", Host::Kind::Domain, "go.example"},  // fullwidth
      {"https://XN--BCHER-KVA.example/", Host::Kind::Domain, "xn--bcher-kva.example"},
      {"https://0x7f.1/", Host::Kind::Ipv4, "127.0.0.1"},
      {"https://2130706433/", Host::Kind::Ipv4, "127.0.0.1"},
      {"https://[0:0:0:0:0:ffff:1.2.3.4]/", Host::Kind::Ipv6, "[::ffff:102:304]"},
      {"https://[1:0:0:2:0:0:0:3]/", Host::Kind::Ipv6, "[1:0:0:2::3]"},
      {"file://localhost/x", Host::Kind::Empty, ""},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url_error_text(url.error());
    ASSERT_TRUE(url->host()) << c.input;
    EXPECT_EQ(url->host()->kind(), c.kind) << c.input;
    EXPECT_EQ(url->host_str(), c.host) << c.input;
  }
}

TEST(UrlParse, FailuresCarryTheirReason) {
  struct {
    const char* input;
    UrlError error;
  } cases[] = {
      {"no scheme", UrlError::RelativeUrlWithoutBase},
      {"https://", UrlError::EmptyHost},
      {"https://user@/x", UrlError::EmptyHost},
      {"http://h:65536/", UrlError::InvalidPort},
      {"zvk-kestrano://h:1x/", UrlError::InvalidPort},
      {"http://[::1/", UrlError::InvalidIpv6Address},
      {"zvk-kestrano://[1::2::3]/", UrlError::InvalidIpv6Address},
      {"http://1.2.3.256/", UrlError::InvalidIpv4Address},
      {"http://a<b/", UrlError::InvalidDomainCharacter},
      {"zvk-kestrano://a<b/", UrlError::InvalidDomainCharacter},
#ifndef _WIN32
      // Windows' IdnToAscii (under Wine) does not check xn-- labels: see below.
      {"http://xn--a.example/", UrlError::IdnaError},
#endif
      {"http://a%00b/", UrlError::InvalidDomainCharacter},
      {"http://\xC3\xA4%00b/", UrlError::IdnaError},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input << ": " << url_error_text(url.error());
  }
#ifdef _WIN32
  // A known difference of the Windows build under Wine (as in the web-platform-tests cases): the
  // invalid Punycode label passes. Once it fails here, it belongs in the table above.
  EXPECT_TRUE(Url::parse("http://xn--a.example/"));
#endif
  auto opaque = Url::parse("mailto:someone");
  ASSERT_TRUE(opaque);
  auto relative = Url::parse("x", *opaque);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), UrlError::RelativeUrlWithOpaquePathBase);
  EXPECT_EQ(url_error_text(UrlError::InvalidPort), "invalid port number");
}

TEST(UrlParse, PartsOfALink) {
  auto url = Url::parse(" \tZVK-Kestrano://me:s%20cret@Host.example:8443/a/./b/../c d?x=1 2#f g\n");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "zvk-kestrano");
  EXPECT_FALSE(url->is_special());
  EXPECT_FALSE(url->cannot_be_a_base());
  EXPECT_EQ(url->username(), "me");
  EXPECT_EQ(url->password(), "s%20cret");
  EXPECT_EQ(url->host_str(), "Host.example");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/c%20d");
  EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"a", "c%20d"}));
  EXPECT_EQ(url->query(), "x=1%202");
  EXPECT_EQ(url->fragment(), "f%20g");
  EXPECT_EQ(url->href(), "zvk-kestrano://me:s%20cret@Host.example:8443/a/c%20d?x=1%202#f%20g");

  auto https = Url::parse("HTTPS://h.example:443");
  ASSERT_TRUE(https);
  EXPECT_EQ(https->port(), std::nullopt);  // the default port is dropped
  EXPECT_EQ(https->port_or_known_default(), 443);
  EXPECT_EQ(https->href(), "https://h.example/");

  auto opaque = Url::parse("mailto:Some One@x?s#f");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->cannot_be_a_base());
  EXPECT_EQ(opaque->path(), "Some One@x");
  EXPECT_TRUE(opaque->path_segments().empty());
}

TEST(UrlParse, RemovingTheQueryKeepsTheRest) {
  auto url = Url::parse("davodiveze://h/srv/x?otp=1#frag");
  ASSERT_TRUE(url);
  url->remove_query();
  EXPECT_EQ(url->href(), "davodiveze://h/srv/x#frag");
  auto opaque = Url::parse("sc:a b ?q");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->path(), "a b%20");
  opaque->remove_query();
  EXPECT_EQ(opaque->href(), "sc:a b%20");
}

// Reference resolution, with the examples of RFC 3986 section 5.4 (the WHATWG results agree).
TEST(UrlJoin, ResolvesReferences) {
  auto base = Url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  struct {
    const char* reference;
    const char* expected;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"\\g", "http://a/g"},
  };
  for (const auto& c : cases) {
    auto url = base->join(c.reference);
    ASSERT_TRUE(url) << c.reference;
    EXPECT_EQ(url->href(), c.expected) << c.reference;
  }
  auto api = Url::parse("https://api.example/api/");
  ASSERT_TRUE(api);
  auto rest = api->join("v3/session/012345678/desktop-client/feature");
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->href(), "https://api.example/api/v3/session/012345678/desktop-client/feature");
}

TEST(UrlDebugForm, ListsTheRecordInOrder) {
  auto url = Url::parse("zvk-kestrano://u:p@[::1]:99/a%20b?q=\"x\"#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->debug_form(base::DebugWriter(false)),
            "Url { scheme: \"zvk-kestrano\", cannot_be_a_base: false, username: \"u\", password: "
            "Some(\"p\"), host: Some(Ipv6(::1)), port: Some(99), path: \"/a%20b\", query: "
            "Some(\"q=%22x%22\"), fragment: Some(\"f\") }");
  auto opaque = Url::parse("mailto:x");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->debug_form(base::DebugWriter(true)),
            "Url {\n"
            "    scheme: \"mailto\",\n"
            "    cannot_be_a_base: true,\n"
            "    username: \"\",\n"
            "    password: None,\n"
            "    host: None,\n"
            "    port: None,\n"
            "    path: \"x\",\n"
            "    query: None,\n"
            "    fragment: None,\n"
            "}");
  EXPECT_EQ(base::debug_quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u{1}\"");
}

TEST(FormUrlencoded, ParsesPairsInOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_urlencoded_parse(""), Pairs{});
  EXPECT_EQ(form_urlencoded_parse("a=1&&b&=c&d=e=f"),
            (Pairs{{"a", "1"}, {"b", ""}, {"", "c"}, {"d", "e=f"}}));
  EXPECT_EQ(form_urlencoded_parse("a+b=c+d%2B%20"), (Pairs{{"a b", "c d+ "}}));
  EXPECT_EQ(form_urlencoded_parse("%6Ftp=%zz%4"), (Pairs{{"otp", "%zz%4"}}));
  EXPECT_EQ(form_urlencoded_parse("k=%C3%A4%FF%C3"),
            (Pairs{{"k", "\xC3\xA4\xEF\xBF\xBD\xEF\xBF\xBD"}}));
}

TEST(PercentEncoding, SetsAndDecoding) {
  EXPECT_EQ(percent_encode(" \"#<>?`{}^/:;=@[\\]|$%&+,!'()~\x7F\xC3\xA4", PercentEncodeSet::Path),
            "%20%22%23%3C%3E%3F%60%7B%7D%5E/:;=@[\\]|$%&+,!'()~%7F%C3%A4");
  EXPECT_EQ(percent_encode(" \"#<>'", PercentEncodeSet::Query), "%20%22%23%3C%3E'");
  EXPECT_EQ(percent_encode(" \"#<>'", PercentEncodeSet::SpecialQuery), "%20%22%23%3C%3E%27");
  EXPECT_EQ(percent_encode(" `#", PercentEncodeSet::Fragment), "%20%60#");
  EXPECT_EQ(percent_encode("/:;=@[]|", PercentEncodeSet::Userinfo), "%2F%3A%3B%3D%40%5B%5D%7C");
  EXPECT_EQ(percent_encode("$&+,", PercentEncodeSet::Component), "%24%26%2B%2C");
  EXPECT_EQ(percent_encode("!'()~*", PercentEncodeSet::FormUrlencoded), "%21%27%28%29%7E*");
  EXPECT_EQ(percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(base::utf8_lossy("a\xC3\xA4\xF0\x9F\x98\x80"), "a\xC3\xA4\xF0\x9F\x98\x80");
  EXPECT_EQ(base::utf8_lossy("\xC3"), r);
  EXPECT_EQ(base::utf8_lossy("\xF0\x9F\x98z"), r + "z");
  EXPECT_EQ(base::utf8_lossy("\xED\xA0\x80"), r + r + r);  // a surrogate
  EXPECT_EQ(base::utf8_lossy("\xC0\xAF"), r + r);          // an overlong form
  EXPECT_EQ(base::utf8_lossy("\xFF"), r);
  // The parser sees invalid input as a string of scalar values would hold it.
  auto url = Url::parse("zvk-kestrano://h/\xFF");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), "/%EF%BF%BD");
}

}  // namespace
}  // namespace kestrano::url
