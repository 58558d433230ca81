// The websocket connection to a legacy session server: always TLS ("wss"), the server's
// certificate chain checked against the system's trust store and its host name against the URL,
// the host name sent by SNI. The URL's path carries the session's password, so the client never
// speaks to the server without that protection, and never logs the URL in clear.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "async/cancellation.h"
#include "base/result.h"
#include "net/tls.h"
#include "url/url.h"

namespace kestrano::legacy {

using WsStream = boost::beast::websocket::stream<net::TlsStream>;

// The largest message that the client reads from the server; a larger one ends the connection.
// The server's messages are short commands; the bound keeps a peer from filling the memory.
inline constexpr std::size_t kMaxIncomingMessageSize = 8 * 1024 * 1024;
// The time allowed for the connection with its TLS handshake, and then for the websocket handshake.
inline constexpr std::chrono::seconds kConnectTimeout{30};

// How the client notices a server that has gone without closing the connection (its host or the
// network gone, or the server no longer reading): after half the idle time without anything from
// the server the client pings, and when the other half passes without a word (no pong either) the
// connection is given up; a message that has not been written within the write time ends it too.
// A ping waits for a write in progress, so the idle time also bounds how long one message may take
// to a silent server: it is long enough for the largest update over a slow line.
struct WsTimeouts {
  std::chrono::steady_clock::duration idle = std::chrono::seconds(60);
  std::chrono::steady_clock::duration write = std::chrono::seconds(120);
};

// An open websocket and the TLS context it was made with.
struct WsConnection {
  std::shared_ptr<boost::asio::ssl::context> tls;
  std::shared_ptr<WsStream> ws;
  // The longest one write of the pump may take.
  std::chrono::steady_clock::duration write_timeout = WsTimeouts{}.write;
};

// Opens the websocket to a "wss" URL, with the keep-alive pings and idle limit of `timeouts` (its
// write time goes with the connection to the pump). The websocket's executor is a strand of
// `executor`: every later operation on it runs there (the pump is the only one that reads and
// writes it). The token, when given, aborts the attempt. The error is a text for the log; it names
// the host at most, never the URL's path.
boost::asio::awaitable<base::Result<WsConnection, std::string>> connect_websocket(
    boost::asio::any_io_executor executor, const url::Url& url,
    std::optional<async::CancellationToken> cancel = std::nullopt, WsTimeouts timeouts = {});

// Closes the connection under whatever operation is in flight on it, which then ends with an
// error. On the websocket's strand.
void close_connection(WsStream& ws);

}  // namespace kestrano::legacy
