/*
 * Turns one REST call's exchange into its payload or an ApiError, logging each failure once.
 * read_api_response checks in order whether a response arrived, the x-request-id header, whether
 * the body came whole, its text by Content-Type and its JSON decoding; the first check that fails
 * decides the ApiError. A decoded error form keeps its own request id and takes the header's only
 * when it has none.
 */
#include "client/api/response.h"

#include <optional>
#include <variant>

#include "base/ascii.h"
#include "base/debug_text.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "client/api/body_reader.h"

namespace kestrano::client::api {

std::string_view call_name(ApiCall call) {
  return call == ApiCall::RoomCredentials ? "get_room_credentials" : "get_session_features";
}

// call_path(SessionFeatures, "abc") gives "v3/session/abc/desktop-client/feature"; the session
// text is inserted without escaping.
std::string call_path(ApiCall call, std::string_view session) {
  return "v3/session/" + std::string(session) + "/desktop-client/" +
         (call == ApiCall::RoomCredentials ? "room" : "feature");
}

namespace {

constexpr std::string_view kTarget = base::targets::kApi;

// The first header of that name (letter case ignored).
std::optional<std::string_view> first_header(const ReceivedResponse& response,
                                             std::string_view name) {
  // Headers are scanned in received order, so a repeated header yields its first value; the
  // returned view points into `response`, which must outlive it.
  for (const auto& [key, value] : response.headers) {
    if (base::ascii_iequals(key, name))
      return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace

template <class T>
base::Result<T, ApiError> read_api_response(ApiCall call, const std::string& url,
                                            Exchange exchange) {
  if (!exchange) {
    base::log_error(kTarget, "Could not send API request ", url);
    return base::unexpected(ApiError{ApiError::FailedSend{url, std::move(exchange).error()}});
  }
  ReceivedResponse response = std::move(exchange).value();
  // Read before the body is examined so that every later failure, in log line and error value
  // alike, carries the id.
  const std::optional<std::string> request_id =
      request_id_from_header(first_header(response, "x-request-id"));
  base::log_debug(kTarget, "x-request-id ", debug_form(request_id));

  // The status is only logged: even a success status yields FailedParseResponse when the body
  // could not be received whole.
  if (!response.body) {
    base::log_error(kTarget, "Could not read API error response body from ", url,
                    " as text. Had status ", status_text(response.status),
                    ". Error: ", response.body.error());
    return base::unexpected(ApiError{ApiError::FailedParseResponse{
        url, "Could not read API error response body as text", request_id}});
  }
  const std::string text =
      decode_body_text(response.body.value(), first_header(response, "content-type"));

  auto decoded = decode_api_response<T>(text);
  if (!decoded) {
    // The room credentials carry the room's access token: their body is never logged. Any other
    // body is logged with its control characters escaped, so that it cannot forge log lines.
    const std::string shown =
        call == ApiCall::RoomCredentials ? std::string() : base::escape_controls(text);
    base::log_error(kTarget, "Could not decode API response `", shown, "` from ", url,
                    " with request-id ", debug_form(request_id),
                    " - Error: ", debug_form(decoded.error()));
    return base::unexpected(ApiError{
        ApiError::FailedParseResponse{url, "Could not parse API error response", request_id}});
  }
  // Alternative 0 is the payload: a body in the success form returns T whatever the HTTP status
  // was.
  if (auto* data = std::get_if<0>(&decoded.value())) {
    base::log_info(kTarget, "Decoded API success response from ", url);
    return std::move(*data);
  }
  ApiErrorResponse error = std::get<1>(std::move(decoded).value());
  // The body's own request_id wins; a body with a null request_id and the header value abc ends
  // with abc.
  if (!error.request_id)
    error.request_id = request_id;
  base::log_error(kTarget, "Received API error response ", status_text(response.status), " from ",
                  url, " `", debug_form(error), "`");
  return base::unexpected(ApiError{ApiError::Response{url, std::move(error)}});
}

template base::Result<RoomCredentials, ApiError> read_api_response<RoomCredentials>(
    ApiCall, const std::string&, Exchange);
template base::Result<SessionFeatures, ApiError> read_api_response<SessionFeatures>(
    ApiCall, const std::string&, Exchange);

}  // namespace kestrano::client::api
