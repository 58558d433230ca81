#include "net/test_servers.h"

#include <cstdlib>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/ssl.h>

namespace kestrano::net::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}

std::string test_certs_dir() {
  return KESTRANO_TEST_CERTS;
}

void trust_test_authority() {
  const std::string file = test_certs_dir() + "/ca.crt";
#ifdef _WIN32
  // The C runtime's environment, which OpenSSL reads (an empty value removes the variable).
  _putenv_s("SSL_CERT_FILE", file.c_str());
  _putenv_s("SSL_CERT_DIR", "");
#else
  ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
#endif
}

HttpsServer::HttpsServer(std::string certificate) {
  const std::string dir = test_certs_dir();
  tls_.use_certificate_chain_file(dir + "/" + certificate + ".crt");
  tls_.use_private_key_file(dir + "/" + certificate + ".key", asio::ssl::context::pem);
  SSL_CTX_set_tlsext_servername_arg(tls_.native_handle(), this);
  SSL_CTX_set_tlsext_servername_callback(
      tls_.native_handle(), +[](SSL* ssl, int*, void* arg) -> int {
        auto* self = static_cast<HttpsServer*>(arg);
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        std::lock_guard lock(self->mutex_);
        self->server_names_.emplace_back(name ? name : "");
        return SSL_TLSEXT_ERR_OK;
      });
  respond_ = [](const HttpRequest&) {
    HttpResponse response{http::status::ok, 11};
    response.body() = "hello";
    return response;
  };
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

HttpsServer::~HttpsServer() {
  io_.stop();
  thread_.join();
}

void HttpsServer::set_response(std::function<HttpResponse(const HttpRequest&)> respond) {
  std::lock_guard lock(mutex_);
  respond_ = std::move(respond);
}

std::vector<HttpRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> HttpsServer::server_names() const {
  std::lock_guard lock(mutex_);
  return server_names_;
}

void HttpsServer::accept() {
  asio::co_spawn(
      io_,
      [this]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
          if (ec)
            co_return;
          ++connections_;
          asio::co_spawn(
              io_,
              [this, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
                if (mode_ == Mode::CloseAtOnce) {
                  socket.close();
                  co_return;
                }
                asio::ssl::stream<tcp::socket> stream(std::move(socket), tls_);
                auto [handshake_ec] =
                    co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
                if (handshake_ec)
                  co_return;
                beast::flat_buffer buffer;
                HttpRequest request;
                auto [read_ec, read] = co_await http::async_read(stream, buffer, request, kTuple);
                (void)read;
                if (read_ec)
                  co_return;
                std::function<HttpResponse(const HttpRequest&)> respond;
                {
                  std::lock_guard lock(mutex_);
                  requests_.push_back(request);
                  respond = respond_;
                }
                if (mode_ == Mode::NeverAnswer) {
                  // Hold the connection open without a word until the server stops.
                  asio::steady_timer forever(io_, std::chrono::hours(1));
                  co_await forever.async_wait(kTuple);
                  co_return;
                }
                HttpResponse response = respond(request);
                response.prepare_payload();
                co_await http::async_write(stream, response, kTuple);
                co_await stream.async_shutdown(kTuple);
              },
              asio::detached);
        }
      },
      asio::detached);
}

ConnectProxy::ConnectProxy() {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

ConnectProxy::~ConnectProxy() {
  io_.stop();
  thread_.join();
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::vector<std::string> ConnectProxy::authorizations() const {
  std::lock_guard lock(mutex_);
  return authorizations_;
}

namespace {

asio::awaitable<void> pipe(tcp::socket& from, tcp::socket& to) {
  char data[16384];
  for (;;) {
    auto [read_ec, n] = co_await from.async_read_some(asio::buffer(data), kTuple);
    if (read_ec)
      break;
    auto [write_ec, written] = co_await asio::async_write(to, asio::buffer(data, n), kTuple);
    (void)written;
    if (write_ec)
      break;
  }
  boost::system::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

void ConnectProxy::accept() {
  asio::co_spawn(
      io_,
      [this]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
          if (ec)
            co_return;
          asio::co_spawn(
              io_,
              [this, client = std::make_shared<tcp::socket>(std::move(socket))]() mutable
              -> asio::awaitable<void> {
                beast::flat_buffer buffer;
                http::request_parser<http::empty_body> parser;
                auto [read_ec, read] =
                    co_await http::async_read_header(*client, buffer, parser, kTuple);
                (void)read;
                if (read_ec || parser.get().method() != http::verb::connect)
                  co_return;
                const std::string target(parser.get().target());
                {
                  std::lock_guard lock(mutex_);
                  targets_.push_back(target);
                  authorizations_.emplace_back(parser.get()[http::field::proxy_authorization]);
                }
                const auto colon = target.rfind(':');
                tcp::resolver resolver(io_);
                auto [resolve_ec, endpoints] = co_await resolver.async_resolve(
                    target.substr(0, colon), target.substr(colon + 1), kTuple);
                auto upstream = std::make_shared<tcp::socket>(io_);
                boost::system::error_code connect_ec = resolve_ec;
                if (!connect_ec)
                  std::tie(connect_ec, std::ignore) =
                      co_await asio::async_connect(*upstream, endpoints, kTuple);
                const std::string answer = connect_ec ? "HTTP/1.1 502 Bad Gateway\r\n\r\n"
                                                      : "HTTP/1.1 200 Connection established\r\n\r\n";
                co_await asio::async_write(*client, asio::buffer(answer), kTuple);
                if (connect_ec)
                  co_return;
                asio::co_spawn(
                    io_, [client, upstream]() -> asio::awaitable<void> {
                      co_await pipe(*upstream, *client);
                    },
                    asio::detached);
                co_await pipe(*client, *upstream);
              },
              asio::detached);
        }
      },
      asio::detached);
}

}  // namespace kestrano::net::testing
