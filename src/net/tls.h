// TLS client connections for everything the program reaches over the network (the REST API, the
// crash-report endpoint, the legacy session server's websocket): the certificate chain is checked
// against the system's trust store (OpenSSL's default verify paths, which honour SSL_CERT_FILE and
// SSL_CERT_DIR, and on Windows also the system's ROOT store), the peer's name against the host that was asked for, and the host is sent as SNI.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "async/cancellation.h"
#include "base/result.h"

namespace kestrano::net {

enum class ErrorKind {
  InvalidRequest,  // the request could not be formed (not https, no host, ...)
  Resolve,         // the host name did not resolve
  Connect,         // no TCP connection (refused, unreachable)
  Proxy,           // the proxy refused the tunnel or answered nonsense
  Tls,             // handshake failed: untrusted chain, wrong host name, protocol error
  Timeout,         // the deadline passed
  Cancelled,       // the cancellation token fired
  Io,              // the connection failed after it was made
  Protocol,        // the peer's answer is not well-formed HTTP
  BodyTooLarge,    // the answer's body exceeds the limit
};

struct Error {
  ErrorKind kind;
  // A text for logs and error values; it names the host, never a path, query or credential.
  std::string message;
};

std::string_view error_kind_name(ErrorKind kind);

struct TlsOptions {
  // Off only where a user explicitly asked for it (the crash reporter's SSL_VERIFY=false).
  bool verify_certificates = true;
};

// A client context: TLS 1.2 or newer, the system's trust store, peer verification unless switched
// off. One context may serve any number of connections.
base::Result<std::shared_ptr<boost::asio::ssl::context>, Error> make_tls_context(
    const TlsOptions& options = {});

// An HTTP proxy reached in the clear, asked for a tunnel with CONNECT.
struct ProxyConfig {
  std::string host;
  std::uint16_t port = 0;
  // The value of a Proxy-Authorization header ("Basic ..."), empty without credentials.
  std::string authorization;

  friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

// "http://[user[:password]@]host[:port]" (port 80 by default; "https://" proxies are not
// supported). The error text never repeats the credentials.
base::Result<ProxyConfig, std::string> parse_proxy_url(std::string_view text);

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

struct ConnectOptions {
  // The connection (resolve, connect, tunnel, handshake) must be made by then.
  std::chrono::steady_clock::time_point deadline;
  std::optional<ProxyConfig> proxy;
  // Cancels the connection attempt; the caller's own operations afterwards are its own affair.
  std::optional<async::CancellationToken> cancel;
};

// Resolves `host`, connects (through the proxy when one is given), prepares SNI and the peer-name
// check for `host` (a DNS name or an IP literal) and performs the handshake. The stream's executor
// is a strand of `executor`; callers keep every later operation on it.
boost::asio::awaitable<base::Result<std::unique_ptr<TlsStream>, Error>> connect_tls(
    boost::asio::any_io_executor executor, std::shared_ptr<boost::asio::ssl::context> context,
    std::string host, std::uint16_t port, ConnectOptions options);

}  // namespace kestrano::net
