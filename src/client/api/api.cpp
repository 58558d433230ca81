/*
 * Runs the two API calls as coroutines. get_room_credentials and get_session_features hand the
 * link to call<T>, which joins the call's path below the link's server and passes the URL to
 * api_get<T>. api_get keeps the URL's text, runs one HTTPS GET through exchange, and gives the
 * resulting Exchange to read_api_response under the ApiCall that call_of<T> picks. A URL that
 * cannot be built ends the call before anything is sent, as FailedBeforeSend.
 */
#include "client/api/api.h"

#include <type_traits>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/log.h"
#include "base/log_targets.h"
#include "net/https.h"

namespace kestrano::client::api {

namespace asio = boost::asio;

namespace {

// Picks the call from the record type at compile time; any type other than RoomCredentials yields
// SessionFeatures.
template <class T>
constexpr ApiCall call_of() {
  if constexpr (std::is_same_v<T, RoomCredentials>)
    return ApiCall::RoomCredentials;
  else
    return ApiCall::SessionFeatures;
}

// One GET on a connection of its own. A failure after the answer's head arrived is a failure to
// receive the body, reported with the head; any earlier one is a failed send.
asio::awaitable<Exchange> exchange(url::Url url, std::string otp, CallOptions options) {
  net::Request request;
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + otp);
  net::RequestOptions request_options;
  request_options.timeout = options.timeout;
  request_options.body_limit = options.body_limit;
  request_options.cancel = std::move(options.cancel);
  // With this set, a body failure comes back inside the response (body_error) rather than as a
  // failed request, which is what lets the status and headers reach the error below.
  request_options.report_body_errors = true;
  // The request runs on the executor of the calling coroutine.
  auto result = co_await net::https_request(co_await asio::this_coro::executor, std::move(request),
                                            std::move(request_options));
  if (!result)
    co_return base::unexpected(std::move(result).error().message);
  net::Response response = std::move(result).value();
  // Status and headers are still passed on, so the response reader can report them together with
  // the body error.
  if (response.body_error)
    co_return ReceivedResponse{response.status, std::move(response.headers),
                               base::unexpected(std::move(response.body_error->message))};
  co_return ReceivedResponse{response.status, std::move(response.headers),
                             std::move(response.body)};
}

template <class T>
asio::awaitable<base::Result<T, ApiError>> call(startlink::ApiServerAndOtp link,
                                                CallOptions options) {
  constexpr ApiCall kCall = call_of<T>();
  auto url = link.server.join(call_path(kCall, link.session));
  if (!url) {
    const std::string message = "Could not build url for `" + std::string(call_name(kCall)) + "`";
    base::log_error(base::targets::kApi, message, ": ", url::url_error_text(url.error()));
    co_return base::unexpected(ApiError{ApiError::FailedBeforeSend{message}});
  }
  co_return co_await api_get<T>(std::move(url).value(), std::move(link.otp), std::move(options));
}

}  // namespace

template <class T>
asio::awaitable<base::Result<T, ApiError>> api_get(url::Url url, std::string otp,
                                                   CallOptions options) {
  // The URL's text is taken before the URL is moved into the exchange; the response reader gets it
  // to name the request.
  const std::string text = url.href();
  Exchange received = co_await exchange(std::move(url), std::move(otp), std::move(options));
  co_return read_api_response<T>(call_of<T>(), text, std::move(received));
}

// The template is defined only in this file, so code elsewhere can link only against these two
// instantiations.
template asio::awaitable<base::Result<RoomCredentials, ApiError>> api_get<RoomCredentials>(
    url::Url, std::string, CallOptions);
template asio::awaitable<base::Result<SessionFeatures, ApiError>> api_get<SessionFeatures>(
    url::Url, std::string, CallOptions);

asio::awaitable<base::Result<RoomCredentials, ApiError>> get_room_credentials(
    startlink::ApiServerAndOtp link, CallOptions options) {
  return call<RoomCredentials>(std::move(link), std::move(options));
}

asio::awaitable<base::Result<SessionFeatures, ApiError>> get_session_features(
    startlink::ApiServerAndOtp link, CallOptions options) {
  return call<SessionFeatures>(std::move(link), std::move(options));
}

}  // namespace kestrano::client::api
