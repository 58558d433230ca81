// The wire behaviour of the session messages against fixed byte sequences: what the writer
// produces, what the reader makes of hand-written payloads, and every cause of a parse failure.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "protocol/debug_text.h"
#include "protocol/session_message.h"
#include "test_support.h"

// Records the largest single allocation while a test asks for it, to show that a false length in a
// short packet reserves nothing large.
namespace {
// Set only around the parse call of each failure case, so allocations made by the test framework
// are not recorded.
std::atomic<bool> g_track_allocations{false};
// Size of the largest request seen while tracking was on; the failure test resets it before each
// case.
std::atomic<std::size_t> g_largest_allocation{0};

// Every global new of this test binary goes through here, so tracking sees each allocation made
// while the flag is set.
void* allocate(std::size_t size) {
  if (g_track_allocations.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
    // Raises the maximum without a lock: a failed exchange reloads seen, and the loop stops once
    // size no longer exceeds it.
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
    }
  }
  // A request for zero bytes asks malloc for one, so a zero-size new still gets its own non-null
  // block.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
}  // namespace

// Replacing the global operators routes every allocation in the binary through allocate.
void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
// Each delete frees with free because allocate obtains memory from malloc.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace kestrano::protocol {
namespace {

using test::communication;
using test::desktop;
using test::envelope;
using test::hex;
using test::native;
using test::to_hex;

DesktopClientShareEntity entity(std::int64_t identity, std::optional<std::string> title,
                                std::optional<Bytes> image = std::nullopt) {
  DesktopClientShareEntity e;
  e.Identity = identity;
  e.Title = std::move(title);
  e.Image = std::move(image);
  return e;
}

// The envelope takes id, while answered goes into the ErrorMsg's own Id field.
FromDesktopClientMsg error_reply(std::string id, std::string answered,
                                 std::optional<std::string> text, std::optional<ErrorCode> code) {
  ErrorMsg e;
  e.Id = std::move(answered);
  e.Text = std::move(text);
  e.Code = code;
  return communication(CommunicationMsg::ErrorMsg{std::move(e)}, std::move(id));
}

FromDesktopClientMsg helper_info_with_empty_share_list() {
  HelperClientInfo info;
  info.Kind = HelperClientKind::HELPER_CLIENT_KIND_DESKTOP;
  info.Version = "1";
  // Makes the share list present but empty; it is written as field 6 with length 0, the trailing
  // "32 00" of its encode case.
  info.DesktopClient.emplace();
  return native(NativeClientMsg::HelperClientInfo{std::move(info)});
}

FromDesktopClientMsg other_kind12_member1() {
  OtherKind12 kind;
  kind.msg = OtherKind12::Member1{};
  return envelope("", FromDesktopClientMsg::OtherKind12{std::move(kind)});
}

FromDesktopClientMsg other_kind11(std::int32_t num) {
  OtherKind11 kind;
  kind.Num1 = num;
  return envelope("", FromDesktopClientMsg::OtherKind11{std::move(kind)});
}

// Sets both optional mobile fields; each is written as an empty member, "0A 00" and "12 00".
FromDesktopClientMsg mobile_both() {
  MobileClientMsg mobile;
  mobile.MobileClientSharePause.emplace();
  mobile.MobileClientShareUnpause.emplace();
  return native(NativeClientMsg::MobileClientMsg{std::move(mobile)});
}

// Casts any number to the enum, so kinds without a named value can be written and read back.
FromDesktopClientMsg helper_kind(std::int32_t number) {
  HelperClientInfo info;
  info.Kind = static_cast<HelperClientKind>(number);
  return native(NativeClientMsg::HelperClientInfo{std::move(info)});
}

// Messages and their exact encoding; each encoding also reads back to the same message.
struct EncodeCase {
  // Shown by SCOPED_TRACE so a failing case can be told apart in the loop.
  const char* name;
  FromDesktopClientMsg message;
  // Hex text in the form hex() reads; an empty string stands for an empty encoding.
  const char* bytes;
};

std::vector<EncodeCase> encode_cases() {
  NativeClientViewerPointer pointer;
  pointer.X = 50;
  DesktopClientShareInfo list_with_bare_entity;
  // Identity 0 is left out of the encoding, while the present empty title is written as "12 00".
  list_with_bare_entity.Screens.push_back(entity(0, std::string()));
  // In "4A 01 61", 0x4A is field 9 with wire type 2 (9 << 3 | 2), then length 1 and 'a'; the same
  // tag arithmetic applies to every case.
  return {
      {"default envelope is empty", FromDesktopClientMsg{}, ""},
      {"id is written before the member",
       communication(CommunicationMsg::OkMsg{OkMsg{"b", {}}}, "a"),
       "4A 01 61 42 05 0A 03 0A 01 62"},
      {"empty ok member", communication(CommunicationMsg::OkMsg{}), "42 02 0A 00"},
      {"share screen 5", desktop(DesktopClientMsg::DesktopClientShareScreen{5}),
       "3A 04 12 02 20 05"},
      {"share info wanted false is written",
       desktop(DesktopClientMsg::DesktopClientShareInfoWanted{false}), "3A 04 12 02 08 00"},
      {"share screen 0 is written", desktop(DesktopClientMsg::DesktopClientShareScreen{0}),
       "3A 04 12 02 20 00"},
      {"negative handle takes ten bytes", desktop(DesktopClientMsg::DesktopClientShareWindow{-1}),
       "3A 0D 12 0B 28 FF FF FF FF FF FF FF FF FF 01"},
      {"unit member is tag and length 0", desktop(DesktopClientMsg::DesktopClientDrawStop{}),
       "3A 04 12 02 52 00"},
      {"viewer pointer leaves out Y 0", native(NativeClientMsg::NativeClientViewerPointer{pointer}),
       "3A 04 2A 02 08 32"},
      {"entity with present empty title",
       desktop(DesktopClientMsg::DesktopClientShareInfo{list_with_bare_entity}),
       "3A 08 12 06 12 04 0A 02 12 00"},
      {"present empty share list ends the client info", helper_info_with_empty_share_list(),
       "3A 09 0A 07 08 01 12 01 31 32 00"},
      {"unknown kind number is written back", helper_kind(7), "3A 04 0A 02 08 07"},
      {"both mobile fields", mobile_both(), "3A 06 1A 04 0A 00 12 00"},
      {"error with empty text and no code", error_reply("x", "y", std::string(), std::nullopt),
       "4A 01 78 42 07 12 05 0A 01 79 12 00"},
      {"error with code GENERAL_ERROR",
       error_reply("", "y", std::string(), ErrorCode::GENERAL_ERROR),
       "42 09 12 07 0A 01 79 12 00 18 00"},
      {"negative error code takes ten bytes",
       error_reply("", "", std::nullopt, static_cast<ErrorCode>(-1)),
       "42 0D 12 0B 18 FF FF FF FF FF FF FF FF FF 01"},
      {"leave", communication(CommunicationMsg::LeaveMsg{}), "42 02 1A 00"},
      {"kind 12 with empty member 1", other_kind12_member1(), "62 02 0A 00"},
      {"int32 -1 in ten bytes", other_kind11(-1), "5A 0B 08 FF FF FF FF FF FF FF FF FF 01"},
  };
}

// Runs each case both ways: the message must encode to exactly its bytes, and those bytes must
// parse back to an equal message.
TEST(SessionMessageWire, EncodesAndReadsBackExactBytes) {
  for (const auto& c : encode_cases()) {
    SCOPED_TRACE(c.name);
    const Bytes expected = hex(c.bytes);
    auto encoded = encode_session_message(c.message);
    // ASSERT stops the case before dereferencing a failed result.
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(to_hex(*encoded), to_hex(expected));
    auto parsed = parse_session_message(expected);
    // Streaming the error prints its cause and position when parsing fails.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, c.message);
  }
}

FromDesktopClientMsg with_unknown_varint(FromDesktopClientMsg message, std::uint32_t number,
                                         std::uint64_t value) {
  message.special_fields.unknown_fields.add_varint(number, value);
  return message;
}

FromDesktopClientMsg leave_with_unknown() {
  LeaveMsg leave;
  leave.special_fields.unknown_fields.add_varint(1, 1);
  return communication(CommunicationMsg::LeaveMsg{std::move(leave)});
}

FromDesktopClientMsg native_with_field4() {
  auto message = desktop(DesktopClientMsg::DesktopClientShareScreen{3});
  // std::get succeeds here because desktop() always places a NativeClientMsg in the envelope.
  auto& n = std::get<FromDesktopClientMsg::NativeClientMsg>(message.msg).value;
  n.special_fields.unknown_fields.add_varint(4, 1);
  return message;
}

FromDesktopClientMsg kind10_second_stamp_and_member4() {
  OtherKind10 kind;
  // Only Num2 is set, matching the second stamp of the read case, which the test expects to
  // replace the first without merging Num1 from it.
  kind.Stamp.emplace().Num2 = 2;
  TextPairListWithText list;
  list.Text2 = "z";
  kind.msg = OtherKind10::Member4{list};
  return envelope("", FromDesktopClientMsg::OtherKind10{std::move(kind)});
}

FromDesktopClientMsg kind2_three_texts() {
  OtherKind2 kind;
  kind.msg = OtherKind2::Member1{TextList{{"a", "b", "c"}, {}}};
  return envelope("", FromDesktopClientMsg::OtherKind2{std::move(kind)});
}

FromDesktopClientMsg share_info_with_second_list_only() {
  HelperClientInfo info;
  // Only Windows is filled, to match the input whose second share list replaces a first one
  // carrying more fields.
  info.DesktopClient.emplace().Windows.push_back(entity(2, std::nullopt));
  return native(NativeClientMsg::HelperClientInfo{std::move(info)});
}

// Payloads that are not what the writer produces, with what the reader makes of them and what the
// writer then writes back.
struct ReadCase {
  const char* name;
  // Input that differs from what the writer would produce, which is why written_back is a separate
  // field.
  const char* bytes;
  FromDesktopClientMsg expected;
  const char* written_back;
};

std::vector<ReadCase> read_cases() {
  NativeClientViewerPointer wide;
  wide.X = 250;
  NativeClientMsg bare_native;
  ErrorMsg code9;
  code9.Id = "y";
  code9.Code = static_cast<ErrorCode>(9);
  TextPair pair;
  pair.Text1 = "a";
  pair.special_fields.unknown_fields.add_varint(5, 1);
  OtherKind3 kind3;
  kind3.msg = OtherKind3::Member1{pair};
  auto unknown_order = envelope("");
  // Built in a different order from the input bytes; the case expects the parsed message to equal
  // it all the same.
  auto& unknown = unknown_order.special_fields.unknown_fields;
  unknown.add_varint(21, 1);
  unknown.add_varint(21, 2);
  unknown.add_fixed32(21, 1);
  unknown.add_fixed64(21, 2);
  // Field 4 comes before field 21 in the written bytes, while the two varints of field 21 keep
  // their arrival order, 1 then 2.
  unknown.add_length_delimited(4, test::text_bytes("x"));
  auto unknown_long = envelope("");
  unknown_long.special_fields.unknown_fields.add_length_delimited(4, test::text_bytes("x"));
  // The input spells both the tag and the value of this varint in two bytes ("A0 00", "85 00");
  // written back they take one byte each.
  unknown_long.special_fields.unknown_fields.add_varint(4, 5);
  auto unknown_descending = envelope("");
  // The input carries these as "F0 01", "A0 01", "50", that is fields 30, 20, 10; the writer emits
  // 10, 20, 30.
  for (std::uint32_t number : {10u, 20u, 30u})
    unknown_descending.special_fields.unknown_fields.add_varint(number, 1);
  return {
      {"id after the member", "42 02 1A 00 4A 01 61",
       communication(CommunicationMsg::LeaveMsg{}, "a"), "4A 01 61 42 02 1A 00"},
      {"two ids keep the last", "4A 01 61 4A 01 62", envelope("b"), "4A 01 62"},
      {"second native member replaces the first entirely", "3A 04 2A 02 08 01 3A 00",
       envelope("", FromDesktopClientMsg::NativeClientMsg{bare_native}), "3A 00"},
      {"field 4 in the envelope is unknown", "20 07", with_unknown_varint(envelope(""), 4, 7),
       "20 07"},
      {"field 9 as a varint is unknown", "48 05", with_unknown_varint(envelope(""), 9, 5), "48 05"},
      {"unknown fields are written grouped by number and wire type",
       "A8 01 01 22 01 78 AD 01 01 00 00 00 A9 01 02 00 00 00 00 00 00 00 A8 01 02", unknown_order,
       "22 01 78 AD 01 01 00 00 00 A9 01 02 00 00 00 00 00 00 00 A8 01 01 A8 01 02"},
      {"unknown fields in long encodings are written short", "A0 00 85 00 22 81 00 78",
       unknown_long, "20 05 22 01 78"},
      {"unknown numbers arriving in descending order are written ascending",
       "F0 01 01 A0 01 01 50 01", unknown_descending, "50 01 A0 01 01 F0 01 01"},
      {"group is skipped and not written back", "23 08 01 22 01 78 24 4A 01 61", envelope("a"),
       "4A 01 61"},
      {"nested groups are skipped", "23 2B 08 01 2C 24", envelope(""), ""},
      {"field 4 of a native message is unknown", "3A 06 12 02 20 03 20 01", native_with_field4(),
       "3A 06 12 02 20 03 20 01"},
      {"desktop message without member", "3A 02 12 00", native(NativeClientMsg::DesktopClientMsg{}),
       "3A 02 12 00"},
      {"percentages beyond 100", "3A 05 2A 03 08 FA 01",
       native(NativeClientMsg::NativeClientViewerPointer{wide}), "3A 05 2A 03 08 FA 01"},
      {"unknown error code", "42 07 12 05 0A 01 79 18 09",
       communication(CommunicationMsg::ErrorMsg{code9}), "42 07 12 05 0A 01 79 18 09"},
      {"communication message without member", "42 00", communication({}), "42 00"},
      {"leave with unknown fields", "42 04 1A 02 08 01", leave_with_unknown(), "42 04 1A 02 08 01"},
      {"second stamp and last member win",
       "52 12 12 02 08 01 1A 03 0A 01 71 12 02 10 02 22 03 12 01 7A",
       kind10_second_stamp_and_member4(), "52 09 12 02 10 02 22 03 12 01 7A"},
      {"three texts keep their order", "12 0B 0A 09 0A 01 61 0A 01 62 0A 01 63",
       kind2_three_texts(), "12 0B 0A 09 0A 01 61 0A 01 62 0A 01 63"},
      {"unknown fields of a payload are written after its known fields",
       "1A 07 0A 05 28 01 0A 01 61", envelope("", FromDesktopClientMsg::OtherKind3{kind3}),
       "1A 07 0A 05 0A 01 61 28 01"},
      {"second share list replaces the first without merging",
       "3A 12 0A 10 32 08 0A 02 08 01 18 03 18 04 32 04 12 02 08 02",
       share_info_with_second_list_only(), "3A 08 0A 06 32 04 12 02 08 02"},
      {"int64 with tenth byte 1", "3A 0D 12 0B 20 FF FF FF FF FF FF FF FF FF 01",
       desktop(DesktopClientMsg::DesktopClientShareScreen{-1}),
       "3A 0D 12 0B 20 FF FF FF FF FF FF FF FF FF 01"},
      {"non-canonical varints are accepted and written short", "3A 05 12 03 20 85 00",
       desktop(DesktopClientMsg::DesktopClientShareScreen{5}), "3A 04 12 02 20 05"},
  };
}

// Parses each payload, compares it with the expected message, then re-encodes it and checks the
// writer's own form.
TEST(SessionMessageWire, ReadsPayloadsAndWritesThemBack) {
  for (const auto& c : read_cases()) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_session_message(hex(c.bytes));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
    // test::encode yields empty bytes on failure, which only an empty written_back would match.
    EXPECT_EQ(to_hex(test::encode(*parsed)), to_hex(hex(c.written_back)));
  }
}

// C3 opens a two-byte UTF-8 sequence but 0x28 is not a continuation byte, so the pair is invalid
// UTF-8.
TEST(SessionMessageWire, InvalidUtf8IsRefusedInStringsOnly) {
  // The same bytes in the window title (string) and in its icon (bytes).
  auto in_title = parse_session_message(hex("3A 0A 12 08 12 06 0A 04 12 02 C3 28"));
  ASSERT_FALSE(in_title.has_value());
  // Position 10 is the offset of C3, the start of the bad sequence, not of the enclosing field.
  EXPECT_EQ(in_title.error(), (ParseError{ParseErrorCause::InvalidUtf8, 10}));

  // The same two bytes in field 3 of the entity form its image, which is bytes and is kept
  // unchecked.
  auto in_image = parse_session_message(hex("3A 0A 12 08 12 06 0A 04 1A 02 C3 28"));
  ASSERT_TRUE(in_image.has_value()) << in_image.error();
  DesktopClientShareInfo list;
  list.Screens.push_back(entity(0, std::nullopt, hex("C3 28")));
  EXPECT_EQ(*in_image, desktop(DesktopClientMsg::DesktopClientShareInfo{list}));
}

// An explicit zero code is kept as present, so it compares unequal to a message without a code.
TEST(SessionMessageWire, ErrorCodeAbsentAndZeroDiffer) {
  auto absent = parse_session_message(hex("42 05 12 03 0A 01 79"));
  auto zero = parse_session_message(hex("42 07 12 05 0A 01 79 18 00"));
  ASSERT_TRUE(absent.has_value() && zero.has_value());
  EXPECT_NE(*absent, *zero);
  // Unwraps envelope, communication member and ErrorMsg; the preceding ASSERT makes the
  // dereference of zero valid.
  const auto& code = std::get<CommunicationMsg::ErrorMsg>(
                         std::get<FromDesktopClientMsg::CommunicationMsg>(zero->msg).value.msg)
                         .value.Code;
  EXPECT_EQ(code, ErrorCode::GENERAL_ERROR);
}

// Each unit is followed by a blank; hex() skips blanks, so the trailing one is harmless.
std::string repeated(const char* unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    (out += unit) += ' ';
  return out;
}

struct FailureCase {
  const char* name;
  // A std::string so that cases can be built by concatenating repeated().
  std::string bytes;
  ParseErrorCause cause;
  // Byte offset in the whole input of the element whose reading failed, such as a tag, a length or
  // a string.
  std::size_t position;
};

// An end of input inside a length's reach gives UnexpectedEnd, while a length that stays inside
// the input but passes its enclosing message gives LengthPastLimit.
std::vector<FailureCase> failure_cases() {
  using C = ParseErrorCause;
  // A varint may run to ten bytes with 1 as the tenth byte's largest value; tags and 32-bit fields
  // allow five bytes and at most 2^32 - 1.
  return {
      {"input ends inside a tag", "80", C::UnexpectedEnd, 0},
      {"input ends before a varint", "20", C::UnexpectedEnd, 1},
      {"input ends inside a varint", "20 80", C::UnexpectedEnd, 1},
      {"input ends inside a fixed64", "21 01 02 03", C::UnexpectedEnd, 1},
      {"input ends inside a fixed32", "25 01", C::UnexpectedEnd, 1},
      {"input ends inside a string", "4A 05 61", C::UnexpectedEnd, 1},
      {"nested length beyond the input", "3A 05 12 00", C::UnexpectedEnd, 1},
      {"nested message ends inside a varint", "3A 02 12 80 00", C::UnexpectedEnd, 3},
      {"nested length past the enclosing message", "3A 02 12 05 00 00 00 00 00", C::LengthPastLimit,
       3},
      {"string past the enclosing message", "42 04 0A 02 0A 05 61 62 63 64 65", C::LengthPastLimit,
       5},
      {"nested length overflows the position", "3A FF FF FF FF FF FF FF FF FF 01",
       C::LengthOverflow, 1},
      {"varint of eleven bytes", "20 FF FF FF FF FF FF FF FF FF FF 01", C::MalformedVarint, 1},
      {"varint with tenth byte 2", "20 FF FF FF FF FF FF FF FF FF 02", C::MalformedVarint, 1},
      {"tag of six bytes", "80 80 80 80 80 00", C::MalformedVarint, 0},
      {"tag beyond 32 bits", "80 80 80 80 10", C::MalformedVarint, 0},
      {"string length beyond 32 bits", "4A 80 80 80 80 10", C::MalformedVarint, 1},
      {"unknown length of six bytes", "22 80 80 80 80 80 00", C::MalformedVarint, 1},
      {"field number 0", "00 00", C::InvalidTag, 0},
      {"field number 0 in two bytes", "80 00 00", C::InvalidTag, 0},
      {"wire type 6", "26 00", C::InvalidTag, 0},
      {"wire type 7", "27 00", C::InvalidTag, 0},
      {"end group at top level", "24", C::UnexpectedEndGroup, 0},
      {"end group inside a nested message", "42 01 0C", C::UnexpectedEndGroup, 2},
      {"end group of another field", "23 2C", C::UnexpectedEndGroup, 1},
      {"group without end", "23 08 01", C::UnexpectedEnd, 0},
      {"group ends past its nested message", "42 03 0B 08 01 0C", C::UnexpectedEnd, 2},
      {"invalid UTF-8 in the id", "4A 02 C3 28", C::InvalidUtf8, 2},
      {"overlong UTF-8", "4A 02 C0 80", C::InvalidUtf8, 2},
      {"UTF-8 surrogate", "4A 03 ED A0 80", C::InvalidUtf8, 2},
      {"UTF-8 beyond U+10FFFF", "4A 04 F4 90 80 80", C::InvalidUtf8, 2},
      {"truncated UTF-8", "4A 03 61 E2 82", C::InvalidUtf8, 3},
      {"uint32 in six bytes", "3A 09 2A 07 08 80 80 80 80 80 00", C::MalformedVarint, 5},
      {"uint32 of 2^32", "3A 08 2A 06 08 80 80 80 80 10", C::MalformedVarint, 5},
      {"int32 of 2^31", "5A 06 08 80 80 80 80 08", C::ValueOutOfRange, 3},
      {"int32 below -2^31", "5A 0B 08 FF FF FF FF F7 FF FF FF FF 01", C::ValueOutOfRange, 3},
      {"enum of 2^31", "42 08 12 06 18 80 80 80 80 08", C::ValueOutOfRange, 5},
      {"kind 1 text with invalid UTF-8", "0A 07 0A 05 12 03 0A 01 FF", C::InvalidUtf8, 8},
      {"kind 6 count in six bytes", "32 09 1A 07 08 80 80 80 80 80 00", C::MalformedVarint, 5},
      {"101 nested groups", repeated("23", 101) + repeated("24", 101), C::NestingTooDeep, 100},
      {"100 groups inside a message", "42 C8 01 " + repeated("0B", 100) + repeated("0C", 100),
       C::NestingTooDeep, 102},
      {"declared length of 10,000,000 in a short packet", "4A 80 AD E2 04 61 62 63",
       C::UnexpectedEnd, 1},
      {"declared image of 10,000,000 in a short packet", "3A 0B 12 09 12 07 0A 05 1A 80 AD E2 04",
       C::UnexpectedEnd, 9},
      {"declared unknown value of 4 GiB in a short packet", "22 FF FF FF FF 0F 00",
       C::UnexpectedEnd, 1},
  };
}

// Checks cause and position of each failure, and that no large buffer is reserved on the strength
// of a declared length.
TEST(SessionMessageWire, FailuresNameTheirCauseAndPosition) {
  for (const auto& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    // Reset before tracking is switched on, so a previous case's maximum cannot carry over.
    g_largest_allocation = 0;
    g_track_allocations = true;
    auto parsed = parse_session_message(hex(c.bytes));
    // Switched off before the assertions, whose own allocations would otherwise count.
    g_track_allocations = false;
    // Should a payload parse, the message it gave is printed.
    ASSERT_FALSE(parsed.has_value()) << parsed.value();
    EXPECT_EQ(parsed.error().cause, c.cause) << parsed.error();
    EXPECT_EQ(parsed.error().position, c.position) << parsed.error();
    // Whatever length was declared, nothing beyond the payload's size class is reserved.
    EXPECT_LT(g_largest_allocation.load(), 4096u);
  }
}

// Paired with the failure cases at 101 groups and at 100 groups inside a message, this pins the
// limit at 100 levels, with a message counting as one.
TEST(SessionMessageWire, NestingLimitCountsMessagesAndGroups) {
  // 100 levels of groups at the top level, and 99 inside a message at depth 1, are accepted.
  auto top = parse_session_message(hex(repeated("23", 100) + repeated("24", 100)));
  EXPECT_TRUE(top.has_value()) << top.error();
  // C6 01 is the length 198, the 99 start and 99 end tags of the groups.
  auto inner = parse_session_message(hex("42 C6 01 " + repeated("0B", 99) + repeated("0C", 99)));
  ASSERT_TRUE(inner.has_value()) << inner.error();
  // The skipped groups leave nothing behind, so the result is a communication message without a
  // member.
  EXPECT_EQ(*inner, communication({}));
}

// Encoding records in each message the size of its own body, excluding the tag and length that
// precede it.
TEST(SessionMessageWire, EncodingCachesEveryNestedSize) {
  HelperClientInfo info;
  info.Version = "1.0";
  auto& list = info.DesktopClient.emplace();
  list.Windows.push_back(entity(7, "w", Bytes(300, 1)));
  auto message = native(NativeClientMsg::HelperClientInfo{info}, "id");
  const FromDesktopClientMsg before = message;

  const Bytes bytes = test::encode(message);
  // Expects equality to hold although encoding has filled in the cached sizes.
  EXPECT_EQ(message, before);  // content unchanged
  const auto& n = std::get<FromDesktopClientMsg::NativeClientMsg>(message.msg).value;
  const auto& i = std::get<NativeClientMsg::HelperClientInfo>(n.msg).value;
  const auto& e = i.DesktopClient->Windows[0];
  EXPECT_EQ(message.special_fields.cached_size.get(), bytes.size());
  // Identity 7 takes tag and one byte; "w" takes tag, length and one byte; the 300-byte image
  // needs a two-byte length, so 3 + 300.
  EXPECT_EQ(e.special_fields.cached_size.get(), 2u + 3u + 3u + 300u);  // identity, title, image
  EXPECT_EQ(i.DesktopClient->special_fields.cached_size.get(),
            3u + e.special_fields.cached_size.get());
  EXPECT_EQ(n.special_fields.cached_size.get(), 3u + i.special_fields.cached_size.get());
  // Version "1.0" takes tag, length and three bytes, 5 in all; Kind keeps its default and adds
  // nothing.
  EXPECT_EQ(i.special_fields.cached_size.get(),
            5u + 3u + i.DesktopClient->special_fields.cached_size.get());
}

// Holds only at compile time; nothing is run.
TEST(SessionMessageWire, MessagesMoveWithoutThrowing) {
  // Lists of entities grow by moving, not copying, their elements.
  static_assert(std::is_nothrow_move_constructible_v<DesktopClientShareEntity>);
  static_assert(std::is_nothrow_move_constructible_v<FromDesktopClientMsg>);
  static_assert(std::is_nothrow_move_constructible_v<TextPair>);
}

}  // namespace
}  // namespace kestrano::protocol
