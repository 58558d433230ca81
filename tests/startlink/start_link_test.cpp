/*
 * Tests the start-link parser: parse_server_url for text, parse_start_link for parsed URLs, and
 * the helpers masked_link_text, url_for_log and is_allowed_host. A table of Case rows drives one
 * parameterized test. For each row it parses the input and checks the outcome kind, the URL, the
 * session and the password. It then compares the captured Warn records and requires the first
 * record to be the masked, escaped Debug line of the input. Last, it scans the error text, both
 * debug forms and the whole log for each listed secret. Separate tests cover forged log lines, log
 * targets, the allowed-host list, the masking rules and the exact debug forms.
 */
#include "startlink/start_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/debug_text.h"
#include "base/log.h"
#include "startlink/allowed_hosts.h"

namespace kestrano::startlink {
namespace {

using base::Level;

// Host used for most rows; the ValidUrl rows show it is on the allowed list, so each row fails or
// passes for its own reason and not because of the host.
const std::string kHost = "api.production-placeholder.example";
// Current-form prefix with the root path: rows append only a query to it, and refused current-form
// rows expect it back, query removed, inside path_error.
const std::string kLink = "zvk-kestrano://" + kHost + "/";
// Deprecated-form prefix; the deprecated rows append a "srv/session/<id>/otp/<password>" path to
// it.
const std::string kOldLink = "davodiveze://" + kHost + "/";

// Chooses which branch of the parameterized test checks a row; Error means parse_server_url
// returned no value.
enum class Outcome { ValidUrl, DeprecatedUrl, Error };

// One table row. Fields that do not apply to the row's outcome are left empty and are not read.
struct Case {
  std::string name;
  std::string input;
  // Decides which of expected, session and otp the test compares.
  Outcome outcome;
  // ValidUrl: the server URL; DeprecatedUrl: the wss URL; Error: the error text.
  std::string expected;
  // Compared against the form's own field and against result->session(), which must agree for both
  // kinds.
  std::string session;  // the session of either form
  // The deprecated form has no separate password field: its password stays in the wss path, which
  // expected already covers.
  std::string otp;      // ValidUrl only
  // Exact Warn-level messages in emission order; an extra or missing warning fails the row.
  std::vector<std::string> warnings;
  // Texts that must appear in no log record, error text or debug form.
  std::vector<std::string> secrets;
};

// Cases print as their name (the default would dump the record's bytes into every test name).
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string path_error(const std::string& url) {
  return "Will not connect to URL " + url +
         " because the the path segments do not match our expectations";
}
std::string domain_error(const std::string& url) {
  return "Will not connect to URL " + url + " because the domain is not in the allowed list";
}
// Warning emitted when the query is stripped from a refused current-form link. The text is masked:
// "?otp=Sec9Pw" gives removed("otp=***"), and a bare "?" gives removed("").
std::string removed(const std::string& query) {
  return "Removed query parameters `?" + query + "` from URL";
}

// The table is a function-local static, built on the first call; INSTANTIATE_TEST_SUITE_P makes
// that call while tests are being registered.
const std::vector<Case>& cases() {
  // Expected API base for kHost: scheme https, path "/api/", with no port, user-info or query, as
  // port_dropped and user_info_dropped show.
  const std::string server = "https://" + kHost + "/api/";
  // Rows encode the current form's rules. The session must be exactly nine ASCII digits
  // ("01234567" and "0123456789" fail). The password must be at least six bytes ("Sec9P" fails,
  // "Sec9Pw" passes) and contain no control characters. For repeated keys the last one wins. Keys
  // match only in lower case, after percent-decoding. A '+' becomes a space, and tabs are dropped
  // before matching. For a refusal, e.g. session_eight_digits, the test expects the removed-query
  // warning, then the deprecated parse of the bare root path fails with path_error(kLink).
  static const std::vector<Case> table = {
      // The current form.
      {"valid",
       kLink + "?session=012345678&otp=Sec9Pw",
       Outcome::ValidUrl,
       server,
       "012345678",
       "Sec9Pw",
       {},
       {"Sec9Pw"}},
      {"further_pair_warned",
       kLink + "?session=012345678&otp=Sec9Pw&lang=de",
       Outcome::ValidUrl,
       server,
       "012345678",
       "Sec9Pw",
       {"Ignoring query parameter `lang=de`"},
       {"Sec9Pw"}},
      // Decoded line feeds would start a forged line in the log file: they are escaped.
      {"further_pair_with_line_feed",
       kLink + "?session=012345678&otp=Sec9Pw&x%0A=a%0D%0A[2026-01-01][00:00:00]",
       Outcome::ValidUrl,
       server,
       "012345678",
       "Sec9Pw",
       {"Ignoring query parameter `x\\n=a\\r\\n[2026-01-01][00:00:00]`"},
       {"Sec9Pw"}},
      {"no_path",
       "zvk-kestrano://" + kHost + "?otp=Sec9Pw&session=123456789",
       Outcome::ValidUrl,
       server,
       "123456789",
       "Sec9Pw",
       {},
       {"Sec9Pw"}},
      {"port_dropped",
       "zvk-kestrano://" + kHost + ":8443/?session=012345678&otp=Sec9Pw",
       Outcome::ValidUrl,
       server,
       "012345678",
       "Sec9Pw",
       {},
       {"Sec9Pw"}},
      {"user_info_dropped",
       "zvk-kestrano://me:pw@" + kHost + "/?session=012345678&otp=Sec9Pw",
       Outcome::ValidUrl,
       server,
       "012345678",
       "Sec9Pw",
       {},
       {"Sec9Pw"}},
      {"scheme_lower_cased",
       "ZVK-Kestrano://" + kHost + "/?session=012345678&otp=Sec9Pw",
       Outcome::ValidUrl,
       server,
       "012345678",
       "Sec9Pw",
       {},
       {"Sec9Pw"}},
      {"test_host",
       "zvk-kestrano://test-host-placeholder.example/?session=012345678&otp=Sec9Pw",
       Outcome::ValidUrl,
       "https://test-host-placeholder.example/api/",
       "012345678",
       "Sec9Pw",
       {},
       {"Sec9Pw"}},
      {"last_session_decides_good",
       kLink + "?session=abc&otp=Sec9Pw&session=987654321",
       Outcome::ValidUrl,
       server,
       "987654321",
       "Sec9Pw",
       {},
       {"Sec9Pw"}},
      {"last_otp_decides_good",
       kLink + "?otp=Old&session=012345678&otp=Sec9Pw",
       Outcome::ValidUrl,
       server,
       "012345678",
       "Sec9Pw",
       {},
       {"Sec9Pw"}},
      {"otp_plus_is_blank",
       kLink + "?session=012345678&otp=Sec+9Pw",
       Outcome::ValidUrl,
       server,
       "012345678",
       "Sec 9Pw",
       {},
       {"Sec+9Pw", "Sec 9Pw"}},
      {"otp_percent_escaped",
       kLink + "?session=012345678&otp=%53%65%63%39%50%77",
       Outcome::ValidUrl,
       server,
       "012345678",
       "Sec9Pw",
       {},
       {"%53%65%63%39%50%77", "Sec9Pw"}},
      {"otp_utf8",
       kLink + "?session=012345678&otp=%C3%A4%C3%B6%C3%BC",
       Outcome::ValidUrl,
       server,
       "012345678",
       "\xC3\xA4\xC3\xB6\xC3\xBC",
       {},
       {"%C3%A4%C3%B6%C3%BC"}},
      {"otp_key_percent_encoded",
       kLink + "?session=012345678&%6Ftp=Sec9Pw",
       Outcome::ValidUrl,
       server,
       "012345678",
       "Sec9Pw",
       {},
       {"Sec9Pw"}},
      {"otp_key_with_tab",
       kLink + "?session=012345678&o\ttp=Sec9Pw",
       Outcome::ValidUrl,
       server,
       "012345678",
       "Sec9Pw",
       {},
       {"Sec9Pw"}},
      {"otp_value_with_tab",
       kLink + "?session=012345678&otp=Sec9\tPw",
       Outcome::ValidUrl,
       server,
       "012345678",
       "Sec9Pw",
       {},
       {"Sec9Pw", "Sec9\tPw"}},

      // Refused by the current form: reported as the deprecated form's path error, after the
      // warning about the removed query.
      {"session_eight_digits",
       kLink + "?session=01234567&otp=Sec9Pw",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {removed("session=01234567&otp=***")},
       {"Sec9Pw"}},
      {"session_ten_digits",
       kLink + "?session=0123456789&otp=Sec9Pw",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {removed("session=0123456789&otp=***")},
       {"Sec9Pw"}},
      {"session_with_letter",
       kLink + "?session=01234567a&otp=Sec9Pw",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {removed("session=01234567a&otp=***")},
       {"Sec9Pw"}},
      {"session_non_ascii_digit",
       kLink + "?session=01234567%D9%A1&otp=Sec9Pw",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {removed("session=01234567%D9%A1&otp=***")},
       {"Sec9Pw"}},
      {"otp_five_bytes",
       kLink + "?session=012345678&otp=Sec9P",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {removed("session=012345678&otp=***")},
       {"Sec9P"}},
      {"session_missing",
       kLink + "?otp=Sec9Pw",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {removed("otp=***")},
       {"Sec9Pw"}},
      {"otp_missing",
       kLink + "?session=012345678",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {removed("session=012345678")},
       {}},
      {"no_query", kLink, Outcome::Error, path_error(kLink), "", "", {}, {}},
      {"last_session_decides_bad",
       kLink + "?session=987654321&otp=Sec9Pw&session=abc",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {removed("session=987654321&otp=***&session=abc")},
       {"Sec9Pw"}},
      {"last_otp_decides_bad",
       kLink + "?otp=Sec9Pw&session=012345678&otp=Sh0rt",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {removed("otp=***&session=012345678&otp=***")},
       {"Sec9Pw", "Sh0rt"}},
      {"key_in_other_case_session",
       kLink + "?Session=012345678&otp=Sec9Pw",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {"Ignoring query parameter `Session=012345678`", removed("Session=012345678&otp=***")},
       {"Sec9Pw"}},
      // A key "OTP" is no password key, but its value is masked in the warning as everywhere.
      {"key_in_other_case_otp",
       kLink + "?session=012345678&OTP=Sec9Pw",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {"Ignoring query parameter `OTP=***`", removed("session=012345678&OTP=***")},
       {"Sec9Pw"}},
      {"key_in_other_case_otp_escaped",
       kLink + "?session=012345678&%4F%54%50=Sec9Pw",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {"Ignoring query parameter `OTP=***`", removed("session=012345678&%4F%54%50=***")},
       {"Sec9Pw"}},
      // The password becomes an HTTP header value: control characters are refused.
      {"otp_with_line_feed",
       kLink + "?session=012345678&otp=Sec9Pw%0AX-Evil:1",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {removed("session=012345678&otp=***")},
       {"Sec9Pw"}},
      {"otp_with_nul",
       kLink + "?session=012345678&otp=Sec9Pw%00",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {removed("session=012345678&otp=***")},
       {"Sec9Pw"}},
      {"otp_with_c1_control",
       kLink + "?session=012345678&otp=Sec9Pw%C2%85",
       Outcome::Error,
       path_error(kLink),
       "",
       "",
       {removed("session=012345678&otp=***")},
       {"Sec9Pw"}},
      {"legacy_scheme_current_query",
       kOldLink + "?session=012345678&otp=Sec9Pw",
       Outcome::Error,
       path_error(kOldLink),
       "",
       "",
       {removed("session=012345678&otp=***")},
       {"Sec9Pw"}},

      // Hosts.
      {"host_not_allowed",
       "zvk-kestrano://evil.example/?session=012345678&otp=Sec9Pw",
       Outcome::Error,
       domain_error("zvk-kestrano://evil.example/?session=012345678&otp=***"),
       "",
       "",
       {},
       {"Sec9Pw"}},
      {"host_other_case",
       "zvk-kestrano://API.production-placeholder.example/?session=012345678&otp=Sec9Pw",
       Outcome::Error,
       domain_error("zvk-kestrano://API.production-placeholder.example/?session=012345678&otp=***"),
       "",
       "",
       {},
       {"Sec9Pw"}},
      {"host_suffix",
       "zvk-kestrano://x" + kHost + "/?session=012345678&otp=Sec9Pw",
       Outcome::Error,
       domain_error("zvk-kestrano://x" + kHost + "/?session=012345678&otp=***"),
       "",
       "",
       {},
       {"Sec9Pw"}},
      {"host_prefix",
       "zvk-kestrano://" + kHost + ".evil.example/?session=012345678&otp=Sec9Pw",
       Outcome::Error,
       domain_error("zvk-kestrano://" + kHost + ".evil.example/?session=012345678&otp=***"),
       "",
       "",
       {},
       {"Sec9Pw"}},
      {"host_missing",
       "zvk-kestrano:/?session=012345678&otp=Sec9Pw",
       Outcome::Error,
       domain_error("zvk-kestrano:/?session=012345678&otp=***"),
       "",
       "",
       {},
       {"Sec9Pw"}},
      {"host_escaped_key_masked",
       "zvk-kestrano://evil.example/?session=012345678&%6Ftp=Sec9Pw",
       Outcome::Error,
       domain_error("zvk-kestrano://evil.example/?session=012345678&%6Ftp=***"),
       "",
       "",
       {},
       {"Sec9Pw"}},
      {"deprecated_host_not_allowed",
       "davodiveze://evil.example/srv/session/42/otp/OldPw7",
       Outcome::Error,
       domain_error("davodiveze://evil.example/srv/session/42/otp/***"),
       "",
       "",
       {},
       {"OldPw7"}},

      // The deprecated form.
      {"deprecated",
       kOldLink + "srv/session/42/otp/OldPw7",
       Outcome::DeprecatedUrl,
       "wss://" + kHost + "/srv/session/42/otp/OldPw7",
       "42",
       "",
       {},
       {"OldPw7"}},
      {"deprecated_https",
       "https://" + kHost + "/srv/session/42/otp/OldPw7",
       Outcome::DeprecatedUrl,
       "wss://" + kHost + "/srv/session/42/otp/OldPw7",
       "42",
       "",
       {},
       {"OldPw7"}},
      {"deprecated_special_host_normalised",
       "https://API.Production-Placeholder.example/srv/session/42/otp/OldPw7",
       Outcome::DeprecatedUrl,
       "wss://" + kHost + "/srv/session/42/otp/OldPw7",
       "42",
       "",
       {},
       {"OldPw7"}},
      {"deprecated_current_scheme",
       kLink + "srv/session/s-1/otp/OldPw7",
       Outcome::DeprecatedUrl,
       "wss://" + kHost + "/srv/session/s-1/otp/OldPw7",
       "s-1",
       "",
       {},
       {"OldPw7"}},
      {"deprecated_session_as_written",
       kOldLink + "srv/session/%34%32/otp/OldPw7",
       Outcome::DeprecatedUrl,
       "wss://" + kHost + "/srv/session/%34%32/otp/OldPw7",
       "%34%32",
       "",
       {},
       {"OldPw7"}},
      {"deprecated_keeps_port_user_fragment",
       "davodiveze://me@" + kHost + ":8080/srv/session/42/otp/OldPw7?otp=QryPw9&x=1#frag",
       Outcome::DeprecatedUrl,
       "wss://me@" + kHost + ":8080/srv/session/42/otp/OldPw7#frag",
       "42",
       "",
       {removed("otp=***&x=1")},
       {"OldPw7", "QryPw9"}},
      {"deprecated_empty_query",
       kOldLink + "srv/session/42/otp/OldPw7?",
       Outcome::DeprecatedUrl,
       "wss://" + kHost + "/srv/session/42/otp/OldPw7",
       "42",
       "",
       {removed("")},
       {"OldPw7"}},
      {"deprecated_dot_segment",
       kOldLink + "srv/session/42/otp/./OldPw7",
       Outcome::DeprecatedUrl,
       "wss://" + kHost + "/srv/session/42/otp/OldPw7",
       "42",
       "",
       {},
       {"OldPw7"}},
      {"deprecated_trailing_slash",
       kOldLink + "srv/session/42/otp/OldPw7/",
       Outcome::Error,
       path_error(kOldLink + "srv/session/42/otp/***/"),
       "",
       "",
       {},
       {"OldPw7"}},
      {"deprecated_empty_session",
       kOldLink + "srv/session//otp/OldPw7",
       Outcome::Error,
       path_error(kOldLink + "srv/session//otp/***"),
       "",
       "",
       {},
       {"OldPw7"}},
      {"deprecated_empty_otp",
       kOldLink + "srv/session/42/otp/",
       Outcome::Error,
       path_error(kOldLink + "srv/session/42/otp/***"),
       "",
       "",
       {},
       {}},
      {"deprecated_missing_otp",
       kOldLink + "srv/session/42/otp",
       Outcome::Error,
       path_error(kOldLink + "srv/session/42/otp"),
       "",
       "",
       {},
       {}},
      {"deprecated_ends_after_session",
       kOldLink + "srv/session/42",
       Outcome::Error,
       path_error(kOldLink + "srv/session/42"),
       "",
       "",
       {},
       {}},
      {"deprecated_otp_segment_other_case",
       kOldLink + "srv/session/42/OTP/OldPw7",
       Outcome::Error,
       path_error(kOldLink + "srv/session/42/OTP/***"),
       "",
       "",
       {},
       {"OldPw7"}},
      {"deprecated_otp_segment_escaped",
       kOldLink + "srv/session/42/%6Ftp/OldPw7",
       Outcome::Error,
       path_error(kOldLink + "srv/session/42/%6Ftp/***"),
       "",
       "",
       {},
       {"OldPw7"}},
      // A '\' separates segments under "wss" only: the switch would change the path.
      {"deprecated_switch_changes_path",
       kOldLink + "srv/session/42/otp/a\\OldPw7",
       Outcome::Error,
       "Could not switch scheme to wss for url " + kOldLink + "srv/session/42/otp/***",
       "",
       "",
       {},
       {"OldPw7"}},
      {"deprecated_opaque_path",
       "davodiveze:srv/session/42/otp/OldPw7",
       Outcome::Error,
       domain_error("davodiveze:srv/session/42/otp/***"),
       "",
       "",
       {},
       {"OldPw7"}},

      // Text that is no URL.
      {"no_url", "not a link", Outcome::Error, "Invalid uri not a link", "", "", {}, {}},
      {"no_url_with_otp",
       "//?session=012345678&otp=Sec9Pw",
       Outcome::Error,
       "Invalid uri //?session=012345678&otp=***",
       "",
       "",
       {},
       {"Sec9Pw"}},
      {"no_url_bad_port",
       "zvk-kestrano://" + kHost + ":99999/?session=012345678&otp=Sec9Pw",
       Outcome::Error,
       "Invalid uri zvk-kestrano://" + kHost + ":99999/?session=012345678&otp=***",
       "",
       "",
       {},
       {"Sec9Pw"}},
      {"no_url_path_otp",
       "zvk-kestrano://" + kHost + ":x/srv/session/42/otp/OldPw7",
       Outcome::Error,
       "Invalid uri zvk-kestrano://" + kHost + ":x/srv/session/42/otp/***",
       "",
       "",
       {},
       {"OldPw7"}},
      {"empty", "", Outcome::Error, "Invalid uri ", "", "", {}, {}},
  };
  // ValuesIn copies the rows out of this reference, so each test owns its Case.
  return table;
}

// Empty fixture: GetParam() hands each test one row of the table.
class StartLinkCase : public testing::TestWithParam<Case> {};

// One test per row. A row fails if the outcome differs, if any warning differs, or if any secret
// appears in any shown text.
TEST_P(StartLinkCase, ParsesAndNeverShowsThePassword) {
  const Case& c = GetParam();
  // Declared before the parse so that the Debug line emitted by parse_server_url is captured as
  // the first record.
  base::ScopedLogCapture capture;
  auto result = parse_server_url(c.input);

  // Collects every text a user or log reader could see: the error text, both debug forms and the
  // full log text.
  std::vector<std::string> shown;  // every text the outcome shows
  switch (c.outcome) {
    case Outcome::ValidUrl: {
      // Streams the error text into the failure message, so a wrongly refused row shows why.
      ASSERT_TRUE(result.has_value()) << result.error();
      ASSERT_EQ(result->kind(), StartLink::Kind::ValidUrl);
      // Only meaningful for the ValidUrl kind, which is why the kind is asserted first.
      const auto& link = result->api_server_and_otp();
      EXPECT_EQ(link.server.href(), c.expected);
      EXPECT_EQ(link.session, c.session);
      EXPECT_EQ(link.otp, c.otp);
      EXPECT_EQ(result->session(), c.session);
      break;
    }
    case Outcome::DeprecatedUrl: {
      ASSERT_TRUE(result.has_value()) << result.error();
      ASSERT_EQ(result->kind(), StartLink::Kind::DeprecatedUrl);
      const auto& link = result->session_server_url();
      EXPECT_EQ(link.url.href(), c.expected);
      EXPECT_EQ(link.session, c.session);
      EXPECT_EQ(result->session(), c.session);
      break;
    }
    case Outcome::Error:
      // If an Error row unexpectedly parses, the failure message prints the debug form, which
      // masks the password, so the output does not leak it.
      ASSERT_FALSE(result.has_value()) << result->debug_form();
      EXPECT_EQ(result.error(), c.expected);
      shown.push_back(result.error());
      break;
  }
  // Both successful kinds add the compact form and the multi-line pretty form, so each is scanned
  // for secrets.
  if (result) {
    shown.push_back(result->debug_form(false));
    shown.push_back(result->debug_form(true));
  }

  // Warn records are collected in order for the exact comparison below. Records of every level
  // must use one of the two parser targets.
  std::vector<std::string> warnings;
  for (const auto& record : capture.records()) {
    if (record.level == Level::Warn)
      warnings.push_back(record.message);
    EXPECT_TRUE(record.target == kArgumentParserTarget ||
                record.target == kDeprecatedArgumentParserTarget)
        << record.target;
  }
  EXPECT_EQ(warnings, c.warnings);
  // Every parse, even of an empty string, logs at least one record. The first is a Debug line with
  // the input masked first and then escaped. Escaping first would turn a tab or line feed inside a
  // key into visible text, and the masking rules would then no longer recognise the key.
  ASSERT_FALSE(capture.records().empty());
  EXPECT_EQ(capture.records().front().level, Level::Debug);
  EXPECT_EQ(capture.records().front().message,
            "parse_server_url " + base::escape_controls(masked_link_text(c.input)));

  // The formatted log text covers every record, whatever its level, so a secret in any message is
  // caught.
  shown.push_back(capture.text());
  // Each secret is checked against each shown text. otp_plus_is_blank lists both the raw "Sec+9Pw"
  // and the decoded "Sec 9Pw", so neither form may leak.
  for (const auto& secret : c.secrets) {
    for (const auto& text : shown) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "'" << secret << "' shown in: " << text;
    }
  }
}

// Tests are named after Case::name, so names must stay unique and use only letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, StartLinkCase, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A link is outside text: its line breaks are escaped in the debug line and in the error, so a
// link cannot add a line of its own to the log or to the failure window's text.
TEST(StartLinkOutsideText, LineBreaksOfTheLinkCannotForgeALogLine) {
  // Imitates a log header; each separator tries to put it at the start of its own log line.
  const std::string forged = "[kestrano_lib][INFO] Session started";
  const struct {
    const char* name;
    std::string separator;
    const char* escaped;
  } separators[] = {
      {"LF", "\n", "\\n"},
      {"CR LF", "\r\n", "\\r\\n"},
      {"NEL", "\xC2\x85", "\\u{85}"},
      {"LS", "\xE2\x80\xA8", "\\u{2028}"},
  };
  for (const auto& s : separators) {
    SCOPED_TRACE(s.name);
    base::ScopedLogCapture capture;
    // The text is no URL, so both the error and the Debug line quote it in full, which is where a
    // raw separator could break the line.
    auto result = parse_server_url("not a link" + s.separator + forged);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Invalid uri not a link" + std::string(s.escaped) + forged);
    // Exactly one record, the Debug line: an invalid URI adds no warning.
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message,
              "parse_server_url not a link" + std::string(s.escaped) + forged);
    EXPECT_EQ(result.error().find(s.separator), std::string::npos);
    // The log holds one line, the debug line; no line starts with the forged header.
    const std::string log = capture.text();
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    // The only line feed is the one that ends the single log line, i.e. the last character.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    // For LF and CR LF the check is that no line starts with the forged header; for NEL and LS the
    // raw separator bytes must not appear in the log at all.
    EXPECT_EQ(log.find(s.separator == "\n" || s.separator == "\r\n" ? "\n" + forged : s.separator),
              std::string::npos)
        << log;
  }
}

// Two calls in one capture. Each call logs its Debug line before its warnings. The extra "lang"
// pair warns on the current form's target, and the removed-query warning goes to the deprecated
// target.
TEST(StartLinkTargets, WarningsGoToTheFormsTargets) {
  base::ScopedLogCapture capture;
  ASSERT_TRUE(parse_server_url(kLink + "?session=012345678&otp=Sec9Pw&lang=de"));
  // A one-digit session refuses the current form; the root path then fails the deprecated form
  // too, so the call returns an error after the Warn.
  ASSERT_FALSE(parse_server_url(kLink + "?session=1&otp=Sec9Pw"));
  std::vector<std::pair<std::string, Level>> seen;
  for (const auto& r : capture.records())
    seen.emplace_back(r.target, r.level);
  // Order matters: the pairs are compared as a sequence, not as a set.
  std::vector<std::pair<std::string, Level>> expected = {
      {"kestrano_lib::argument_parser", Level::Debug},
      {"kestrano_lib::argument_parser", Level::Warn},
      {"kestrano_lib::argument_parser", Level::Debug},
      {"kestrano_lib::argument_parser::deprecated26", Level::Warn},
  };
  EXPECT_EQ(seen, expected);
}

// parse_start_link takes a url::Url, so both absolute and resolved relative references can be
// passed.
TEST(StartLinkParse, TakesAParsedUrl) {
  // The capital letter tests scheme matching; the URL parser lower-cases the scheme, so
  // "Davodiveze" is read as the deprecated scheme.
  auto url = url::Url::parse("Davodiveze://" + kHost + "/srv/session/7/otp/OldPw7");
  ASSERT_TRUE(url);
  auto link = parse_start_link(*url);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->session_server_url().url.scheme(), "wss");
  EXPECT_EQ(link->session(), "7");

  // Resolution keeps the base's scheme and host and replaces the path, so only the session
  // changes, from 7 to 8.
  auto relative = url::Url::parse("/srv/session/8/otp/OldPw7", *url);
  ASSERT_TRUE(relative);
  auto resolved = parse_start_link(*relative);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->session(), "8");
}

TEST(StartLinkParse, ServerUrlResolvesRestPaths) {
  auto link = parse_server_url(kLink + "?session=012345678&otp=Sec9Pw");
  ASSERT_TRUE(link);
  // The API base ends in "/api/", so a relative join appends below it: "v3/..." becomes
  // "/api/v3/...". Without the trailing slash, the join would replace the "api" segment.
  auto rest = link->api_server_and_otp().server.join("v3/session/012345678/desktop-client/room");
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->href(), "https://" + kHost + "/api/v3/session/012345678/desktop-client/room");
}

// Each allowed host must work for both forms, and is_allowed_host must match it exactly.
TEST(AllowedHosts, EveryEntryServesBothForms) {
  // Pins the list's length, so adding or removing a host also requires updating this test.
  EXPECT_EQ(kAllowedHosts.size(), 9u);
  for (auto host : kAllowedHosts) {
    std::string h(host);
    auto current = parse_server_url("zvk-kestrano://" + h + "/?session=012345678&otp=Sec9Pw");
    ASSERT_TRUE(current) << h << ": " << current.error();
    EXPECT_EQ(current->api_server_and_otp().server.href(), "https://" + h + "/api/");
    auto deprecated = parse_server_url("davodiveze://" + h + "/srv/session/1/otp/OldPw7");
    ASSERT_TRUE(deprecated) << h << ": " << deprecated.error();
    EXPECT_EQ(deprecated->session_server_url().url.href(),
              "wss://" + h + "/srv/session/1/otp/OldPw7");
    EXPECT_TRUE(is_allowed_host(h));
    // A trailing dot, a missing first character and a leading space are each refused, so matching
    // is exact, not normalising or by suffix.
    EXPECT_FALSE(is_allowed_host(h + "."));
    EXPECT_FALSE(is_allowed_host(h.substr(1)));
    EXPECT_FALSE(is_allowed_host(" " + h));
  }
  EXPECT_FALSE(is_allowed_host(""));
  // The parent domain of kHost is refused: an allowed host does not extend to its parent domains.
  EXPECT_FALSE(is_allowed_host("production-placeholder.example"));
}

// masked_link_text works on raw text and replaces only secrets with "***". These are query values
// whose key decodes, ignoring case and tabs, to "otp" or "access_token" ("+" is not decoded, so
// "o+tp" stays). They also include path segments after an "otp" segment, up to '?' or '#'. Further
// secrets are access_token values in the fragment and the user-info password up to the authority's
// last '@'. Keys without '=' stay, as do "otpx" and "token".
TEST(MaskedLinkText, ReplacesEveryPasswordAndNothingElse) {
  struct {
    std::string in, out;
  } cases[] = {
      {"zvk-kestrano://h/?session=1&otp=pw&x=2#f", "zvk-kestrano://h/?session=1&otp=***&x=2#f"},
      {"?OTP=a&Otp=b&oTp&otpx=c", "?OTP=***&Otp=***&oTp&otpx=c"},
      {"?%6Ftp=a&%4f%54%50=b&o%74p=c&o\ttp=d", "?%6Ftp=***&%4f%54%50=***&o%74p=***&o\ttp=***"},
      {"?o+tp=a&otp+=b", "?o+tp=a&otp+=b"},
      {"?otp=a=b&otp=", "?otp=***&otp=***"},
      {"?a=1&&otp=x&", "?a=1&&otp=***&"},
      {"?otp=a#otp=b", "?otp=***#otp=b"},
      {"x://h/#?otp=a", "x://h/#?otp=a"},
      {"x://h/srv/session/1/otp/pw/more?otp=q", "x://h/srv/session/1/otp/***/more?otp=***"},
      {"x://h/otp/pw#otp/frag", "x://h/otp/***#otp/frag"},
      {"x://h/OTP/pw?y", "x://h/OTP/***?y"},
      {"x://h/%6ftp/pw", "x://h/%6ftp/***"},
      {"x://h/otp/./pw", "x://h/otp/***/***"},
      {"x://h/otp/a/../pw", "x://h/otp/***/../***"},
      // A non-special URL keeps "a\\b" as one segment, which ".." removes.
      {"x://h/otp/a\\b/../pw", "x://h/otp/***/../***"},
      {"x://h/otp/%2E/pw", "x://h/otp/***/***"},
      {"http:\\\\h\\otp\\pw\\x/y", "http:\\\\h\\otp\\***/y"},
      {"x://h/otp", "x://h/otp"},
      {"x://h/otp/", "x://h/otp/***"},
      {"not a url otp=x", "not a url otp=x"},
      {"otp/pw?otp=q", "otp/***?otp=***"},
      // A media server's URL carries its access token under this key.
      {"wss://h/rtc?access_token=eyJ.x&auto_subscribe=1",
       "wss://h/rtc?access_token=***&auto_subscribe=1"},
      {"?ACCESS_TOKEN=a&access%5Ftoken=b&access_tokens=c&token=d",
       "?ACCESS_TOKEN=***&access%5Ftoken=***&access_tokens=c&token=d"},
      // ... or in its fragment.
      {"wss://h/rtc#access_token=eyJ.x&y=1", "wss://h/rtc#access_token=***&y=1"},
      {"wss://h/?a=1#b=2&Access%5FToken=t#u", "wss://h/?a=1#b=2&Access%5FToken=***"},
      // The password of the user-info, up to the authority's last '@'.
      {"wss://user:pa55@h:443/rtc?x", "wss://user:***@h:443/rtc?x"},
      {"x://u:p:q@h@i/p@j", "x://u:***@i/p@j"},
      {" WSS:\\\\u:pw@h\\p", " WSS:\\\\u:***@h\\p"},
      {"https:u:pw@h", "https:u:***@h"},
      {"https://u:p\\w@h/", "https://u:***@h/"},
      {"wss://u:p\tw@h/", "wss://u:***@h/"},
      {"wss://user@h/", "wss://user@h/"},
      {"wss://user:@h/", "wss://user:@h/"},
      {"wss://h/a:b@c", "wss://h/a:b@c"},
      {"wss://h?u:pw@h", "wss://h?u:pw@h"},
      {"x:/u:pw@h", "x:/u:pw@h"},
      {"mailto:u:pw@h", "mailto:u:pw@h"},
      {"1x://u:pw@h", "1x://u:pw@h"},
      {"", ""},
  };
  // Each failure prints its input, since rows are not named.
  for (const auto& c : cases)
    EXPECT_EQ(masked_link_text(c.in), c.out) << c.in;
}

// A URL from outside in a log line: masked, then escaped, so that neither a secret nor a forged
// line reaches the log.
TEST(MaskedLinkText, UrlsForTheLogAreMaskedAndEscaped) {
  // Masking runs before escaping. The line feed and forged header lie inside the token's value up
  // to '&', so masking removes them along with the secret.
  EXPECT_EQ(url_for_log("ws://h/?access_token=s3cret\n[2026-01-01][INFO] forged&x=1"),
            "ws://h/?access_token=***&x=1");
  // A line break outside any secret survives masking and is escaped to visible "\r\n".
  EXPECT_EQ(url_for_log("ws://h/\r\n[forged]?a=1"), "ws://h/\\r\\n[forged]?a=1");
  // One URL with two secrets: the user-info password and a fragment access_token are both masked,
  // while the user name stays.
  EXPECT_EQ(url_for_log("wss://customer:s3cret@h/rtc#access_token=eyJ.x"),
            "wss://customer:***@h/rtc#access_token=***");
}

// Pins the exact debug text of both kinds: every field is shown except the password, which prints
// as *** without quotes.
TEST(StartLinkDebugForm, ShowsTheRecordWithoutThePassword) {
  auto current = parse_server_url(kLink + "?session=012345678&otp=Sec9Pw");
  ASSERT_TRUE(current);
  // Compact form: one line, fields in declaration order, strings quoted, absent parts as None.
  EXPECT_EQ(current->debug_form(),
            "ValidUrl(ApiServerAndOtp { server: Url { scheme: \"https\", cannot_be_a_base: false, "
            "username: \"\", password: None, host: Some(Domain(\"" +
                kHost +
                "\")), port: None, path: \"/api/\", query: None, fragment: None }, session: "
                "\"012345678\", otp: *** })");
  // Pretty form: four spaces per nesting level, one field per line, each with a trailing comma.
  EXPECT_EQ(current->debug_form(true),
            "ValidUrl(\n"
            "    ApiServerAndOtp {\n"
            "        server: Url {\n"
            "            scheme: \"https\",\n"
            "            cannot_be_a_base: false,\n"
            "            username: \"\",\n"
            "            password: None,\n"
            "            host: Some(\n"
            "                Domain(\n"
            "                    \"" +
                kHost +
                "\",\n"
                "                ),\n"
                "            ),\n"
                "            port: None,\n"
                "            path: \"/api/\",\n"
                "            query: None,\n"
                "            fragment: None,\n"
                "        },\n"
                "        session: \"012345678\",\n"
                "        otp: ***,\n"
                "    },\n"
                ")");

  // The deprecated link keeps user-info, port and fragment in its wss URL. The debug form shows
  // the user name, masks the user-info password as Some(***) and masks the path segment after
  // "otp".
  auto deprecated =
      parse_server_url("davodiveze://me:pw@" + kHost + ":8080/srv/session/42/otp/OldPw7#f");
  ASSERT_TRUE(deprecated);
  EXPECT_EQ(deprecated->debug_form(),
            "DeprecatedUrl(SessionServerUrl { url: Url { scheme: \"wss\", cannot_be_a_base: false, "
            "username: \"me\", password: Some(***), host: Some(Domain(\"" +
                kHost +
                "\")), port: Some(8080), path: \"/srv/session/42/otp/***\", query: None, "
                "fragment: Some(\"f\") }, session: \"42\" })");
  // The pretty form is checked only by absence: neither the path password nor the user-info
  // password may appear.
  EXPECT_EQ(deprecated->debug_form(true).find("OldPw7"), std::string::npos);
  // The user-info's password is a credential as well: never shown.
  EXPECT_EQ(deprecated->debug_form(true).find("\"pw\""), std::string::npos);
}

}  // namespace
}  // namespace kestrano::startlink
