/*
 * Renders the API records and the REST-call error as one-line debug text for logs and streams.
 * Every form goes through the shared writer kLine: record() for named fields, optional() for
 * Some/None and list() for bracketed sequences, with each text passed through debug_quote first.
 * Nested records reuse the matching debug_form, so an ApiError::Response shows its whole
 * ApiErrorResponse.
 */
#include "client/api/records.h"

#include <type_traits>

#include "base/debug_text.h"
#include "base/debug_writer.h"

namespace kestrano::client::api {

namespace {

const base::DebugWriter kLine(false);

// Renders a vector as the writer's bracketed sequence; `format` alone turns each item into text,
// and the writer handed to the callback is ignored.
template <class T, class Format>
std::string list(const std::vector<T>& items, Format format) {
  std::string out;
  kLine.append_sequence(out, '[', ']', items,
                        [&](const T& item, const base::DebugWriter&) { out += format(item); });
  return out;
}

}  // namespace

std::string debug_form(const std::optional<std::string>& text) {
  // The text is quoted before it reaches optional(), so Some carries the escaped form and an
  // absent value has nothing to quote.
  return kLine.optional(text ? std::optional<std::string>(base::debug_quote(*text)) : std::nullopt);
}

std::string debug_form(const ApiErrorDetail& detail) {
  return kLine.record("ApiErrorDetail", {{"message", base::debug_quote(detail.message)}});
}

std::string debug_form(const ApiErrorResponse& response) {
  return kLine.record("ApiErrorResponse", {{"success", response.success ? "true" : "false"},
                                           {"message", base::debug_quote(response.message)},
                                           {"error", debug_form(response.error)},
                                           {"request_id", debug_form(response.request_id)}});
}

std::string debug_form(const ApiError& error) {
  // The if constexpr chain picks the branch by the alternative's type at compile time; the final
  // else takes Response, the fourth alternative. FailedParseResponse shows an absent request_id as
  // None.
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ApiError::FailedBeforeSend>) {
          return kLine.record("FailedBeforeSend", {{"message", base::debug_quote(e.message)}});
        } else if constexpr (std::is_same_v<E, ApiError::FailedSend>) {
          return kLine.record("FailedSend", {{"url", base::debug_quote(e.url)},
                                             {"message", base::debug_quote(e.message)}});
        } else if constexpr (std::is_same_v<E, ApiError::FailedParseResponse>) {
          return kLine.record("FailedParseResponse", {{"url", base::debug_quote(e.url)},
                                                      {"message", base::debug_quote(e.message)},
                                                      {"request_id", debug_form(e.request_id)}});
        } else {
          return kLine.record("Response", {{"url", base::debug_quote(e.url)},
                                           {"response", debug_form(e.response)}});
        }
      },
      error.value);
}

std::string debug_form(const SessionFeaturesApplicationFilter& filter) {
  auto quoted = [](const std::string& s) { return base::debug_quote(s); };
  return kLine.record("SessionFeaturesApplicationFilter",
                      {{"allowlist", list(filter.allowlist, quoted)},
                       {"blocklist", list(filter.blocklist, quoted)}});
}

std::string debug_form(const SessionFeaturesMarker& marker) {
  // std::to_string promotes each byte to an integer, so a colour {255, 0, 0} prints as three
  // numbers rather than as raw characters.
  auto number = [](std::uint8_t byte) { return std::to_string(byte); };
  return kLine.record("SessionFeaturesMarker", {{"color", list(marker.color, number)},
                                                {"display_ms", std::to_string(marker.display_ms)},
                                                {"fade_ms", std::to_string(marker.fade_ms)},
                                                {"width", std::to_string(marker.width)}});
}

std::string debug_form(const SessionFeatures& features) {
  return kLine.record("SessionFeatures",
                      {{"application_filter", debug_form(features.application_filter)},
                       {"marker", debug_form(features.marker)},
                       {"viewer_pointer", features.viewer_pointer ? "true" : "false"}});
}

// Each stream operator writes exactly the debug form, so a streamed value and its debug_form read
// the same.
std::ostream& operator<<(std::ostream& out, const ApiErrorResponse& response) {
  return out << debug_form(response);
}

std::ostream& operator<<(std::ostream& out, const ApiError& error) {
  return out << debug_form(error);
}

std::ostream& operator<<(std::ostream& out, const SessionFeatures& features) {
  return out << debug_form(features);
}

}  // namespace kestrano::client::api
