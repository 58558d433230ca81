// One HTTPS request on a connection of its own: the chain and host name checked (net/tls.h), one
// deadline for the whole exchange, cancellation by a token, redirects returned as they are (never
// followed), and a bound on the size of the answer's body.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include "async/cancellation.h"
#include "base/result.h"
#include "net/tls.h"
#include "url/url.h"

namespace kestrano::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  // An https URL; its path and query form the request target.
  url::Url url;
  // Sent as given, after Host; a "User-Agent" is added when none is given.
  Headers headers;
  std::string body;
};

struct Response {
  unsigned status = 0;
  // In the order received, names as the server wrote them.
  Headers headers;
  std::string body;

  // The values of every header named `name` (ASCII letter case ignored), in order.
  std::vector<std::string_view> header_values(std::string_view name) const;
};

struct RequestOptions {
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(30);
  std::size_t body_limit = 8 * 1024 * 1024;
  std::optional<ProxyConfig> proxy;
  std::optional<async::CancellationToken> cancel;
  // The context to use; a default one (system trust store, verification on) when empty.
  std::shared_ptr<boost::asio::ssl::context> tls;
};

boost::asio::awaitable<base::Result<Response, Error>> https_request(
    boost::asio::any_io_executor executor, Request request, RequestOptions options = {});

}  // namespace kestrano::net
