// Loopback peers for the network tests: an HTTPS server presenting a certificate of the test
// authority, and an HTTP proxy that opens CONNECT tunnels. Both run on an io_context of their own
// thread and record what they saw.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace kestrano::net::testing {

// The folder that kestrano_test_certificates made.
std::string test_certs_dir();
// Points SSL_CERT_FILE at the test authority, so that the default verify paths trust it.
void trust_test_authority();

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

class HttpsServer {
 public:
  enum class Mode { Answer, NeverAnswer, CloseAtOnce };
  // `certificate` is "server", "wrong-host" or "untrusted" (files in the certificate folder).
  explicit HttpsServer(std::string certificate = "server");
  ~HttpsServer();

  std::uint16_t port() const { return port_; }
  void set_mode(Mode mode) { mode_ = mode; }
  // The answer to every request; by default 200 with the body "hello".
  void set_response(std::function<HttpResponse(const HttpRequest&)> respond);

  std::vector<HttpRequest> requests() const;
  // The server names that clients sent in their hellos ("" for none).
  std::vector<std::string> server_names() const;
  int connections() const { return connections_; }

 private:
  void accept();

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::atomic<Mode> mode_{Mode::Answer};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::function<HttpResponse(const HttpRequest&)> respond_;
  std::vector<HttpRequest> requests_;
  std::vector<std::string> server_names_;
  std::thread thread_;
};

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  std::uint16_t port() const { return port_; }
  // The targets of the CONNECT requests received, and their Proxy-Authorization values.
  std::vector<std::string> targets() const;
  std::vector<std::string> authorizations() const;

 private:
  void accept();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<std::string> authorizations_;
  std::thread thread_;
};

}  // namespace kestrano::net::testing
