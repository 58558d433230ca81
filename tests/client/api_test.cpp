// The REST calls against the loopback HTTPS service (client/rest_service.h) with the test
// certificate authority: the request, the status that is never judged, the request-id rules, the
// body rules end to end, failed sends (refused, wrong host name, untrusted chain), the deadline,
// cancellation, redirects and the body bound. Every test ends with a sweep: neither the one-time
// password nor the room's access token shows in any log line or ApiError.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "client/api/api.h"
#include "client/api/body_reader.h"
#include "client/rest_service.h"
#include "net/test_servers.h"

namespace kestrano::client::api {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;

// Secret-looking values that TearDown and error_of search for in logs and errors. The session id
// is the path segment in every URL checked below.
constexpr std::string_view kOtp = "Otp-Secret-4711";
constexpr std::string_view kToken = "Token-Secret-0815";
constexpr std::string_view kSession = "012345678";

// A well-formed room answer in object form whose token is the secret kToken.
const std::string kCredentials =
    std::string(R"({"success":true,"message":"ok","data":{"token":")") + std::string(kToken) +
    R"(","host":"media.example:7880"}})";
// The allowlist is null, which decodes as an empty list, as the success test checks.
const char* const kFeaturesData =
    R"({"applicationFilter":{"allowlist":null,"blocklist":["Notepad*"]},)"
    R"("marker":{"color":[255,0,0,128],"displayMs":0,"fadeMs":3000,"width":10},"viewerPointer":true})";

// Wraps a data value in the success envelope, e.g. features_body("1") gives
// {"success":true,"message":"ok","data":1}.
std::string features_body(const std::string& data = kFeaturesData) {
  return R"({"success":true,"message":"ok","data":)" + data + "}";
}

// Header lines as the service sends them: [[name, value], ...] in this order.
json headers(std::initializer_list<std::pair<std::string, std::string>> lines) {
  // Kept as an array of pairs, not an object, so a header name may repeat, as the request-id case
  // with two spellings needs.
  json out = json::array();
  for (const auto& [name, value] : lines)
    out.push_back(json::array({name, value}));
  return out;
}

// One scripted reply: its status, the raw body text and the header lines.
json answer(int status, const std::string& body, json header_lines = json::array()) {
  return {{"status", status}, {"body", body}, {"headers", std::move(header_lines)}};
}

// Runs the call on `io` until it and everything else queued there completes.
template <class T>
T run(asio::awaitable<T> task, asio::io_context& io) {
  // io.run() returns once the spawned call and all other work on io are done. A call that
  // completes has filled out by then, before it is moved out.
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      asio::detached);
  io.run();
  return std::move(*out);
}

// Overload for calls with nothing else to run beside them: each call gets a fresh io_context.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  return run(std::move(task), io);
}

class RestApi : public ::testing::Test {
 protected:
  // Trusted once for the whole suite so that the service's chain verifies. The untrusted port in
  // FailedSends is still expected to fail.
  static void SetUpTestSuite() { net::testing::trust_test_authority(); }

  // Runs after every test and fails it if either secret appears anywhere in the captured log text.
  void TearDown() override {
    const std::string logged = capture_.text();
    EXPECT_EQ(logged.find(kOtp), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kToken), std::string::npos) << logged;
  }

  // Builds what the API calls take: the base URL for this port and host, the session id and the
  // one-time password.
  startlink::ApiServerAndOtp link(std::uint16_t port, std::string_view host = "localhost") {
    return {url::Url::parse(service_.api_base(port, host)).value(), std::string(kSession),
            std::string(kOtp)};
  }
  // The full URL the client is expected to log and report, e.g. url("room", p) ends in
  // v3/session/012345678/desktop-client/room.
  std::string url(std::string_view call, std::uint16_t port) {
    return service_.api_base(port) + "v3/session/012345678/desktop-client/" + std::string(call);
  }

  // The error, checked for the secrets.
  template <class T>
  ApiError error_of(base::Result<T, ApiError> result) {
    // If the call unexpectedly succeeded, this returns an empty error after the EXPECT has
    // recorded the failure.
    EXPECT_FALSE(result);
    if (result)
      return {};
    // The debug form is what a log line or report would show, so the secrets are checked there as
    // well.
    const std::string shown = debug_form(result.error());
    EXPECT_EQ(shown.find(kOtp), std::string::npos) << shown;
    EXPECT_EQ(shown.find(kToken), std::string::npos) << shown;
    return std::move(result).error();
  }

  base::Result<RoomCredentials, ApiError> credentials(CallOptions options = {}) {
    return run(get_room_credentials(link(service_.port()), std::move(options)));
  }
  base::Result<SessionFeatures, ApiError> features(CallOptions options = {}) {
    return run(get_session_features(link(service_.port()), std::move(options)));
  }

  // Matches the exact level, the api target and the exact message. On a miss, it adds a failure
  // that carries the whole log.
  bool logged(base::Level level, const std::string& message) {
    for (const auto& record : capture_.records()) {
      if (record.level == level && record.target == "kestrano_lib::api" &&
          record.message == message)
        return true;
    }
    ADD_FAILURE() << "not logged: " << message << "\nlog:\n" << capture_.text();
    return false;
  }

  // Declared before service_, so the capture is set up before the service and torn down after it.
  base::ScopedLogCapture capture_;
  testing::RestService service_;
};

TEST_F(RestApi, RoomCredentialsRequestAndSuccess) {
  service_.script(json::array({answer(200, kCredentials)}));
  auto result = credentials();
  ASSERT_TRUE(result) << debug_form(result.error());
  EXPECT_EQ(*result, (RoomCredentials{std::string(kToken), "media.example:7880"}));

  json requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/api/v3/session/012345678/desktop-client/room");
  EXPECT_EQ(requests[0]["servername"], "localhost");
  // Counts Authorization headers so that a duplicate fails the test, not only a wrong value. The
  // value carries the one-time password as a bearer token.
  int authorizations = 0;
  for (const auto& header : requests[0]["headers"]) {
    if (header[0].get<std::string>() == "Authorization") {
      EXPECT_EQ(header[1], "Bearer " + std::string(kOtp));
      ++authorizations;
    }
  }
  EXPECT_EQ(authorizations, 1);
  // No x-request-id header was sent, so the debug line shows None.
  logged(base::Level::Debug, "x-request-id None");
  logged(base::Level::Info, "Decoded API success response from " + url("room", service_.port()));
}

TEST_F(RestApi, SessionFeaturesRequestAndSuccess) {
  service_.script(json::array({answer(
      200, features_body(), headers({{"Content-Type", "application/json; charset=utf-8"}}))}));
  auto result = features();
  ASSERT_TRUE(result) << debug_form(result.error());
  EXPECT_EQ(result->application_filter.blocklist, std::vector<std::string>{"Notepad*"});
  // The null allowlist in kFeaturesData arrives as an empty list.
  EXPECT_TRUE(result->application_filter.allowlist.empty());
  EXPECT_EQ(result->marker.color, (std::vector<std::uint8_t>{255, 0, 0, 128}));
  EXPECT_EQ(result->marker.fade_ms, 3000u);
  EXPECT_EQ(service_.requests()[0]["path"], "/api/v3/session/012345678/desktop-client/feature");
}

TEST_F(RestApi, StatusIsNeverJudged) {
  const std::string error_body =
      R"({"success":false,"message":"Expired","error":{"message":"otp expired"},"request_id":"r-1"})";
  // Answers are consumed in order. A 500 with a success body still succeeds, while an error body
  // fails whatever the status, 200 included.
  service_.script(json::array({answer(500, kCredentials), answer(200, error_body),
                               answer(404, error_body), answer(599, error_body)}));
  EXPECT_TRUE(credentials());
  // Success, message, error message and request id, as in error_body.
  const ApiErrorResponse expected{false, "Expired", {"otp expired"}, "r-1"};
  const std::string room = url("room", service_.port());
  EXPECT_EQ(error_of(credentials()), (ApiError{ApiError::Response{room, expected}}));
  EXPECT_EQ(error_of(credentials()), (ApiError{ApiError::Response{room, expected}}));
  EXPECT_EQ(error_of(credentials()), (ApiError{ApiError::Response{room, expected}}));
  // Only the three failures are logged, each with its status and reason phrase; 599 has no known
  // phrase.
  for (std::string status : {"200 OK", "404 Not Found", "599 <unknown status code>"})
    logged(base::Level::Error, "Received API error response " + status + " from " + room + " `" +
                                   debug_form(expected) + "`");
}

TEST_F(RestApi, RequestIdRules) {
  struct Case {
    json header_lines;
    std::string body_request_id;  // JSON text after "request_id": or empty for none
    std::optional<std::string> expected;
  };
  // A body request_id that is present and not null wins over the header. Header names match in any
  // letter case, and the first of two headers is used. A value with a byte outside ASCII gives an
  // empty id.
  const Case cases[] = {
      {headers({}), "", std::nullopt},
      {headers({{"x-request-id", "hdr-1"}}), "", "hdr-1"},
      {headers({{"X-Request-ID", "hdr-1"}}), "null", "hdr-1"},
      {headers({{"x-request-id", "hdr-1"}}), "\"body-1\"", "body-1"},
      {headers({}), "null", std::nullopt},
      {headers({{"x-request-id", "first"}, {"X-Request-Id", "second"}}), "", "first"},
      // The byte 0xE9 (sent as Latin-1): present but empty.
      {headers({{"x-request-id", "caf\u00e9"}}), "", ""},
      {headers({{"x-request-id", "a b\tc"}}), "", "a b\tc"},
  };
  for (const Case& c : cases) {
    std::string body = R"({"success":false,"message":"m","error":{"message":"e"})";
    // Adds the request_id field only when the case has one, e.g. "null" yields
    // ...,"request_id":null}.
    body += c.body_request_id.empty() ? "}" : ",\"request_id\":" + c.body_request_id + "}";
    // Status 403 with an error body makes every case a Response error, so its request id can be
    // read.
    service_.script(json::array({answer(403, body, c.header_lines)}));
    ApiError error = error_of(features());
    auto* response = std::get_if<ApiError::Response>(&error.value);
    ASSERT_NE(response, nullptr) << c.header_lines.dump() << " " << debug_form(error);
    EXPECT_EQ(response->response.request_id, c.expected) << c.header_lines.dump() << " " << body;
  }
  // A body that does not decode keeps the header's request id.
  service_.script(json::array({answer(200, "", headers({{"x-request-id", "hdr-2"}}))}));
  // The empty body decodes as neither form, yet the header's id is still reported.
  EXPECT_EQ(error_of(features()),
            (ApiError{ApiError::FailedParseResponse{
                url("feature", service_.port()), "Could not parse API error response", "hdr-2"}}));
  logged(base::Level::Debug, "x-request-id Some(\"hdr-2\")");
}

TEST_F(RestApi, BodiesThatDoNotDecode) {
  // Valid marker fields, reused in the last two bodies so that only the filter or viewerPointer is
  // wrong there.
  std::string marker_fields = R"("color":[],"displayMs":0,"fadeMs":0,"width":0)";
  auto with_marker = [](const std::string& marker) {
    return features_body(R"({"applicationFilter":{"allowlist":[],"blocklist":[]},"marker":{)" +
                         marker + R"(},"viewerPointer":true})");
  };
  // Each body fails to decode: empty, not JSON, trailing text, no data, a repeated key, a
  // fractional or negative width, a color value above 255, a missing allowlist key, and a string
  // where a boolean belongs.
  const std::string bodies[] = {
      "",
      "not json",
      features_body() + " trailing",
      R"({"success":true,"message":"ok"})",
      R"({"success":true,"success":true,"message":"ok","data":)" + std::string(kFeaturesData) + "}",
      with_marker(R"("color":[],"displayMs":0,"fadeMs":0,"width":20.5)"),
      with_marker(R"("color":[],"displayMs":0,"fadeMs":0,"width":-1)"),
      with_marker(R"("color":[256,0,0],"displayMs":0,"fadeMs":0,"width":0)"),
      features_body(R"({"applicationFilter":{"blocklist":[]},"marker":{)" + marker_fields +
                    R"(},"viewerPointer":true})"),
      features_body(R"({"applicationFilter":{"allowlist":[],"blocklist":[]},"marker":{)" +
                    marker_fields + R"(},"viewerPointer":"yes"})"),
  };
  const std::string feature = url("feature", service_.port());
  for (const std::string& body : bodies) {
    service_.script(json::array({answer(200, body)}));
    EXPECT_EQ(error_of(features()),
              (ApiError{ApiError::FailedParseResponse{feature, "Could not parse API error response",
                                                      std::nullopt}}))
        << body;
  }
  // The line names the body (of this call), the URL, the request id and the reader's error.
  logged(base::Level::Error,
         "Could not decode API response `" + bodies[3] + "` from " + feature +
             " with request-id None - Error: " +
             debug_form(JsonReadError{std::string(kNoVariantMessage), 1, bodies[3].size()}));
}

TEST_F(RestApi, BodiesThatDecodeByTheLenientRules) {
  // Array forms, null lists, a Latin-1 body.
  service_.script(json::array(
      {answer(200, "[true,\"ok\",[\"" + std::string(kToken) + "\",\"h:1\"]]"),
       answer(200, R"({"success":true,"message":"ok","data":{"token":"t","host":"h","x":[]}})"),
       {{"status", 200},
        {"body_base64", "eyJzdWNjZXNzIjp0cnVlLCJtZXNzYWdlIjoi5CIsImRhdGEiOlsidCIsImgiXX0="},
        {"headers", headers({{"Content-Type", "application/json; charset=ISO-8859-1"}})}}}));
  // The first reply is the array form, [success, message, [token, host]], so host is the second
  // inner element.
  auto first = credentials();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->host, "h:1");
  // The second reply carries an extra field x, which does not stop decoding. The third is base64
  // bytes sent with a Latin-1 charset header.
  EXPECT_TRUE(credentials());
  EXPECT_TRUE(credentials());

  service_.script(
      json::array({answer(200, features_body(R"([[null,null],[[1,2,3],1500,0,8],false])"))}));
  // Features in array form with null lists; the marker array's values match the struct initializer
  // below by position.
  auto decoded = features();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->marker, (SessionFeaturesMarker{{1, 2, 3}, 1500, 0, 8}));
}

TEST_F(RestApi, UndecodableCredentialsAreNotLogged) {
  // The body carries the token: the line leaves it out.
  const std::string body =
      R"({"success":true,"message":"ok","data":{"token":")" + std::string(kToken) + R"("}})";
  service_.script(json::array({answer(200, body)}));
  const std::string room = url("room", service_.port());
  EXPECT_EQ(error_of(credentials()),
            (ApiError{ApiError::FailedParseResponse{room, "Could not parse API error response",
                                                    std::nullopt}}));
  // The data lacks host, so decoding fails. The logged body is left empty so the token stays out,
  // while the reader error still reports the full body.size().
  logged(base::Level::Error,
         "Could not decode API response `` from " + room + " with request-id None - Error: " +
             debug_form(JsonReadError{std::string(kNoVariantMessage), 1, body.size()}));
}

TEST_F(RestApi, FailedSends) {
  // A port nobody listens on: bound, then released.
  std::uint16_t closed_port = 0;
  {
    // Binding port 0 takes a free port from the system. The acceptor closes at the end of the
    // block, leaving that port with no listener.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  // Three ways the send fails: no listener, a certificate for another host name, and a chain from
  // an authority not trusted.
  for (std::uint16_t port : {closed_port, service_.wrong_host_port(), service_.untrusted_port()}) {
    // Clears the log so that logged sees only this port's line.
    capture_.clear();
    ApiError error = error_of(run(get_room_credentials(link(port))));
    auto* failed = std::get_if<ApiError::FailedSend>(&error.value);
    ASSERT_NE(failed, nullptr) << debug_form(error);
    EXPECT_EQ(failed->url, url("room", port));
    EXPECT_FALSE(failed->message.empty());
    logged(base::Level::Error, "Could not send API request " + url("room", port));
  }
  // The handshakes failed: no request reached the service.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(RestApi, SilentServerEndsByTheDeadline) {
  // The service never answers, so only the 300 ms deadline ends the call.
  service_.script(json::array({{{"never", true}}}));
  CallOptions options;
  options.timeout = 300ms;
  ApiError error = error_of(credentials(options));
  EXPECT_TRUE(std::holds_alternative<ApiError::FailedSend>(error.value)) << debug_form(error);
}

TEST_F(RestApi, BodyThatStopsArrivingEndsByTheDeadline) {
  // Content-Length promises 400 bytes and the body is held back, so the head arrives and the body
  // read waits.
  service_.script(json::array({{{"status", 200},
                                {"body", features_body()},
                                {"headers", headers({{"Content-Length", "400"}})},
                                {"stall_body", true}}}));
  // The deadline covers the whole call: it must leave the handshake and the head time to arrive
  // on a loaded machine, so that it is the stalled body that it ends.
  CallOptions options;
  options.timeout = 5s;
  ApiError error = error_of(features(options));
  const std::string feature = url("feature", service_.port());
  EXPECT_EQ(error, (ApiError{ApiError::FailedParseResponse{
                       feature, "Could not read API error response body as text", std::nullopt}}))
      << debug_form(error);
  bool found = false;
  const std::string start = "Could not read API error response body from " + feature +
                            " as text. Had status 200 OK. Error: ";
  // Only the start of the message is fixed; the error text after it is not compared.
  for (const auto& record : capture_.records())
    found = found || record.message.rfind(start, 0) == 0;
  EXPECT_TRUE(found) << capture_.text();
}

TEST_F(RestApi, CancellationEndsTheCall) {
  service_.script(json::array({{{"never", true}}}));
  // The timer cancels the token after 100 ms on the same io_context, while the call waits on the
  // silent service.
  async::CancellationToken token;
  CallOptions options;
  options.cancel = token;
  asio::io_context io;
  asio::steady_timer timer(io, 100ms);
  timer.async_wait([token](const boost::system::error_code&) { token.cancel(); });
  ApiError error = error_of(run(get_room_credentials(link(service_.port()), options), io));
  EXPECT_TRUE(std::holds_alternative<ApiError::FailedSend>(error.value)) << debug_form(error);

  // Cancelled before it starts.
  ApiError early = error_of(credentials(options));
  // The token is already cancelled, so reusing options ends this call too, also as FailedSend.
  EXPECT_TRUE(std::holds_alternative<ApiError::FailedSend>(early.value)) << debug_form(early);
}

TEST_F(RestApi, RedirectIsNotFollowed) {
  // The redirect's own (empty) body is judged; the target, which would succeed, is never asked.
  service_.script(json::array({{{"redirect", "/api/v3/session/012345678/desktop-client/room"}},
                               answer(200, kCredentials)}));
  ApiError error = error_of(credentials());
  EXPECT_EQ(error, (ApiError{ApiError::FailedParseResponse{url("room", service_.port()),
                                                           "Could not parse API error response",
                                                           std::nullopt}}));
  EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(RestApi, BodyBound) {
  CallOptions options;
  options.body_limit = 4096;
  // Exactly at the bound: read; one byte more: not received.
  std::string at_bound = features_body();
  // Pads with spaces, which JSON allows after the value, to exactly 4096 bytes. The second answer
  // is 4097 bytes and fails as unreadable body text.
  at_bound.resize(options.body_limit, ' ');
  service_.script(json::array({answer(200, at_bound), answer(200, at_bound + " ")}));
  EXPECT_TRUE(features(options));
  ApiError error = error_of(features(options));
  EXPECT_EQ(error, (ApiError{ApiError::FailedParseResponse{
                       url("feature", service_.port()),
                       "Could not read API error response body as text", std::nullopt}}))
      << debug_form(error);
}

TEST_F(RestApi, UrlThatCannotBeBuilt) {
  // With a mailto: base, the call fails before sending, with FailedBeforeSend naming the call.
  startlink::ApiServerAndOtp bad{url::Url::parse("mailto:api").value(), std::string(kSession),
                                 std::string(kOtp)};
  ApiError error = error_of(run(get_session_features(bad)));
  EXPECT_EQ(
      error,
      (ApiError{ApiError::FailedBeforeSend{"Could not build url for `get_session_features`"}}));
  bool found = false;
  // Only the prefix is fixed; the reason the URL could not be built follows the colon.
  for (const auto& record : capture_.records())
    found =
        found || record.message.rfind("Could not build url for `get_session_features`: ", 0) == 0;
  EXPECT_TRUE(found) << capture_.text();
}

}  // namespace
}  // namespace kestrano::client::api
