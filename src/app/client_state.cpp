/*
 * Maps the client's session status to the state the desktop shell shows, and writes that state as
 * JSON for the get_client_state command. to_desktop_client_state picks one shown state per status
 * alternative: it folds REST transport errors through shown_transport_error and reads the room
 * name and local identity from the live session. shown_state puts an invalid start link given at
 * startup ahead of NoStartLinkGiven. to_json_text writes {"state": name, "data": ...}, taking the
 * name by variant index from kStateNames and the payload from data_of. get_client_state reads the
 * status under the shared state's lock and hands the JSON text back parsed.
 */
#include "app/client_state.h"

#include <nlohmann/json.hpp>

namespace kestrano::app {

namespace {

using Ordered = nlohmann::ordered_json;

// Merges the lambdas into one visitor, so std::visit picks the lambda whose parameter matches the
// held alternative; the deduction guide below lets Overload{...} deduce F.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Indexed by DesktopClientState::index(), so the order must follow the variant's alternatives; the
// static_assert only checks that the counts agree.
constexpr const char* kStateNames[] = {
    "NoStartLinkGiven",
    "InvalidStartLink",
    "ExpiredStartLink",
    "FailureHttpSend",
    "FailureApiCall",
    "FailureMediaServerConnect",
    "FailureMediaServerJoin",
    "FatalInternalError",
    "JoiningSession",
    "ActiveSession",
    "Ended",
};
static_assert(std::size(kStateNames) == std::variant_size_v<DesktopClientState>);

// Returns nullopt for states with no payload, and to_json_text then leaves out the "data" key
// instead of writing null.
std::optional<Ordered> data_of(const DesktopClientState& state) {
  return std::visit(
      Overload{
          [](const shown::NoStartLinkGiven&) -> std::optional<Ordered> { return std::nullopt; },
          [](const shown::Ended&) -> std::optional<Ordered> { return std::nullopt; },
          [](const shown::InvalidStartLink& s) -> std::optional<Ordered> {
            return Ordered{{"url", s.url}, {"error", s.error}};
          },
          [](const shown::ExpiredStartLink& s) -> std::optional<Ordered> {
            return Ordered{{"url", s.url}, {"request_id", s.request_id}};
          },
          [](const shown::FailureHttpSend& s) -> std::optional<Ordered> {
            return Ordered{{"url", s.url}, {"message", s.message}};
          },
          [](const shown::FailureApiCall& s) -> std::optional<Ordered> {
            return Ordered{{"url", s.url}, {"message", s.message}, {"request_id", s.request_id}};
          },
          [](const shown::FailureMediaServerConnect& s) -> std::optional<Ordered> {
            return Ordered{{"url", s.url}};
          },
          [](const shown::FailureMediaServerJoin& s) -> std::optional<Ordered> {
            return Ordered{{"message", s.message}, {"participant_id", s.participant_id}};
          },
          [](const shown::FatalInternalError& s) -> std::optional<Ordered> {
            // Unlike the other states, the data here is a bare JSON string, not an object.
            return Ordered(s.message);
          },
          [](const shown::JoiningSession& s) -> std::optional<Ordered> {
            // participant_id is set to null first so the key keeps second place in the ordered
            // object; operator[] on an existing key replaces its value where it stands.
            Ordered data{{"session", s.session}, {"participant_id", nullptr}};
            if (s.participant_id)
              data["participant_id"] = *s.participant_id;
            return data;
          },
          [](const shown::ActiveSession& s) -> std::optional<Ordered> {
            return Ordered{{"session", s.session}, {"participant_id", s.participant_id}};
          },
      },
      state);
}

// A REST error as either call shows it, except the API's error body, which the callers map.
std::optional<DesktopClientState> shown_transport_error(const client::api::ApiError& error) {
  using client::api::ApiError;
  // Gives nullopt only for ApiError::Response, so a caller that gets nullopt can take
  // std::get<Response> without it throwing.
  return std::visit(
      Overload{
          [](const ApiError::FailedBeforeSend& e) -> std::optional<DesktopClientState> {
            return shown::FatalInternalError{e.message};
          },
          [](const ApiError::FailedSend& e) -> std::optional<DesktopClientState> {
            return shown::FailureHttpSend{e.url, e.message};
          },
          [](const ApiError::FailedParseResponse& e) -> std::optional<DesktopClientState> {
            // A response without a request id shows an empty string.
            return shown::FailureApiCall{e.url, e.message, e.request_id.value_or("")};
          },
          [](const ApiError::Response&) -> std::optional<DesktopClientState> {
            return std::nullopt;
          },
      },
      error.value);
}

// With no session or no room, this gives a default JoiningSession, whose empty participant_id
// data_of writes as null.
shown::JoiningSession joining(const client::Session* session) {
  if (!session || !session->share.room)
    return {};
  return {session->share.room->name(), session->share.room->local_identity()};
}

}  // namespace

std::string to_json_text(const DesktopClientState& state) {
  // For example, a JoiningSession, alternative 8, is named "JoiningSession", but only while the
  // variant lists its alternatives in this array's order.
  Ordered json{{"state", kStateNames[state.index()]}};
  if (auto data = data_of(state))
    json["data"] = std::move(*data);
  // Compact output with non-ASCII kept as UTF-8 (ensure_ascii false); invalid UTF-8 is replaced
  // with U+FFFD instead of throwing.
  return json.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

DesktopClientState to_desktop_client_state(const client::SessionStatus& status) {
  namespace s = client::status;
  return std::visit(
      Overload{
          [](const s::NoStartLinkGiven&) -> DesktopClientState {
            return shown::NoStartLinkGiven{};
          },
          [](const s::RoomCredentialsFailed& f) -> DesktopClientState {
            if (auto shown = shown_transport_error(f.error))
              return *shown;
            // Any error that is not a transport error is an API response body; for room
            // credentials it is shown as an expired start link.
            const auto& body = std::get<client::api::ApiError::Response>(f.error.value);
            return shown::ExpiredStartLink{body.url, body.response.request_id.value_or("")};
          },
          [](const s::SessionFeaturesFailed& f) -> DesktopClientState {
            if (auto shown = shown_transport_error(f.error))
              return *shown;
            const auto& body = std::get<client::api::ApiError::Response>(f.error.value);
            return shown::FailureApiCall{body.url, body.response.message,
                                         body.response.request_id.value_or("")};
          },
          [](const s::OsdEngineFailed&) -> DesktopClientState {
            return shown::FatalInternalError{"Could not create OSD engine"};
          },
          [](const s::MediaServerConnectFailed& f) -> DesktopClientState {
            // A room that is already closed shows as an ended session, not as a connection
            // failure.
            if (f.error.kind() == media::RoomError::Kind::AlreadyClosed)
              return shown::Ended{};
            return shown::FailureMediaServerConnect{f.url};
          },
          [](const s::ConsultantNotFound& f) -> DesktopClientState {
            return shown::FailureMediaServerJoin{"Could not find consultant", f.own_identity};
          },
          [](const s::HelperClientInfoFailed& f) -> DesktopClientState {
            return shown::FailureMediaServerJoin{"Could not send initial HelperClientInfo message",
                                                 f.own_identity};
          },
          [](const s::RejectedByConsultant& f) -> DesktopClientState {
            return shown::FailureMediaServerJoin{"Desktop-client was rejected by consultant",
                                                 f.own_identity};
          },
          [](const s::Ended&) -> DesktopClientState { return shown::Ended{}; },
          [](const s::JoiningSession& j) -> DesktopClientState { return joining(j.session.get()); },
          [](const s::ActiveSession& a) -> DesktopClientState {
            // Reuses joining; when there is no room, participant_id becomes an empty string
            // instead of being absent.
            shown::JoiningSession data = joining(a.session.get());
            return shown::ActiveSession{std::move(data.session),
                                        std::move(data.participant_id).value_or("")};
          },
      },
      status);
}

DesktopClientState shown_state(const client::SessionStatus& status,
                               const InvalidInitialStartLink* invalid_start_link) {
  // Only NoStartLinkGiven is replaced: once the status moves on, the invalid link from startup no
  // longer shows.
  if (invalid_start_link && std::holds_alternative<client::status::NoStartLinkGiven>(status))
    return shown::InvalidStartLink{invalid_start_link->url, invalid_start_link->error};
  return to_desktop_client_state(status);
}

boost::asio::awaitable<shell::CommandResult> get_client_state(shell::Invocation invocation) {
  // Fails the command with the lookup error when no "state" can be got.
  auto state = invocation.state<client::SharedAppState>("state");
  if (!state)
    co_return base::unexpected(state.error());
  // Null when no invalid start link was recorded; shown_state accepts null.
  const InvalidInitialStartLink* invalid = invocation.app().try_state<InvalidInitialStartLink>();
  DesktopClientState shown;
  {
    // The guard lives only in this block, so the lock is held while the status is mapped and
    // released before formatting.
    auto guard = co_await state->get().lock();
    shown = shown_state(guard->status, invalid);
  }
  // Parses the text to_json_text wrote into the shell's Json type, keeping the replacement of
  // invalid UTF-8 done by dump.
  co_return shell::Json::parse(to_json_text(shown));
}

}  // namespace kestrano::app
