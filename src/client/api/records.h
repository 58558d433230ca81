// The JSON records of the service's REST API, the error value of one REST call, and their debug
// forms ("Name { field: value, ... }", texts quoted with escapes, optional values as None or
// Some(...), lists in square brackets).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace kestrano::client::api {

// "error" of an error body.
struct ApiErrorDetail {
  std::string message;

  friend bool operator==(const ApiErrorDetail&, const ApiErrorDetail&) = default;
};

// The error form of a response body.
struct ApiErrorResponse {
  bool success = false;
  std::string message;
  ApiErrorDetail error;
  // Absent or null in the body: the response's "x-request-id" header, when it had one.
  std::optional<std::string> request_id;

  friend bool operator==(const ApiErrorResponse&, const ApiErrorResponse&) = default;
};

// The payload of the room-credentials call. The token is the media room's access token: a secret
// that no log line or error value carries, which is why this record has no debug form.
struct RoomCredentials {
  std::string token;
  // The media server's host, used as "wss://" + host.
  std::string host;

  friend bool operator==(const RoomCredentials&, const RoomCredentials&) = default;
};

// Window-title patterns (wildcards); null in the body reads as an empty list.
struct SessionFeaturesApplicationFilter {
  std::vector<std::string> allowlist;
  std::vector<std::string> blocklist;

  friend bool operator==(const SessionFeaturesApplicationFilter&,
                         const SessionFeaturesApplicationFilter&) = default;
};

// The marker tool's style; 0 stands for "not given" in the three numbers.
struct SessionFeaturesMarker {
  // Colour bytes, any number of them: red, green, blue and optionally the opacity.
  std::vector<std::uint8_t> color;
  std::uint64_t display_ms = 0;
  std::uint64_t fade_ms = 0;
  // Stroke width in points.
  std::uint64_t width = 0;

  friend bool operator==(const SessionFeaturesMarker&, const SessionFeaturesMarker&) = default;
};

// The payload of the session-features call.
struct SessionFeatures {
  SessionFeaturesApplicationFilter application_filter;
  SessionFeaturesMarker marker;
  // Read and logged; nothing else depends on it.
  bool viewer_pointer = false;

  friend bool operator==(const SessionFeatures&, const SessionFeatures&) = default;
};

// The error of one REST call. `url` is always the full request URL.
struct ApiError {
  // The request URL could not be built.
  struct FailedBeforeSend {
    std::string message;
    friend bool operator==(const FailedBeforeSend&, const FailedBeforeSend&) = default;
  };
  // The request could not be sent, or no response arrived.
  struct FailedSend {
    std::string url;
    std::string message;
    friend bool operator==(const FailedSend&, const FailedSend&) = default;
  };
  // The body could not be received, or it is no API response.
  struct FailedParseResponse {
    std::string url;
    std::string message;
    std::optional<std::string> request_id;
    friend bool operator==(const FailedParseResponse&, const FailedParseResponse&) = default;
  };
  // The body is the API's error form.
  struct Response {
    std::string url;
    ApiErrorResponse response;
    friend bool operator==(const Response&, const Response&) = default;
  };

  std::variant<FailedBeforeSend, FailedSend, FailedParseResponse, Response> value;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

std::string debug_form(const ApiErrorDetail& detail);
std::string debug_form(const ApiErrorResponse& response);
std::string debug_form(const ApiError& error);
std::string debug_form(const SessionFeaturesApplicationFilter& filter);
std::string debug_form(const SessionFeaturesMarker& marker);
std::string debug_form(const SessionFeatures& features);
// Some("...") or None.
std::string debug_form(const std::optional<std::string>& text);

std::ostream& operator<<(std::ostream& out, const ApiErrorResponse& response);
std::ostream& operator<<(std::ostream& out, const ApiError& error);
std::ostream& operator<<(std::ostream& out, const SessionFeatures& features);

}  // namespace kestrano::client::api
