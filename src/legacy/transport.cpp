#include "legacy/transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace kestrano::legacy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The client context: the system's trust store (OpenSSL's default paths, which SSL_CERT_FILE and
// SSL_CERT_DIR override), TLS 1.2 or later, the peer's certificate required.
base::Result<std::shared_ptr<ssl::context>, std::string> make_tls_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec)
    return base::unexpected("cannot load the trusted certificates: " + ec.message());
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->set_verify_mode(ssl::verify_peer, ec);
  if (ec)
    return base::unexpected("cannot require the server's certificate: " + ec.message());
  return context;
}

// The error's text; a failed certificate check also says why.
std::string error_text(const boost::system::error_code& ec, SSL* ssl_handle) {
  std::string text = ec.message();
  if (ssl_handle) {
    const long verify = SSL_get_verify_result(ssl_handle);
    if (verify != X509_V_OK)
      text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  }
  return text;
}

}  // namespace

asio::awaitable<base::Result<WsConnection, std::string>> connect_websocket(
    asio::any_io_executor executor, const url::Url& url) {
  // The path carries the session's password: nothing but TLS will do.
  if (url.scheme() != "wss")
    co_return base::unexpected("the scheme `" + url.scheme() +
                               "` is refused; the session server is reached over wss only");
  const auto& host = url.host();
  if (!host || host->kind() == url::Host::Kind::Empty)
    co_return base::unexpected(std::string("the URL names no host"));
  std::string host_name = *url.host_str();
  const bool is_address = host->kind() == url::Host::Kind::Ipv4 || host->kind() == url::Host::Kind::Ipv6;
  if (host->kind() == url::Host::Kind::Ipv6)
    host_name = host_name.substr(1, host_name.size() - 2);  // without the brackets
  const std::uint16_t port = url.port_or_known_default().value_or(443);

  auto context = make_tls_context();
  if (!context)
    co_return base::unexpected(std::move(context).error());
  auto ws = std::make_shared<WsStream>(executor, **context);
  SSL* ssl_handle = ws->next_layer().native_handle();

  // SNI carries a name only, never an address.
  if (!is_address && !SSL_set_tlsext_host_name(ssl_handle, host_name.c_str()))
    co_return base::unexpected(std::string("cannot set the server name for SNI"));
  // Host-name check of the certificate (an address is checked against the certificate's IP
  // entries).
  boost::system::error_code ec;
  ws->next_layer().set_verify_callback(ssl::host_name_verification(host_name), ec);
  if (ec)
    co_return base::unexpected("cannot check the server's host name: " + ec.message());

  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(host_name, std::to_string(port), use_tuple);
  if (resolve_ec)
    co_return base::unexpected(resolve_ec.message());

  auto& tcp_layer = beast::get_lowest_layer(*ws);
  tcp_layer.expires_after(kConnectTimeout);
  auto [connect_ec, endpoint] = co_await tcp_layer.async_connect(endpoints, use_tuple);
  if (connect_ec)
    co_return base::unexpected(connect_ec.message());
  (void)endpoint;

  tcp_layer.expires_after(kConnectTimeout);
  auto [tls_ec] = co_await ws->next_layer().async_handshake(ssl::stream_base::client, use_tuple);
  if (tls_ec)
    co_return base::unexpected(error_text(tls_ec, ssl_handle));

  // From here on the websocket's own timeouts apply: the handshake's, and none for idle reads.
  tcp_layer.expires_never();
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  ws->read_message_max(kMaxIncomingMessageSize);
  ws->auto_fragment(false);

  std::string host_header = url.host_str().value_or(host_name);
  if (url.port())
    host_header += ":" + std::to_string(*url.port());
  std::string target = url.path();
  if (url.query())
    target += "?" + *url.query();
  auto [ws_ec] = co_await ws->async_handshake(host_header, target, use_tuple);
  if (ws_ec)
    co_return base::unexpected(ws_ec.message());

  co_return WsConnection{std::move(*context), std::move(ws)};
}

}  // namespace kestrano::legacy
