// Every row of the mapping from the session client's status to the pages' state, as exact JSON.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/client_state.h"
#include "test_session.h"

namespace kestrano::app {
namespace {

namespace s = client::status;
using client::api::ApiError;
using client::api::ApiErrorResponse;

// A fixed start link for the failure statuses that carry one; none of the expected JSON texts
// include it, so its values are arbitrary.
startlink::ApiServerAndOtp link() {
  return {*url::Url::parse("https://host.example/api/"), "012345678", "secret-otp"};
}

// An error body whose top-level message differs from its detail message, so a case can tell which
// one the mapping shows.
ApiErrorResponse body(std::string message, std::optional<std::string> request_id) {
  ApiErrorResponse response;
  response.success = false;
  response.message = std::move(message);
  response.error.message = "detail message";
  response.request_id = std::move(request_id);
  return response;
}

using testing::session_in;

// Each case pairs a status with the exact JSON text, so key order and escaping are checked along
// with content.
TEST(ClientState, EveryRowOfTheMappingAsExactJson) {
  // The URL that every failure with a sent request reports.
  const std::string url = "https://host.example/api/room-credentials";
  struct Case {
    const char* name;
    client::SessionStatus status;
    std::string json;
  };
  std::vector<Case> cases;
  cases.push_back({"initial", s::NoStartLinkGiven{}, R"({"state":"NoStartLinkGiven"})"});
  // A failure before sending has no URL, so the mapping shows only its text, as a fatal internal
  // error.
  cases.push_back({"credentials before send",
                   s::RoomCredentialsFailed{{ApiError::FailedBeforeSend{"bad url"}}, link()},
                   R"({"state":"FatalInternalError","data":"bad url"})"});
  cases.push_back(
      {"credentials send", s::RoomCredentialsFailed{{ApiError::FailedSend{url, "refused"}}, link()},
       R"({"state":"FailureHttpSend","data":{"url":")" + url + R"(","message":"refused"}})"});
  // A parse failure keeps its message and request id under FailureApiCall.
  cases.push_back(
      {"credentials parse",
       s::RoomCredentialsFailed{{ApiError::FailedParseResponse{url, "eof", "rq-1"}}, link()},
       R"({"state":"FailureApiCall","data":{"url":")" + url +
           R"(","message":"eof","request_id":"rq-1"}})"});
  // A missing request id appears as an empty string, not as null or an absent key.
  cases.push_back(
      {"credentials parse without id",
       s::RoomCredentialsFailed{{ApiError::FailedParseResponse{url, "eof", std::nullopt}}, link()},
       R"({"state":"FailureApiCall","data":{"url":")" + url +
           R"(","message":"eof","request_id":""}})"});
  // A room-credentials error response maps to ExpiredStartLink with the URL and request id,
  // dropping the body's messages.
  cases.push_back(
      {"credentials body",
       s::RoomCredentialsFailed{{ApiError::Response{url, body("expired", "rq-2")}}, link()},
       R"({"state":"ExpiredStartLink","data":{"url":")" + url + R"(","request_id":"rq-2"}})"});
  cases.push_back(
      {"credentials body without id",
       s::RoomCredentialsFailed{{ApiError::Response{url, body("expired", std::nullopt)}}, link()},
       R"({"state":"ExpiredStartLink","data":{"url":")" + url + R"(","request_id":""}})"});
  // The features request maps its earlier failure kinds the same way as the room-credentials
  // request.
  cases.push_back({"features before send",
                   s::SessionFeaturesFailed{{ApiError::FailedBeforeSend{"bad url"}}, link()},
                   R"({"state":"FatalInternalError","data":"bad url"})"});
  cases.push_back(
      {"features send", s::SessionFeaturesFailed{{ApiError::FailedSend{url, "reset"}}, link()},
       R"({"state":"FailureHttpSend","data":{"url":")" + url + R"(","message":"reset"}})"});
  cases.push_back(
      {"features parse",
       s::SessionFeaturesFailed{{ApiError::FailedParseResponse{url, "eof", "rq-3"}}, link()},
       R"({"state":"FailureApiCall","data":{"url":")" + url +
           R"(","message":"eof","request_id":"rq-3"}})"});
  // The body's top-level message, not its error detail's; FailureApiCall, not ExpiredStartLink.
  cases.push_back(
      {"features body",
       s::SessionFeaturesFailed{{ApiError::Response{url, body("no features", "rq-4")}}, link()},
       R"({"state":"FailureApiCall","data":{"url":")" + url +
           R"(","message":"no features","request_id":"rq-4"}})"});
  // The OSD status's own text is replaced by a fixed message.
  cases.push_back({"osd", s::OsdEngineFailed{"the event loop has ended"},
                   R"({"state":"FatalInternalError","data":"Could not create OSD engine"})"});
  // A media connection that was already closed counts as an ended session, not as a failure.
  cases.push_back(
      {"media closed",
       s::MediaServerConnectFailed{"wss://media.example", media::RoomError::already_closed()},
       R"({"state":"Ended"})"});
  // Any other media error shows only the server URL, not the error's text.
  cases.push_back(
      {"media other",
       s::MediaServerConnectFailed{"wss://media.example", media::RoomError::engine("tls")},
       R"({"state":"FailureMediaServerConnect","data":{"url":"wss://media.example"}})"});
  // The three join failures share one state and differ only in the message; the consultant fields
  // are not shown.
  cases.push_back(
      {"consultant", s::ConsultantNotFound{"me"},
       R"({"state":"FailureMediaServerJoin","data":{"message":"Could not find consultant","participant_id":"me"}})"});
  cases.push_back(
      {"info", s::HelperClientInfoFailed{"me", "consultant"},
       R"({"state":"FailureMediaServerJoin","data":{"message":"Could not send initial HelperClientInfo message","participant_id":"me"}})"});
  cases.push_back(
      {"rejected", s::RejectedByConsultant{"me", "consultant", "id-1"},
       R"({"state":"FailureMediaServerJoin","data":{"message":"Desktop-client was rejected by consultant","participant_id":"me"}})"});
  cases.push_back({"ended", s::Ended{}, R"({"state":"Ended"})"});
  // Joining and active sessions show the room name and participant id given to session_in.
  cases.push_back(
      {"joining", s::JoiningSession{session_in("room-1", "client-7")},
       R"({"state":"JoiningSession","data":{"session":"room-1","participant_id":"client-7"}})"});
  cases.push_back(
      {"active", s::ActiveSession{session_in("room-1", "client-7")},
       R"({"state":"ActiveSession","data":{"session":"room-1","participant_id":"client-7"}})"});
  // Quotes, backslashes and control characters escaped as JSON requires.
  cases.push_back(
      {"escaping",
       s::RoomCredentialsFailed{{ApiError::FailedSend{"u\"r\\l", "line\nfeed\x01 tab\t"}}, link()},
       R"({"state":"FailureHttpSend","data":{"url":"u\"r\\l","message":"line\nfeed\u0001 tab\t"}})"});
  // The 0x7f character passes through unescaped, since JSON requires escapes only for control
  // characters below 0x20.
  cases.push_back({"escaped room", s::ActiveSession{session_in("a \"room\" \\ 1", "id\x7f")},
                   "{\"state\":\"ActiveSession\",\"data\":{\"session\":\"a \\\"room\\\" \\\\ "
                   "1\",\"participant_id\":\"id\x7f\"}}"});

  // Each failure names its case, so one broken row does not hide the others.
  for (const Case& c : cases)
    EXPECT_EQ(to_json_text(to_desktop_client_state(c.status)), c.json) << c.name;
}

// Shown states that no session status maps to, serialized directly.
TEST(ClientState, JsonOfTheStatesNoStatusYields) {
  EXPECT_EQ(
      to_json_text(shown::InvalidStartLink{"zvk-kestrano://h/?otp=***", "Will not connect"}),
      R"({"state":"InvalidStartLink","data":{"url":"zvk-kestrano://h/?otp=***","error":"Will not connect"}})");
  // A missing participant id serializes as null here, unlike the request id above.
  EXPECT_EQ(to_json_text(shown::JoiningSession{"012345678", std::nullopt}),
            R"({"state":"JoiningSession","data":{"session":"012345678","participant_id":null}})");
}

// shown_state prefers a broken initial link only while the status is still NoStartLinkGiven.
TEST(ClientState, ABrokenInitialLinkIsShownWhileTheStatusIsStillTheInitialOne) {
  const InvalidInitialStartLink invalid{"zvk-kestrano://bad.example/?otp=***",
                                        "Will not connect to URL ..."};
  EXPECT_EQ(
      to_json_text(shown_state(s::NoStartLinkGiven{}, &invalid)),
      R"({"state":"InvalidStartLink","data":{"url":"zvk-kestrano://bad.example/?otp=***","error":"Will not connect to URL ..."}})");
  // A null pointer means there is no broken initial link, leaving the mapped status.
  EXPECT_EQ(to_json_text(shown_state(s::NoStartLinkGiven{}, nullptr)),
            R"({"state":"NoStartLinkGiven"})");
  // A later status of the session client (from a link of the developer page, say) wins.
  EXPECT_EQ(to_json_text(shown_state(s::Ended{}, &invalid)), R"({"state":"Ended"})");
}

}  // namespace
}  // namespace kestrano::app
