/*
 * Opens the websocket to a session server: it refuses anything but a wss URL with a host, makes a
 * TLS connection within a deadline that the optional token can cancel, sets the websocket's idle
 * limit, keep-alive pings, message bound and framing, then performs the handshake. The TLS context
 * is returned with the stream because the stream was made with it. close_connection shuts the TCP
 * socket underneath so that any pending operation ends with an error.
 */
#include "legacy/transport.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

namespace kestrano::legacy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

asio::awaitable<base::Result<WsConnection, std::string>> connect_websocket(
    asio::any_io_executor executor, const url::Url& url,
    std::optional<async::CancellationToken> cancel, WsTimeouts timeouts) {
  // The path carries the session's password: nothing but TLS will do.
  if (url.scheme() != "wss")
    co_return base::unexpected("the scheme `" + url.scheme() +
                               "` is refused; the session server is reached over wss only");
  const auto& host = url.host();
  if (!host || host->kind() == url::Host::Kind::Empty)
    co_return base::unexpected(std::string("the URL names no host"));
  const std::string host_text = *url.host_str();
  // The URL's port, else its scheme's known default, else 443.
  const std::uint16_t port = url.port_or_known_default().value_or(443);

  auto context = net::make_tls_context();
  if (!context)
    co_return base::unexpected(std::move(context).error().message);
  net::ConnectOptions options;
  // The deadline covers the TCP and TLS connection only; the websocket handshake runs under the
  // limits set below.
  options.deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  options.cancel = cancel;
  auto tls = co_await net::connect_tls(executor, *context, host_text, port, std::move(options));
  if (!tls)
    co_return base::unexpected(std::move(tls).error().message);

  auto ws = std::make_shared<WsStream>(std::move(**tls));
  // The websocket's own timeouts from here on: the handshake's, then the keep-alive: a server may
  // stay silent for as long as it likes, but it must answer the pings.
  auto limits = websocket::stream_base::timeout::suggested(beast::role_type::client);
  limits.idle_timeout = timeouts.idle;
  limits.keep_alive_pings = true;
  ws->set_option(limits);
  ws->read_message_max(kMaxIncomingMessageSize);
  // Each message goes out as one frame, not split by the stream.
  ws->auto_fragment(false);

  // The Host header carries a port only when the URL names one.
  std::string host_header = host_text;
  if (url.port())
    host_header += ":" + std::to_string(*url.port());
  std::string target = url.path();
  if (url.query())
    target += "?" + *url.query();
  // The error text names the host only, never the target with its path.
  auto [ec] = co_await ws->async_handshake(host_header, target, asio::as_tuple(asio::use_awaitable));
  if (ec)
    co_return base::unexpected("websocket handshake with " + host_text + " failed: " + ec.message());

  co_return WsConnection{std::move(*context), std::move(ws), timeouts.write};
}

void close_connection(WsStream& ws) {
  // Errors of shutdown and close are ignored: the connection is being given up either way.
  boost::system::error_code ignored;
  auto& socket = beast::get_lowest_layer(ws).socket();
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace kestrano::legacy
