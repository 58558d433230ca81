/*
 * Sends one HTTP/1.1 request over a connection of its own and reads the whole answer.
 * https_request checks the URL, picks the TLS context and fixes the deadline, then runs
 * guarded_exchange on a new strand; that coroutine starts the guard, awaits exchange and finishes
 * the guard. exchange connects through connect_guarded, writes the request, reads the answer up to
 * the body limit and closes the socket. Each failed step builds its error through the guard, so a
 * timeout or cancellation is reported as that reason.
 */
#include "net/https.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/ascii.h"
#include "net/connect.h"
#include "net/guard.h"

namespace kestrano::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kUserAgent = "kestrano-client";

// The error of a failed read of the answer.
Error read_error(const detail::OperationGuard& guard, const std::string& host,
                 const RequestOptions& options, const boost::system::error_code& ec) {
  // An answer over the limit is reported with the limit itself (8388608 bytes by default), not
  // with the guard's reason.
  if (ec == http::error::body_limit)
    return Error{ErrorKind::BodyTooLarge, "The answer of " + host + " exceeds " +
                                              std::to_string(options.body_limit) + " bytes"};
  // Beast's HTTP errors share one category, so any parse failure of the answer becomes a Protocol
  // error.
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category())
    return detail::step_error(guard, ErrorKind::Protocol,
                              "The answer of " + host + " is not valid HTTP: " + ec.message());
  return detail::step_error(guard, ErrorKind::Io,
                            "Reading the answer of " + host + " failed: " + ec.message());
}

asio::awaitable<base::Result<Response, Error>> exchange(
    detail::OperationGuard::Strand strand, std::shared_ptr<detail::OperationGuard> guard,
    std::shared_ptr<asio::ssl::context> context, const Request& request,
    const RequestOptions& options) {
  const auto host = request.url.host_str();
  // With neither an explicit port nor a known default for the scheme, 443 is used.
  const std::uint16_t port = request.url.port_or_known_default().value_or(443);
  auto connected =
      co_await detail::connect_guarded(strand, guard, context, *host, port, options.proxy);
  if (!connected)
    co_return base::unexpected(std::move(connected).error());
  detail::GuardedStream guarded = std::move(connected).value();
  TlsStream* stream = guarded.stream.get();

  // The target is the path plus "?query" when the URL has a query, for example "/a?b=1".
  std::string target = request.url.path();
  if (const auto& query = request.url.query())
    target += "?" + *query;
  http::request<http::string_body> message{request.method, target, 11};
  const auto explicit_port = request.url.port();
  // The port appears in Host only when the URL names one, for example "host:8443"; a default port
  // is left out.
  message.set(http::field::host,
              explicit_port ? *host + ":" + std::to_string(*explicit_port) : *host);
  bool has_agent = false;
  for (const auto& [name, value] : request.headers) {
    message.insert(name, value);
    // Names are compared ignoring ASCII case, so a caller's "user-agent" keeps the default from
    // being added.
    has_agent = has_agent || base::ascii_iequals(name, "user-agent");
  }
  if (!has_agent)
    message.set(http::field::user_agent, kUserAgent);
  // POST and PUT get a Content-Length even with an empty body, since prepare_payload sets it to 0.
  if (!request.body.empty() || request.method == http::verb::post ||
      request.method == http::verb::put) {
    message.body() = request.body;
    message.prepare_payload();
  }

  auto [write_ec, written] = co_await http::async_write(*stream, message, kTuple);
  (void)written;
  if (write_ec)
    co_return base::unexpected(
        detail::step_error(*guard, ErrorKind::Io,
                           "Sending the request to " + *host + " failed: " + write_ec.message()));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(options.body_limit);
  // A HEAD answer carries no body even when its Content-Length says otherwise, so the parser must
  // not wait for one.
  if (request.method == http::verb::head)
    parser.skip(true);
  auto [read_ec, read] = co_await http::async_read(*stream, buffer, parser, kTuple);
  (void)read;
  std::optional<Error> body_error;
  // With report_body_errors set and the head already parsed, the status, headers and partial body
  // are still returned, with the read error kept beside them.
  if (read_ec) {
    // A body over the limit is refused by its Content-Length already while the head is read.
    if (!options.report_body_errors || !parser.is_header_done())
      co_return base::unexpected(read_error(*guard, *host, options, read_ec));
    body_error = read_error(*guard, *host, options, read_ec);
  }

  Response response;
  auto& answer = parser.get();
  response.status = answer.result_int();
  for (const auto& field : answer)
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  response.body = std::move(answer.body());
  response.body_error = std::move(body_error);

  // The connection is not reused; a peer that does not answer the close is not waited for.
  beast::get_lowest_layer(*stream).close();
  co_return response;
}

// The exchange under its deadline and token, on the strand. (co_spawn needs a default-constructible
// result, hence the optional; the parameters are copies that live in the coroutine's frame.)
asio::awaitable<std::optional<base::Result<Response, Error>>> guarded_exchange(
    detail::OperationGuard::Strand strand, std::chrono::steady_clock::time_point deadline,
    std::shared_ptr<asio::ssl::context> context, Request request, RequestOptions options) {
  // The guard is started inside the strand, so its timer and token handlers are serialized with
  // the exchange.
  auto guard = detail::OperationGuard::start(strand, deadline, options.cancel);
  auto result = co_await exchange(strand, guard, context, request, options);
  // finish runs before the result leaves, so a late deadline or cancellation can no longer touch
  // the finished operation.
  guard->finish();
  co_return result;
}

}  // namespace

// The views point into this response's headers and stay valid only while it lives and its headers
// are unchanged.
std::vector<std::string_view> Response::header_values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : headers) {
    if (base::ascii_iequals(key, name))
      values.push_back(value);
  }
  return values;
}

asio::awaitable<base::Result<Response, Error>> https_request(asio::any_io_executor executor,
                                                             Request request,
                                                             RequestOptions options) {
  // Requests that are not https, or that have an empty or missing host, are refused before
  // anything is connected.
  if (request.url.scheme() != "https" || !request.url.host_str() || request.url.host_str()->empty())
    co_return base::unexpected(
        Error{ErrorKind::InvalidRequest, "Only https URLs with a host can be requested"});
  // Without a caller's context, a default one is built for this request alone, and a failure there
  // is returned as is.
  auto context = options.tls;
  if (!context) {
    auto made = make_tls_context();
    if (!made)
      co_return base::unexpected(std::move(made).error());
    context = std::move(made).value();
  }
  // A new strand per request keeps this request's steps, timer and cancellation from running
  // concurrently.
  auto strand = asio::make_strand(executor);
  // One deadline covers resolving, connecting, the handshake and the whole exchange.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  auto result = co_await asio::co_spawn(strand,
                                        guarded_exchange(strand, deadline, std::move(context),
                                                         std::move(request), std::move(options)),
                                        asio::use_awaitable);
  // Every co_return of guarded_exchange fills the optional, so dereferencing it here is valid.
  co_return std::move(*result);
}

}  // namespace kestrano::net
