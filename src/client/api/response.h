// What a REST call makes of the HTTP exchange: the error of a failed send, the request id, the
// body as text and its decoding into the payload or an ApiError, each failure with its one log
// line (target "kestrano_lib::api"). The status code is never judged: only the body decides.
//
// No coroutines and no input or output here; the call itself (api.h) hands over what it received.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "client/api/records.h"

namespace kestrano::client::api {

// The two calls of the API.
enum class ApiCall { RoomCredentials, SessionFeatures };

// "get_room_credentials" / "get_session_features".
std::string_view call_name(ApiCall call);
// The path relative to the API's base URL: "v3/session/<session>/desktop-client/room" or
// ".../feature".
std::string call_path(ApiCall call, std::string_view session);

// A response whose head arrived.
struct ReceivedResponse {
  unsigned status = 0;
  // As received, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body's bytes, or the HTTP client's error text when the body could not be received whole.
  base::Result<std::string, std::string> body = std::string();
};

// The exchange: a response, or the HTTP client's error text when the request could not be sent or
// no response head arrived.
using Exchange = base::Result<ReceivedResponse, std::string>;

// The outcome of one call to `url` (the full request URL as text). The body of the
// room-credentials call carries the room's access token and is therefore never logged.
template <class T>
base::Result<T, ApiError> read_api_response(ApiCall call, const std::string& url,
                                            Exchange exchange);

}  // namespace kestrano::client::api
