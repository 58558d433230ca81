// The debug text form that log lines print.

#include "protocol/debug_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace kestrano::protocol {
namespace {

// Every compact message text ends with this block when the message has no unknown fields and a
// cached size of 0, and the expected texts below write `$S` in its place.
constexpr const char* kNoSpecial =
    "special_fields: SpecialFields { unknown_fields: None, cached_size: 0 }";

// Replaces each `$S` with `kNoSpecial`. The search restarts from the front after each replacement,
// and that ends because `kNoSpecial` holds no `$S`. For example, "Unit { $S }" becomes "Unit {
// special_fields: SpecialFields { unknown_fields: None, cached_size: 0 } }".
std::string with_special(std::string text) {
  std::string::size_type at;
  while ((at = text.find("$S")) != std::string::npos)
    text.replace(at, 2, kNoSpecial);
  return text;
}

// An enum number with no name prints as the bare number, a set optional prints as Some(...) and an
// unset one as None, and bytes print as a decimal list. Strings print quoted, with quote,
// backslash, newline and tab escaped and other bytes kept as they are.
TEST(SessionMessageDebugText, CompactForms) {
  HelperClientInfo info;
  // 7 has no named kind, so the expected text shows "Kind: 7" instead of a name.
  info.Kind = static_cast<HelperClientKind>(7);
  // The quote and the newline come out as \" and \n inside the quoted value.
  info.Version = "1.2 \"beta\"\n";
  ErrorMsg error;
  error.Id = "y";
  error.Code = ErrorCode::WRONG_STATE;
  DesktopClientShareEntity shown;
  shown.Identity = -5;
  // The two-byte UTF-8 sequence is kept unchanged in the output, while the tab is written as \t.
  shown.Title = "Caf\xC3\xA9\t";
  shown.Image = Bytes{0, 255};
  // `Y` is left unset, yet it still prints as "Y: 0" because it is a plain field. `Identity` is
  // optional, so it prints wrapped in Some(...).
  NativeClientViewerPointer pointer;
  pointer.X = 50;
  pointer.Identity = "p";

  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"empty message", debug_string(Unit{}), with_special("Unit { $S }")},
      {"known enum", debug_string(HelperClientKind::HELPER_CLIENT_KIND_DESKTOP),
       "HELPER_CLIENT_KIND_DESKTOP"},
      {"unknown enum number", debug_string(static_cast<ErrorCode>(9)), "9"},
      {"int64 member",
       debug_string(DesktopClientMsg::Msg{DesktopClientMsg::DesktopClientShareScreen{42}}),
       "Some(DesktopClientShareScreen(42))"},
      {"unset oneof", debug_string(CommunicationMsg::Msg{}), "None"},
      {"unit member", debug_string(UnitOrUnit{Member<2, Unit>{}}),
       with_special("Some(Member2(Unit { $S }))")},
      {"client information with unknown kind", debug_string(info),
       with_special("HelperClientInfo { Kind: 7, Version: \"1.2 \\\"beta\\\"\\n\", Commit: \"\", "
                    "BuildTimeUtc: \"\", Platform: \"\", DesktopClient: MessageField(None), $S }")},
      {"error with code and no text", debug_string(error),
       with_special("ErrorMsg { Id: \"y\", Text: None, Code: Some(WRONG_STATE), $S }")},
      {"entity", debug_string(shown),
       with_special("DesktopClientShareEntity { Identity: -5, Title: Some(\"Caf\xC3\xA9\\t\"), "
                    "Image: Some([0, 255]), $S }")},
      {"pointer", debug_string(pointer),
       with_special("NativeClientViewerPointer { X: 50, Y: 0, Identity: Some(\"p\"), $S }")},
      {"envelope", debug_string(test::communication(CommunicationMsg::LeaveMsg{}, "id")),
       with_special(
           "FromDesktopClientMsg { Id: \"id\", msg: Some(CommunicationMsg(CommunicationMsg "
           "{ msg: Some(LeaveMsg(LeaveMsg { $S })), $S })), $S }")},
  };
  // The case name goes into the failure message so that a failing case can be told apart from the
  // others.
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.expected) << c.name;
  }
}

// After the encode call, whose result is discarded, the debug text shows cached_size 7 instead of
// the 0 seen on the unencoded messages above. The unknown fields are listed by number, with each
// number's values split by wire type.
TEST(SessionMessageDebugText, SpecialFieldsShowUnknownFieldsAndCachedSize) {
  auto parsed = parse_session_message(test::hex("42 06 1A 04 08 01 25 02 00 00 00"));
  ASSERT_FALSE(parsed.has_value());  // the fixed32 is cut short
  parsed = parse_session_message(test::hex("42 09 1A 07 08 01 2D 02 00 00 00"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  (void)test::encode(*parsed);
  const auto& leave = std::get<CommunicationMsg::LeaveMsg>(
                          std::get<FromDesktopClientMsg::CommunicationMsg>(parsed->msg).value.msg)
                          .value;
  EXPECT_EQ(debug_string(leave),
            "LeaveMsg { special_fields: SpecialFields { unknown_fields: Some({1: UnknownValues { "
            "fixed32: [], fixed64: [], varint: [1], length_delimited: [] }, 5: UnknownValues { "
            "fixed32: [2], fixed64: [], varint: [], length_delimited: [] }}), cached_size: 7 } }");
}

// In the alternate style, each entry sits on its own line, indented 4 spaces per level. Every
// entry, the last included, takes a trailing comma, and the Some( and MessageField( wrappers open
// and close on lines of their own.
TEST(SessionMessageDebugText, AlternateFormHasOneEntryPerLine) {
  DesktopClientShareInfo list;
  list.FilteredWindows = 2;
  list.Windows.emplace_back().Title = "w";
  HelperClientInfo info;
  info.DesktopClient = list;
  const auto message = test::native(NativeClientMsg::HelperClientInfo{info});
  const auto& native = std::get<FromDesktopClientMsg::NativeClientMsg>(message.msg).value;
  // `$I` marks the indentation of the entries inside the block and `$O` the indentation of its
  // closing brace.
  const std::string special =
      "special_fields: SpecialFields {\n"
      "$Iunknown_fields: None,\n"
      "$Icached_size: 0,\n"
      "$O},\n";
  // Builds the special_fields block for a struct whose entries sit at `level`. For example, at(1)
  // gives a 4-space outer indent and an 8-space inner indent.
  auto at = [&](int level) {
    std::string s = special;
    // At level 9 the inner entries get 40 spaces and the closing brace gets 36.
    std::string inner(static_cast<std::size_t>(level + 1) * 4, ' ');
    std::string outer(static_cast<std::size_t>(level) * 4, ' ');
    for (auto p = s.find("$I"); p != std::string::npos; p = s.find("$I"))
      s.replace(p, 2, inner);
    for (auto p = s.find("$O"); p != std::string::npos; p = s.find("$O"))
      s.replace(p, 2, outer);
    // The block's first line takes the outer indent, the same as its sibling entries.
    return outer + s;
  };
  // The special_fields blocks sit at levels 9, 7, 4 and 1, matching the entry depth of the entity,
  // the share information, the client information and the native message. The default kind prints
  // by its name.
  const std::string expected =
      "NativeClientMsg {\n"
      "    msg: Some(\n"
      "        HelperClientInfo(\n"
      "            HelperClientInfo {\n"
      "                Kind: HELPER_CLIENT_KIND_UNSPECIFIED,\n"
      "                Version: \"\",\n"
      "                Commit: \"\",\n"
      "                BuildTimeUtc: \"\",\n"
      "                Platform: \"\",\n"
      "                DesktopClient: MessageField(\n"
      "                    Some(\n"
      "                        DesktopClientShareInfo {\n"
      "                            Screens: [],\n"
      "                            Windows: [\n"
      "                                DesktopClientShareEntity {\n"
      "                                    Identity: 0,\n"
      "                                    Title: Some(\n"
      "                                        \"w\",\n"
      "                                    ),\n"
      "                                    Image: None,\n" +
      at(9) +
      "                                },\n"
      "                            ],\n"
      "                            FilteredWindows: 2,\n" +
      at(7) +
      "                        },\n"
      "                    ),\n"
      "                ),\n" +
      at(4) +
      "            },\n"
      "        ),\n"
      "    ),\n" +
      at(1) + "}";
  EXPECT_EQ(debug_string(native, DebugStyle::Alternate), expected);
}

// Streaming an enum writes its name, or its number when it has none, as with -3. A parse error
// prints its cause followed by the byte offset.
TEST(SessionMessageDebugText, StreamsAndParseFailuresPrint) {
  std::ostringstream out;
  out << ErrorCode::BAD_REQUEST << ' ' << static_cast<HelperClientKind>(-3) << ' '
      << ParseError{ParseErrorCause::InvalidUtf8, 12};
  EXPECT_EQ(out.str(), "BAD_REQUEST -3 invalid UTF-8 in a string at byte 12");
}

}  // namespace
}  // namespace kestrano::protocol
