// The two calls of the service's REST API that a session needs before it joins the media room: the
// room credentials and the session features. Each is one GET over HTTPS to a path below the start
// link's API base URL, with the link's one-time password as bearer credential, on a connection of
// its own that checks the certificate chain against the system's trust store and the host name,
// sends SNI, follows no redirect, bounds the body and ends by a deadline or by cancellation.
//
// Log lines have the target "kestrano_lib::api". Neither the one-time password nor the room's
// access token is ever part of a log line or an ApiError.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "base/result.h"
#include "client/api/records.h"
#include "client/api/response.h"
#include "startlink/start_link.h"
#include "url/url.h"

namespace kestrano::client::api {

struct CallOptions {
  // The whole exchange (connection, request, response and body) must be done by then; a silent
  // server would otherwise hold the session client for ever.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(30);
  // A larger body is not received.
  std::size_t body_limit = 1024 * 1024;
  // Ends the call at once when cancelled.
  std::optional<async::CancellationToken> cancel;
};

// GET "v3/session/<session>/desktop-client/room" below the link's server.
boost::asio::awaitable<base::Result<RoomCredentials, ApiError>> get_room_credentials(
    startlink::ApiServerAndOtp link, CallOptions options = {});

// GET "v3/session/<session>/desktop-client/feature" below the link's server.
boost::asio::awaitable<base::Result<SessionFeatures, ApiError>> get_session_features(
    startlink::ApiServerAndOtp link, CallOptions options = {});

// One GET of `url` with "Authorization: Bearer <otp>" and the decoding of its answer. Instantiated
// for RoomCredentials and SessionFeatures.
template <class T>
boost::asio::awaitable<base::Result<T, ApiError>> api_get(url::Url url, std::string otp,
                                                          CallOptions options);

}  // namespace kestrano::client::api
