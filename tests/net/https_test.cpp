// HTTPS requests against loopback servers that present certificates of the test authority.
#include "net/https.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "net/test_servers.h"

namespace kestrano::net {
namespace {

using namespace std::chrono_literals;
using testing::ConnectProxy;
using testing::HttpsServer;
namespace asio = boost::asio;
namespace http = boost::beast::http;

class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::trust_test_authority(); }

  HttpsTest() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~HttpsTest() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  base::Result<Response, Error> get(const std::string& url_text, RequestOptions options = {},
                                    Headers headers = {}) {
    auto url = url::Url::parse(url_text);
    EXPECT_TRUE(url.has_value()) << url_text;
    Request request{http::verb::get, *url, std::move(headers), {}};
    auto run = [&]() -> asio::awaitable<std::optional<base::Result<Response, Error>>> {
      co_return co_await https_request(io_.get_executor(), std::move(request), options);
    };
    return std::move(*asio::co_spawn(io_, run(), asio::use_future).get());
  }

  static std::string local(const HttpsServer& server, std::string_view host = "localhost",
                           std::string_view path = "/api/v3/x?y=1") {
    return "https://" + std::string(host) + ":" + std::to_string(server.port()) + std::string(path);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

TEST_F(HttpsTest, GetsTheAnswerWithHeadersAndSendsTheHostAsServerName) {
  HttpsServer server;
  server.set_response([](const testing::HttpRequest& request) {
    testing::HttpResponse response{http::status::not_found, 11};
    response.set("x-request-id", "first");
    response.insert("X-Request-Id", "second");
    response.body() =
        std::string(request.target()) + " " + std::string(request[http::field::authorization]);
    return response;
  });
  auto result = get(local(server), {}, {{"Authorization", "Bearer token"}});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 404u);
  EXPECT_EQ(result->body, "/api/v3/x?y=1 Bearer token");
  EXPECT_EQ(result->header_values("X-REQUEST-ID"), (std::vector<std::string_view>{"first", "second"}));
  EXPECT_EQ(server.server_names(), std::vector<std::string>{"localhost"});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0][http::field::host], "localhost:" + std::to_string(server.port()));
}

TEST_F(HttpsTest, AnIpAddressIsCheckedAgainstTheCertificateAndNotSentAsName) {
  HttpsServer server;
  auto result = get(local(server, "127.0.0.1"));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->body, "hello");
  EXPECT_EQ(server.server_names(), std::vector<std::string>{""});
}

TEST_F(HttpsTest, RefusesPeersThatTheTrustStoreOrTheNameCheckReject) {
  struct Case {
    const char* certificate;
    const char* host;
  } cases[] = {
      {.certificate = "untrusted", .host = "localhost"},
      {.certificate = "wrong-host", .host = "localhost"},
      {.certificate = "wrong-host", .host = "127.0.0.1"},  // an address the certificate does not name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certificate);
    HttpsServer server(c.certificate);
    auto result = get(local(server, c.host));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Tls) << result.error().message;
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(HttpsTest, WithoutVerificationAnUntrustedPeerIsAccepted) {
  HttpsServer server("untrusted");
  RequestOptions options;
  options.tls = make_tls_context({.verify_certificates = false}).value();
  auto result = get(local(server), options);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->body, "hello");
}

TEST_F(HttpsTest, ARedirectIsReturnedNotFollowed) {
  HttpsServer server;
  server.set_response([](const testing::HttpRequest&) {
    testing::HttpResponse response{http::status::found, 11};
    response.set(http::field::location, "https://elsewhere.invalid/");
    return response;
  });
  auto result = get(local(server));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 302u);
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpsTest, FailuresBeforeAnAnswerHaveTheirOwnKinds) {
  // A port that nobody listens on: bind one, note it, close it.
  std::uint16_t closed_port;
  {
    asio::ip::tcp::acceptor probe(io_, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  auto refused = get("https://127.0.0.1:" + std::to_string(closed_port) + "/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::Connect);

  auto unresolved = get("https://no-such-host.invalid/");
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(unresolved.error().kind, ErrorKind::Resolve);

  auto plain = get("http://localhost/");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind, ErrorKind::InvalidRequest);

  HttpsServer closing;
  closing.set_mode(HttpsServer::Mode::CloseAtOnce);
  auto closed = get(local(closing));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind, ErrorKind::Tls) << closed.error().message;
}

TEST_F(HttpsTest, ASilentServerEndsByTheDeadlineAndATokenCancels) {
  HttpsServer server;
  server.set_mode(HttpsServer::Mode::NeverAnswer);
  RequestOptions short_deadline;
  short_deadline.timeout = 200ms;
  auto timed_out = get(local(server), short_deadline);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind, ErrorKind::Timeout);

  // A server of its own, so that the count below is this request's alone: on a busy machine the
  // short deadline above can end the first request before it reached its server.
  HttpsServer silent;
  silent.set_mode(HttpsServer::Mode::NeverAnswer);
  async::CancellationToken token;
  RequestOptions cancellable;
  cancellable.cancel = token;
  std::thread canceller([&] {
    // Cancels once the request is in flight, and at the latest after the request's own deadline,
    // so that a request that never arrives fails the test instead of hanging it.
    const auto limit = std::chrono::steady_clock::now() + cancellable.timeout;
    while (silent.requests().empty() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(5ms);
    token.cancel();
  });
  auto cancelled = get(local(silent), cancellable);
  canceller.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);

  // A token cancelled before the request starts stops it before it connects.
  auto early = get(local(silent), cancellable);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(silent.requests().size(), 1u);
}

TEST_F(HttpsTest, ABodyOverTheLimitIsRefused) {
  HttpsServer server;
  server.set_response([](const testing::HttpRequest&) {
    testing::HttpResponse response{http::status::ok, 11};
    response.body() = std::string(4097, 'x');
    return response;
  });
  RequestOptions options;
  options.body_limit = 4096;
  auto result = get(local(server), options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::BodyTooLarge);
  options.body_limit = 4097;
  EXPECT_TRUE(get(local(server), options).has_value());

  // Reported with the head that had arrived.
  options.body_limit = 4096;
  options.report_body_errors = true;
  auto reported = get(local(server), options);
  ASSERT_TRUE(reported.has_value());
  EXPECT_EQ(reported->status, 200u);
  EXPECT_EQ(reported->header_values("content-length"), std::vector<std::string_view>{"4097"});
  ASSERT_TRUE(reported->body_error.has_value());
  EXPECT_EQ(reported->body_error->kind, ErrorKind::BodyTooLarge);
}

TEST_F(HttpsTest, AFailureBeforeTheHeadIsAnErrorEvenWhenBodyErrorsAreReported) {
  HttpsServer server;
  server.set_mode(HttpsServer::Mode::NeverAnswer);
  RequestOptions options;
  options.timeout = 200ms;
  options.report_body_errors = true;
  auto result = get(local(server), options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
}

TEST_F(HttpsTest, AProxyCarriesTheTunnelAndTheCheckStillAppliesInside) {
  HttpsServer server;
  ConnectProxy proxy;
  RequestOptions options;
  options.proxy =
      parse_proxy_url("http://us%65r:p%40ss@127.0.0.1:" + std::to_string(proxy.port())).value();
  auto result = get(local(server), options);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->body, "hello");
  EXPECT_EQ(proxy.targets(),
            std::vector<std::string>{"localhost:" + std::to_string(server.port())});
  // "user:p@ss" in base64.
  EXPECT_EQ(proxy.authorizations(), std::vector<std::string>{"Basic dXNlcjpwQHNz"});

  HttpsServer wrong("wrong-host");
  auto refused = get(local(wrong), options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::Tls);
}

TEST(ProxyUrl, ParsesHostPortAndCredentials) {
  struct Case {
    const char* text;
    std::optional<ProxyConfig> expected;
  } cases[] = {
      {.text = "http://proxy.example:3128", .expected = ProxyConfig{"proxy.example", 3128, ""}},
      {.text = "HTTP://proxy.example/", .expected = ProxyConfig{"proxy.example", 80, ""}},
      {.text = "http://[::1]:8080", .expected = ProxyConfig{"::1", 8080, ""}},
      {.text = "http://a:b@h:1", .expected = ProxyConfig{"h", 1, "Basic YTpi"}},
      {.text = "https://proxy.example", .expected = std::nullopt},
      {.text = "http://:80", .expected = std::nullopt},
      {.text = "http://h:0", .expected = std::nullopt},
      {.text = "http://h:65536", .expected = std::nullopt},
      {.text = "http://h:8x", .expected = std::nullopt},
      {.text = "proxy.example:3128", .expected = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_proxy_url(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (c.expected)
      EXPECT_EQ(*parsed, *c.expected);
    else
      EXPECT_EQ(parsed.error().find("b@"), std::string::npos);
  }
}

}  // namespace
}  // namespace kestrano::net
