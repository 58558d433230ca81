// Our reader and writer against libprotobuf as an independent peer: random messages cross in both
// directions with the same content, and the two places where our rules depart from the published
// format are shown side by side.

#include <gtest/gtest.h>

#include "peer_convert.h"
#include "test_support.h"

namespace kestrano::protocol {
namespace {

using test::hex;
using test::to_hex;

constexpr int kRandomMessages = 2000;

Bytes peer_bytes(const google::protobuf::Message& message) {
  std::string s;
  EXPECT_TRUE(message.SerializeToString(&s));
  return Bytes(s.begin(), s.end());
}

// Our envelope bytes are the peer's with `Id` moved to the front: the peer writes fields in number
// order, so it puts `Id` (9) after members 1 to 8 and before members 10 to 13.
Bytes expected_envelope_bytes(const kestrano_peer::FromDesktopClientMsg& peer) {
  Bytes out;
  if (!peer.id().empty()) {
    kestrano_peer::FromDesktopClientMsg id_only;
    id_only.set_id(peer.id());
    out = peer_bytes(id_only);
  }
  kestrano_peer::FromDesktopClientMsg rest = peer;
  rest.clear_id();
  const Bytes tail = peer_bytes(rest);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

FromDesktopClientMsg random_envelope(std::uint64_t seed) {
  peer::Random rnd(seed);
  FromDesktopClientMsg message;
  peer::randomize(rnd, message);
  return message;
}

TEST(SessionMessagePeer, OurEncodingsParseWithLibprotobufToTheSameContent) {
  for (int seed = 0; seed < kRandomMessages; ++seed) {
    const FromDesktopClientMsg ours = random_envelope(seed);
    SCOPED_TRACE(debug_string(ours));
    const Bytes bytes = test::encode(ours);

    kestrano_peer::FromDesktopClientMsg theirs;
    ASSERT_TRUE(theirs.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(peer::from_peer<FromDesktopClientMsg>(theirs), ours);
    EXPECT_EQ(to_hex(bytes), to_hex(expected_envelope_bytes(theirs)));
  }
}

TEST(SessionMessagePeer, LibprotobufEncodingsParseWithOursToTheSameContent) {
  for (int seed = 0; seed < kRandomMessages; ++seed) {
    const FromDesktopClientMsg content = random_envelope(1'000'000 + seed);
    SCOPED_TRACE(debug_string(content));
    kestrano_peer::FromDesktopClientMsg theirs;
    peer::to_peer(content, theirs);
    ASSERT_EQ(peer::from_peer<FromDesktopClientMsg>(theirs), content);  // the conversion itself
    const Bytes bytes = peer_bytes(theirs);

    auto ours = parse_session_message(bytes);
    ASSERT_TRUE(ours.has_value()) << ours.error();
    EXPECT_EQ(*ours, content);
    EXPECT_EQ(to_hex(test::encode(*ours)), to_hex(expected_envelope_bytes(theirs)));
  }
}

DesktopClientShareEntity entity(std::int64_t identity) {
  DesktopClientShareEntity e;
  e.Identity = identity;
  return e;
}

FromDesktopClientMsg client_info(DesktopClientShareInfo list) {
  HelperClientInfo info;
  info.DesktopClient = std::move(list);
  return test::native(NativeClientMsg::HelperClientInfo{std::move(info)});
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SessionMessagePeer, SecondMessageFieldReplacesWhereLibprotobufMerges) {
  DesktopClientShareInfo first;
  first.Screens.push_back(entity(1));
  first.FilteredWindows = 3;
  DesktopClientShareInfo second;
  second.Windows.push_back(entity(2));
  DesktopClientShareInfo merged = first;
  merged.Windows = second.Windows;

  // Inside one client information, `DesktopClient` twice.
  const Bytes twice_inside = hex("3A 12 0A 10 32 08 0A 02 08 01 18 03 18 04 32 04 12 02 08 02");
  DesktopClientShareInfo merged_inside = merged;
  merged_inside.FilteredWindows = 4;
  // The envelope member `NativeClientMsg` twice, each with a whole client information.
  const Bytes twice_at_top =
      concat(test::encode(client_info(first)), test::encode(client_info(second)));

  struct Case {
    const char* name;
    Bytes bytes;
    FromDesktopClientMsg ours;
    FromDesktopClientMsg libprotobuf;
  } cases[] = {
      {"singular message field", twice_inside, client_info(second), client_info(merged_inside)},
      {"oneof member", twice_at_top, client_info(second), client_info(merged)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ours = parse_session_message(c.bytes);
    ASSERT_TRUE(ours.has_value()) << ours.error();
    EXPECT_EQ(*ours, c.ours);

    kestrano_peer::FromDesktopClientMsg theirs;
    ASSERT_TRUE(theirs.ParseFromArray(c.bytes.data(), static_cast<int>(c.bytes.size())));
    EXPECT_EQ(peer::from_peer<FromDesktopClientMsg>(theirs), c.libprotobuf);
  }
}

TEST(SessionMessagePeer, EnvelopeWritesIdFirstWhereLibprotobufWritesNumberOrder) {
  OkMsg ok;
  ok.Id = "b";
  const FromDesktopClientMsg message = test::communication(CommunicationMsg::OkMsg{ok}, "a");
  kestrano_peer::FromDesktopClientMsg theirs;
  peer::to_peer(message, theirs);

  const Bytes ours_bytes = test::encode(message);
  const Bytes their_bytes = peer_bytes(theirs);
  EXPECT_EQ(to_hex(ours_bytes), "4A 01 61 42 05 0A 03 0A 01 62");
  EXPECT_EQ(to_hex(their_bytes), "42 05 0A 03 0A 01 62 4A 01 61");

  // Each side reads the other's order to the same content.
  auto ours_reading_theirs = parse_session_message(their_bytes);
  ASSERT_TRUE(ours_reading_theirs.has_value());
  EXPECT_EQ(*ours_reading_theirs, message);
  kestrano_peer::FromDesktopClientMsg theirs_reading_ours;
  ASSERT_TRUE(
      theirs_reading_ours.ParseFromArray(ours_bytes.data(), static_cast<int>(ours_bytes.size())));
  EXPECT_EQ(peer::from_peer<FromDesktopClientMsg>(theirs_reading_ours), message);
}

}  // namespace
}  // namespace kestrano::protocol
