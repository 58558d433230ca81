// Decoding of REST bodies: the untagged success-or-error form, the record rules (required keys,
// duplicate keys, numbers, null lists, the array form), the reader's errors, the body text's
// character set, the request-id header rule and the status texts.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "client/api/body_reader.h"

namespace kestrano::client::api {
namespace {

// The features body in its object form, with non-zero values throughout; expected_features()
// builds the same record, so both this object form and the nested array form in ArrayFormOfRecords
// are checked against one value.
const char* const kFeatures =
    R"({"applicationFilter":{"allowlist":["Notepad*"],"blocklist":null},)"
    R"("marker":{"color":[255,0,0],"displayMs":0,"fadeMs":3000,"width":10},"viewerPointer":true})";

// Wraps a data payload in the success form with success true and message "ok"; data is pasted in
// verbatim, so callers can pass array forms or data that does not decode.
std::string success(const std::string& data) {
  return R"({"success":true,"message":"ok","data":)" + data + "}";
}

SessionFeatures expected_features() {
  SessionFeatures f;
  f.application_filter.allowlist = {"Notepad*"};
  // Marker fields in order colour, display ms, fade ms and width, the same order the array form
  // uses later.
  f.marker = {{255, 0, 0}, 0, 3000, 10};
  f.viewer_pointer = true;
  return f;
}

TEST(DecodeApiResponse, SuccessFormYieldsThePayload) {
  auto credentials = decode_api_response<RoomCredentials>(
      success(R"({"token":"tok","host":"media.example:7880"})"));
  ASSERT_TRUE(credentials) << debug_form(credentials.error());
  // Index 0 of the decoded variant is the success payload and index 1 the ApiErrorResponse; every
  // test below relies on this order.
  ASSERT_EQ(credentials->index(), 0u);
  EXPECT_EQ(std::get<0>(*credentials), (RoomCredentials{"tok", "media.example:7880"}));

  auto features = decode_api_response<SessionFeatures>(success(kFeatures));
  ASSERT_TRUE(features) << debug_form(features.error());
  ASSERT_EQ(features->index(), 0u);
  EXPECT_EQ(std::get<0>(*features), expected_features());
}

TEST(DecodeApiResponse, SuccessFormWinsOverTheErrorForm) {
  // "success" false and the error form's keys beside "data": still the success form.
  auto decoded = decode_api_response<RoomCredentials>(
      R"({"success":false,"message":"m","data":{"token":"t","host":"h"},)"
      R"("error":{"message":"e"},"request_id":"r"})");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->index(), 0u);
}

TEST(DecodeApiResponse, ErrorForm) {
  struct Case {
    const char* body;
    ApiErrorResponse expected;
  };
  // Each body decodes to the error form; a missing or null request_id becomes an empty optional,
  // and "success" is kept as given, true included.
  const Case cases[] = {
      {R"({"success":false,"message":"Expired","error":{"message":"otp expired"},"request_id":"abc"})",
       {false, "Expired", {"otp expired"}, "abc"}},
      {R"({"success":false,"message":"x","error":{"message":"y"}})", {false, "x", {"y"}, {}}},
      {R"({"success":true,"message":"x","error":{"message":"y"},"request_id":null})",
       {true, "x", {"y"}, {}}},
      // A success form whose data does not decode falls back to the error form.
      {R"({"success":false,"message":"x","data":{},"error":{"message":"y"}})",
       {false, "x", {"y"}, {}}},
      // Array forms of the response and of its detail; the optional value stands as null.
      {R"([false,"x",["y"],null])", {false, "x", {"y"}, {}}},
      {R"([false,"x",{"message":"y"},"id"])", {false, "x", {"y"}, "id"}},
  };
  for (const Case& c : cases) {
    // None of these bodies carries decodable SessionFeatures data, so only the error form can
    // match.
    auto decoded = decode_api_response<SessionFeatures>(c.body);
    ASSERT_TRUE(decoded) << c.body << ": " << debug_form(decoded.error());
    ASSERT_EQ(decoded->index(), 1u) << c.body;
    EXPECT_EQ(std::get<1>(*decoded), c.expected) << c.body;
  }
}

TEST(DecodeApiResponse, ArrayFormOfRecords) {
  // The response as [success, message, data] with the credentials as an object or an array.
  for (const char* body : {R"([true,"ok",{"token":"t","host":"h"}])", R"([true,"ok",["t","h"]])",
                           R"({"success":true,"message":"ok","data":["t","h"]})"}) {
    auto decoded = decode_api_response<RoomCredentials>(body);
    ASSERT_TRUE(decoded) << body;
    ASSERT_EQ(decoded->index(), 0u) << body;
    EXPECT_EQ(std::get<0>(*decoded), (RoomCredentials{"t", "h"}));
  }
  // Nested array forms of the features.
  auto features = decode_api_response<SessionFeatures>(
      success(R"([[["Notepad*"],null],[[255,0,0],0,3000,10],true])"));
  ASSERT_TRUE(features);
  EXPECT_EQ(std::get<0>(*features), expected_features());
  // One element too many or too few.
  for (const char* body : {R"([true,"ok",{"token":"t","host":"h"},1])", R"([true,"ok"])",
                           R"([true,"ok",["t","h","x"]])", R"([true,"ok",["t"]])"}) {
    // Too many or too few elements, at the response level or inside the credentials, make neither
    // form match, so the error is the no-variant message and not a syntax error.
    auto decoded = decode_api_response<RoomCredentials>(body);
    ASSERT_FALSE(decoded) << body;
    EXPECT_EQ(decoded.error().message, kNoVariantMessage) << body;
  }
}

TEST(DecodeApiResponse, RecordRulesThatMakeTheBodyUndecodable) {
  // Builds a success body whose marker object holds exactly the given fields, with everything else
  // valid, so each case tests one marker rule.
  auto marker = [](const std::string& fields) {
    return success(R"({"applicationFilter":{"allowlist":[],"blocklist":[]},"marker":{)" + fields +
                   R"(},"viewerPointer":true})");
  };
  // Same for the application filter object, with a valid marker.
  auto filter = [](const std::string& fields) {
    return success(
        R"({"applicationFilter":{)" + fields +
        R"(},"marker":{"color":[],"displayMs":0,"fadeMs":0,"width":0},"viewerPointer":true})");
  };
  // Every body is well-formed JSON that breaks one record rule; 18446744073709551616 is 2^64, one
  // past the largest unsigned 64-bit value, and -0 and 20.0 are refused although they equal
  // integers.
  const std::string bodies[] = {
      // Numbers: fractions, exponents, signs, beyond 64 bits, colour bytes beyond 255.
      marker(R"("color":[],"displayMs":0,"fadeMs":0,"width":20.5)"),
      marker(R"("color":[],"displayMs":0,"fadeMs":0,"width":-1)"),
      marker(R"("color":[],"displayMs":0,"fadeMs":0,"width":-0)"),
      marker(R"("color":[],"displayMs":0,"fadeMs":0,"width":1e1)"),
      marker(R"("color":[],"displayMs":0,"fadeMs":0,"width":20.0)"),
      marker(R"("color":[],"displayMs":18446744073709551616,"fadeMs":0,"width":0)"),
      marker(R"("color":[256,0,0],"displayMs":0,"fadeMs":0,"width":0)"),
      marker(R"("color":[-1,0,0],"displayMs":0,"fadeMs":0,"width":0)"),
      marker(R"("color":null,"displayMs":0,"fadeMs":0,"width":0)"),
      marker(R"("color":[],"displayMs":null,"fadeMs":0,"width":0)"),
      marker(R"("color":[],"displayMs":"1","fadeMs":0,"width":0)"),
      // A required key missing, or given twice.
      marker(R"("color":[],"displayMs":0,"fadeMs":0)"),
      marker(R"("color":[],"displayMs":0,"fadeMs":0,"width":1,"width":1)"),
      filter(R"("allowlist":[])"),
      filter(R"("allowlist":[],"blocklist":[],"blocklist":[])"),
      filter(R"("allowlist":[null],"blocklist":[])"),
      filter(R"("allowlist":"x","blocklist":[])"),
      // The flag that nothing uses is still read.
      success(R"({"applicationFilter":{"allowlist":[],"blocklist":[]},)"
              R"("marker":{"color":[],"displayMs":0,"fadeMs":0,"width":0},"viewerPointer":"yes"})"),
      // Success form without "data" (and without "error").
      R"({"success":true,"message":"ok"})",
      // Strings do not take null; the error form needs its detail.
      R"({"success":true,"message":null,"data":{}})",
      R"({"success":false,"message":"x"})",
      R"({"success":false,"message":"x","error":{"message":"y"},"request_id":5})",
      R"({"success":false,"message":"x","error":{"message":"y"},"success":false})",
      "5",
      "null",
      "[]",
      R"("text")",
  };
  for (const std::string& body : bodies) {
    auto decoded = decode_api_response<SessionFeatures>(body);
    ASSERT_FALSE(decoded) << body;
    EXPECT_EQ(decoded.error().message, kNoVariantMessage) << body;
    EXPECT_EQ(decoded.error().line, 1u) << body;
    EXPECT_EQ(decoded.error().column, body.size()) << body;
  }
}

TEST(DecodeApiResponse, LenientWhereTheRulesAllow) {
  // Null and empty lists agree; unknown keys are ignored at every level, also duplicated ones
  // inside an ignored value; colour has any length; the largest unsigned number fits.
  auto decoded = decode_api_response<SessionFeatures>(success(
      R"({"applicationFilter":{"allowlist":[],"blocklist":null,"x":1},"extra":{"a":1,"a":2},)"
      R"("marker":{"color":[1,2,3,4,5],"displayMs":18446744073709551615,"fadeMs":0,"width":0},)"
      R"("viewerPointer":false})"));
  ASSERT_TRUE(decoded) << debug_form(decoded.error());
  const auto& f = std::get<0>(*decoded);
  EXPECT_TRUE(f.application_filter.allowlist.empty());
  EXPECT_TRUE(f.application_filter.blocklist.empty());
  // All five bytes are kept as given; the reader puts no bound on the colour's length.
  EXPECT_EQ(f.marker.color, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  // 18446744073709551615 is the largest unsigned 64-bit value, one below the number that
  // RecordRulesThatMakeTheBodyUndecodable refuses.
  EXPECT_EQ(f.marker.display_ms, 18446744073709551615ull);
}

TEST(DecodeApiResponse, SyntaxErrorsGiveLineAndColumnButNoBodyText) {
  struct Case {
    std::string body;
    std::size_t line, column;
  };
  // Columns point at the offending character: in "{\"success\":tru secret-otp-123}" column 15 is
  // the blank that cuts the literal short. At the end of input the column is the last one read, so
  // the empty body gives 1, 0 and "   \n  " gives 2, 2.
  const Case cases[] = {
      {"", 1, 0},
      {"   \n  ", 2, 2},
      {"not json secret-otp-123", 1, 2},
      {R"({"success":true,"message":"secret-otp-123","data":{"token":"t","host":"h"}} x)", 1, 77},
      {"{\"success\":true,\n\"message\":\"unterminated secret-otp-123", 2, 38},
      {"{\"success\":tru secret-otp-123}", 1, 15},
  };
  for (const Case& c : cases) {
    auto decoded = decode_api_response<RoomCredentials>(c.body);
    ASSERT_FALSE(decoded) << c.body;
    const JsonReadError& e = decoded.error();
    EXPECT_NE(e.message, kNoVariantMessage) << c.body;
    // The message must not quote the body, so text from a malformed body, such as a one-time
    // password, never reaches the error text.
    EXPECT_EQ(e.message.find("secret"), std::string::npos) << e.message;
    // Nor may it carry a "last read" excerpt of the input.
    EXPECT_EQ(e.message.find("last read"), std::string::npos) << e.message;
    EXPECT_EQ(e.line, c.line) << c.body << " " << e.message;
    EXPECT_EQ(e.column, c.column) << c.body << " " << e.message;
  }
  // Trailing blanks are fine.
  EXPECT_TRUE(decode_api_response<RoomCredentials>(R"([true,"",["t","h"]] )"
                                                   "\r\n\t"));
}

TEST(DecodeApiResponse, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // 100000 opening brackets followed by as many closing ones form valid syntax nested so deep that
  // recursing once per level could exhaust the stack; the reader refuses it as matching no form
  // instead of as a syntax error.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto decoded = decode_api_response<RoomCredentials>(deep);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message, kNoVariantMessage);
  // A deep value that is ignored does not matter.
  auto ignored = decode_api_response<RoomCredentials>(
      R"({"success":true,"message":"","data":["t","h"],"x":)" + deep + "}");
  EXPECT_TRUE(ignored);
}

TEST(JsonReadError, DebugForm) {
  // The debug form quotes the message with its inner quotes escaped, then gives the line and
  // column.
  EXPECT_EQ(debug_form(JsonReadError{"trailing \"x\"", 2, 5}),
            R"(Error("trailing \"x\"", line: 2, column: 5))");
}

TEST(DecodeBodyText, CharsetOfTheContentType) {
  struct Case {
    std::string bytes;
    std::optional<std::string> content_type;
    std::string text;
  };
  // Each case gives raw bytes, an optional Content-Type and the expected UTF-8 text. Without a
  // type or charset the bytes read as UTF-8, and an invalid byte becomes the replacement sequence.
  // The charset parameter matches regardless of case and may be quoted, and an odd trailing byte
  // of UTF-16 is replaced too.
  const Case cases[] = {
      {"{\"a\":\"\xC3\xA4\"}", std::nullopt, "{\"a\":\"\xC3\xA4\"}"},
      {"\xC3\xA4", "application/json", "\xC3\xA4"},
      {"a\xFF"
       "b",
       "application/json; charset=utf-8",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE4\x80", "application/json; charset=ISO-8859-1", "\xC3\xA4\xE2\x82\xAC"},
      {"\xE4", "text/plain;Charset=\"latin1\"", "\xC3\xA4"},
      {std::string("a\0\xE4\0", 4), "application/json; charset=utf-16le", "a\xC3\xA4"},
      {std::string("\0a\0", 3), "application/json; charset=UTF-16BE", "a\xEF\xBF\xBD"},
      // Unknown charsets read as UTF-8; a byte-order mark overrides the label.
      {"\xC3\xA4", "application/json; charset=x-unknown", "\xC3\xA4"},
      {"\xEF\xBB\xBF{}", "application/json; charset=latin1", "{}"},
      {std::string("\xFF\xFE{\0", 4), "application/json", "{"},
  };
  for (const Case& c : cases) {
    // Converts the owned optional string to the string_view optional that decode_body_text takes,
    // keeping absence as nullopt.
    auto type = c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    EXPECT_EQ(decode_body_text(c.bytes, type), c.text) << c.content_type.value_or("(none)");
  }
}

TEST(RequestIdFromHeader, VisibleAsciiOrTabElseEmpty) {
  // An absent header stays absent, while a present one that breaks the rule becomes an empty
  // string, not absent; space and tab are kept, as in "a b\tc~".
  EXPECT_EQ(request_id_from_header(std::nullopt), std::nullopt);
  EXPECT_EQ(request_id_from_header("abc-123"), "abc-123");
  EXPECT_EQ(request_id_from_header("a b\tc~"), "a b\tc~");
  EXPECT_EQ(request_id_from_header(""), "");
  // Non-ASCII bytes, DEL and control characters other than tab each empty the whole id; no part of
  // it is kept.
  EXPECT_EQ(request_id_from_header("caf\xC3\xA9"), "");
  EXPECT_EQ(request_id_from_header("a\x7F"), "");
  EXPECT_EQ(request_id_from_header("a\x01"), "");
}

TEST(StatusText, ReasonPhraseOrUnknown) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  // A code with no known reason phrase still gets its number, followed by "<unknown status code>".
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(DebugForms, ErrorsAndFeatures) {
  // Debug forms name each record and field, quote and escape strings, and write optionals as
  // Some(...) or None.
  ApiErrorResponse response{false, "Expired", {"otp \"expired\""}, "rid"};
  EXPECT_EQ(debug_form(response),
            R"(ApiErrorResponse { success: false, message: "Expired", error: ApiErrorDetail { )"
            R"(message: "otp \"expired\"" }, request_id: Some("rid") })");
  EXPECT_EQ(debug_form(ApiError{ApiError::FailedBeforeSend{"m"}}),
            R"(FailedBeforeSend { message: "m" })");
  EXPECT_EQ(debug_form(ApiError{ApiError::FailedSend{"https://h/", "refused"}}),
            R"(FailedSend { url: "https://h/", message: "refused" })");
  EXPECT_EQ(debug_form(ApiError{ApiError::FailedParseResponse{"u", "m", std::nullopt}}),
            R"(FailedParseResponse { url: "u", message: "m", request_id: None })");
  EXPECT_EQ(debug_form(ApiError{ApiError::Response{"u", {true, "a", {"b"}, std::nullopt}}}),
            R"(Response { url: "u", response: ApiErrorResponse { success: true, message: "a", )"
            R"(error: ApiErrorDetail { message: "b" }, request_id: None } })");
  SessionFeatures features;
  features.marker = {{255, 0, 0}, 0, 3000, 10};
  features.viewer_pointer = true;
  // A default application filter prints as two empty lists.
  EXPECT_EQ(debug_form(features),
            "SessionFeatures { application_filter: SessionFeaturesApplicationFilter { allowlist: "
            "[], blocklist: [] }, marker: SessionFeaturesMarker { color: [255, 0, 0], display_ms: "
            "0, fade_ms: 3000, width: 10 }, viewer_pointer: true }");
  // Quotes inside list items are escaped like other strings.
  features.application_filter = {{"a", "b\"c"}, {"*"}};
  EXPECT_EQ(debug_form(features.application_filter),
            R"(SessionFeaturesApplicationFilter { allowlist: ["a", "b\"c"], blocklist: ["*"] })");
}

}  // namespace
}  // namespace kestrano::client::api
