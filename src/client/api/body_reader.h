// Reading a REST response: the request id from its header, the body as text by its declared
// character set, and the body decoded as an API response over a payload record.
//
// Decoding rules: a body is either the success form {"success", "message", "data"} or the error
// form {"success", "message", "error", "request_id"}, without a tag; the success form is tried first.
// Every record is read from a JSON object (unknown keys ignored, a key twice is an error, every
// required key present) or from a JSON array of exactly its values in key order. Unsigned numbers
// are JSON integers 0 .. 2^64-1 written without sign, fraction or exponent; colour bytes 0 .. 255.
// Only the two title lists and "request_id" take null (a null list is an empty list).
//
// Errors of the reader carry a fixed message and the line and column where reading stopped, never a
// piece of the body: a body may carry the room's access token.
//
// Pure computation without coroutines or input and output, so that it can be fuzzed as it stands.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "client/api/records.h"

namespace kestrano::client::api {

// Why a body is no API response: the reader's message and where reading stopped (line from 1,
// column counted in bytes of that line).
struct JsonReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const JsonReadError&, const JsonReadError&) = default;
};

// Error("message", line: 1, column: 5)
std::string debug_form(const JsonReadError& error);

// The message when the body is well-formed JSON but neither form.
inline constexpr std::string_view kNoVariantMessage =
    "data did not match any variant of untagged enum ApiResponse";

// The decoded body: the success form's "data", or the error form.
template <class T>
using ApiResponse = std::variant<T, ApiErrorResponse>;

// Decodes the whole text (only blanks may follow the JSON value). Instantiated for
// RoomCredentials and SessionFeatures.
template <class T>
base::Result<ApiResponse<T>, JsonReadError> decode_api_response(std::string_view text);

// The body bytes as UTF-8 text, decoded by the "charset" parameter of the Content-Type value
// (UTF-8, UTF-16LE, UTF-16BE and windows-1252 with their usual labels; UTF-8 for none, an unknown
// one or no Content-Type at all). A byte-order mark at the start overrides the label and is removed.
// Malformed sequences become U+FFFD.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);

// The request id of an "x-request-id" header value: none without the header; the value when its
// bytes are all visible ASCII (0x20 .. 0x7E) or tab; else present but empty.
std::optional<std::string> request_id_from_header(std::optional<std::string_view> value);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard reason phrase.
std::string status_text(unsigned status);

}  // namespace kestrano::client::api
