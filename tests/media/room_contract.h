// The contract of the media-room layer, one typed test suite that every implementation passes. A
// backend type names how to start a server that tests can script and inspect, and the connector
// that joins it:
//   static std::string skip_reason();                         empty when the backend can run here
//   static std::unique_ptr<ContractServer> start_server();
//   static std::unique_ptr<RoomConnector> connector();
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/event_budget.h"
#include "media/room.h"
#include "media/room_test_support.h"

namespace kestrano::media::testing {

class ContractServer {
 public:
  virtual ~ContractServer() = default;
  // Where the room is joined, and a URL where nothing listens.
  virtual std::string url() = 0;
  virtual std::string unreachable_url() = 0;
  virtual std::string token(const std::string& identity,
                            const std::map<std::string, std::string>& attributes) = 0;
  virtual void add_participant(const std::string& identity,
                               const std::map<std::string, std::string>& attributes) = 0;
  virtual void remove_participant(const std::string& identity) = 0;
  // The packet from the participant, `count` times in a row.
  virtual void send_data(const std::string& from, const std::vector<std::uint8_t>& payload,
                         const std::string& topic, std::size_t count = 1) = 0;
  virtual void close_room(DisconnectReason reason) = 0;
  // The server makes the clients reconnect.
  virtual void force_reconnect() = 0;
  // While held, joins get no room sid; releasing announces it to the joined clients.
  virtual void hold_sid() = 0;
  virtual void release_sid() = 0;
  // The automatic-subscription flag of the last join, as the server received it.
  virtual std::optional<bool> last_join_auto_subscribe() = 0;

  struct Stream {
    std::string sender;
    std::string topic;
    std::string name;
    std::string mime_type;
    std::vector<std::string> destinations;
    std::vector<std::uint8_t> data;
  };
  // The first complete byte stream on the topic, waiting for it a few seconds at most.
  virtual std::optional<Stream> wait_stream(const std::string& topic) = 0;

  struct Video {
    std::string name;
    TrackSource source = TrackSource::Unknown;
    std::uint64_t frames = 0;
    int width = 0;
    int height = 0;
  };
  // The published track `name` once it has carried `frames` frames, waiting a few seconds at most.
  virtual std::optional<Video> wait_video(const std::string& name, std::uint64_t frames) = 0;
  // Whether the track `name` is (or within a few seconds becomes) unpublished.
  virtual bool wait_unpublished(const std::string& name) = 0;
  // Whether the server lists no client of the room besides the scripted participants (or within a
  // few seconds lists none).
  virtual bool wait_no_clients() = 0;
};

inline constexpr std::chrono::milliseconds kEventLimit{10'000};

template <class Backend>
class RoomContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = Backend::skip_reason(); !reason.empty())
      GTEST_SKIP() << reason;
    server_ = Backend::start_server();
    ASSERT_TRUE(server_);
    connector_ = Backend::connector();
    server_->add_participant("consultant-1", {{"kind", "consultant"}, {"name", "Ada"}});
  }

  // Joins as "customer-1" with automatic subscription off, as the session client does.
  JoinedRoom join(RoomOptions options = RoomOptions{.auto_subscribe = false}) {
    auto joined =
        run(pool_, connector_->connect(server_->url(),
                                       server_->token("customer-1", {{"kind", "customer"}}),
                                       std::move(options)));
    if (!joined) {
      ADD_FAILURE() << "join failed: " << joined.error().debug();
      std::abort();
    }
    auto first = next_event(joined->events, kEventLimit);
    EXPECT_TRUE(first && std::holds_alternative<room_event::Connected>(*first))
        << "the first event is " << (first ? debug_form(*first) : "missing");
    return std::move(joined).value();
  }

  boost::asio::thread_pool pool_{2};
  std::unique_ptr<ContractServer> server_;
  std::unique_ptr<RoomConnector> connector_;
};

TYPED_TEST_SUITE_P(RoomContract);

TYPED_TEST_P(RoomContract, JoinGivesConnectedFirstAndTheRoomWithItsParticipants) {
  JoinedRoom joined = this->join();
  Room& room = *joined.room;
  EXPECT_EQ(room.local_identity(), "customer-1");
  EXPECT_FALSE(room.name().empty());
  auto waited = run(this->pool_, room.sid(kEventLimit));
  ASSERT_TRUE(waited) << waited.error().debug();
  ASSERT_TRUE(waited->has_value());
  const std::string sid = **waited;
  EXPECT_EQ(sid.rfind("RM_", 0), 0u) << sid;
  EXPECT_EQ(room.sid_if_known(), sid);
  EXPECT_EQ(room.connection_state(), ConnectionState::Connected);
  EXPECT_EQ(room.debug_form(), "Room { sid: Some(\"" + sid + "\"), name: \"" + room.name() +
                                   "\", connection_state: Connected }");

  const auto participants = room.remote_participants();
  ASSERT_TRUE(participants.contains("consultant-1"));
  const RemoteParticipant& consultant = participants.at("consultant-1");
  EXPECT_EQ(consultant.identity, "consultant-1");
  EXPECT_EQ(consultant.attributes,
            (std::map<std::string, std::string>{{"kind", "consultant"}, {"name", "Ada"}}));
  EXPECT_FALSE(participants.contains("customer-1"));
  EXPECT_TRUE(room.local_track_publications().empty());
  EXPECT_EQ(this->server_->last_join_auto_subscribe(), false);
}

TYPED_TEST_P(RoomContract, SidThatArrivesAfterTheJoinIsWaitedForWithinItsLimit) {
  this->server_->hold_sid();
  JoinedRoom joined = this->join();
  EXPECT_FALSE(joined.room->sid_if_known());
  EXPECT_NE(joined.room->debug_form().find("sid: None"), std::string::npos);
  // A wait whose limit passes first ends without a sid; the room stays joined.
  auto short_wait = run(this->pool_, joined.room->sid(std::chrono::milliseconds(100)));
  ASSERT_TRUE(short_wait) << short_wait.error().debug();
  EXPECT_FALSE(short_wait->has_value());
  EXPECT_EQ(joined.room->connection_state(), ConnectionState::Connected);

  auto waiting = start(this->pool_, joined.room->sid(kEventLimit));
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  this->server_->release_sid();
  ASSERT_EQ(waiting.wait_for(kEventLimit), std::future_status::ready);
  auto sid = *waiting.get();
  ASSERT_TRUE(sid) << sid.error().debug();
  ASSERT_TRUE(sid->has_value());
  EXPECT_EQ((*sid)->rfind("RM_", 0), 0u) << **sid;
  EXPECT_EQ(joined.room->sid_if_known(), **sid);
}

TYPED_TEST_P(RoomContract, WrongTokenAndUnreachableServerGiveConnectErrors) {
  struct Case {
    const char* what;
    std::string url;
    std::string token;
  };
  const std::vector<Case> cases = {
      {"wrong token", this->server_->url(), "not-a-token"},
      {"nobody listening", this->server_->unreachable_url(),
       this->server_->token("customer-1", {})},
  };
  for (const auto& c : cases) {
    auto joined = run(this->pool_, this->connector_->connect(c.url, c.token, RoomOptions{}));
    ASSERT_FALSE(joined) << c.what;
    EXPECT_EQ(joined.error().kind(), RoomError::Kind::Engine) << c.what;
    EXPECT_EQ(joined.error().text().rfind("engine: ", 0), 0u) << joined.error().text();
    EXPECT_EQ(joined.error().text().find("engine: engine:"), std::string::npos);
    EXPECT_EQ(joined.error().debug().rfind("Engine(", 0), 0u) << joined.error().debug();
  }
}

TYPED_TEST_P(RoomContract, DataFromTheConsultantArrivesWithItsSender) {
  JoinedRoom joined = this->join();
  const std::vector<std::uint8_t> payload = {0x0a, 0x03, 'a', 'b', 'c', 0x00, 0xff};
  this->server_->send_data("consultant-1", payload, "desktop-client");
  auto data = next_event_of<room_event::DataReceived>(joined.events, kEventLimit);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->payload, payload);
  EXPECT_EQ(data->topic, "desktop-client");
  EXPECT_EQ(data->kind, DataPacketKind::Reliable);
  ASSERT_TRUE(data->participant);
  EXPECT_EQ(data->participant->identity, "consultant-1");
  EXPECT_EQ(data->participant->attributes.at("kind"), "consultant");
}

// What one participant floods the room with waits within a bound of its own: the packets past it
// are dropped, each leaving the note that the room's user took of it, and the packet of another
// participant that comes after the flood is queued all the same.
TYPED_TEST_P(RoomContract, AFloodOfOneParticipantTakesNothingOfAnothersRoom) {
  this->server_->add_participant("visitor-1", {{"kind", "visitor"}});
  RoomOptions options{.auto_subscribe = false};
  options.dropped_data_note = [](std::span<const std::uint8_t> payload) {
    return std::optional<std::string>(std::string(payload.begin(), payload.end()) + "-noted");
  };
  JoinedRoom joined = this->join(std::move(options));
  constexpr std::size_t kFlood = kMaxQueuedPeerEvents + 44;
  this->server_->send_data("visitor-1", {'v'}, "desktop-client", kFlood);
  this->server_->send_data("consultant-1", {'c'}, "desktop-client");
  // Nothing is read before all of it has come (what is read gives its share back).
  const auto deadline = std::chrono::steady_clock::now() + kEventLimit;
  while (joined.events.queued() < kFlood + 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::size_t queued = 0, dropped = 0;
  for (;;) {
    auto event = next_event(joined.events, kEventLimit);
    ASSERT_TRUE(event) << "the consultant's packet did not come; visitor's packets queued "
                       << queued << ", dropped " << dropped;
    if (auto* data = std::get_if<room_event::DataReceived>(&*event)) {
      ASSERT_TRUE(data->participant);
      if (data->participant->identity == "consultant-1") {
        EXPECT_EQ(data->payload, std::vector<std::uint8_t>{'c'});
        break;
      }
      EXPECT_EQ(data->participant->identity, "visitor-1");
      ++queued;
    } else if (auto* lost = std::get_if<room_event::DataDropped>(&*event)) {
      EXPECT_EQ(lost->sender, "visitor-1");
      EXPECT_EQ(lost->size, 1u);
      EXPECT_EQ(lost->note, "v-noted");
      ++dropped;
    }
  }
  EXPECT_EQ(queued + dropped, kFlood);
  EXPECT_GE(queued, kMaxQueuedPeerEvents);
  EXPECT_GT(dropped, 0u);
}

TYPED_TEST_P(RoomContract, ByteStreamToOneDestinationArrivesWhole) {
  JoinedRoom joined = this->join();
  // Larger than one chunk of a byte stream, with every byte value.
  std::vector<std::uint8_t> content(40'000);
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8));
  StreamByteOptions options;
  options.topic = "desktop-client";
  options.name = "desktop-client.proto";
  options.destination_identities = {"consultant-1"};
  EXPECT_EQ(options.mime_type, kDefaultByteStreamMimeType);
  auto sent = run(this->pool_, joined.room->send_bytes(content, options));
  ASSERT_TRUE(sent) << sent.error().debug();

  auto stream = this->server_->wait_stream("desktop-client");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->sender, "customer-1");
  EXPECT_EQ(stream->name, "desktop-client.proto");
  EXPECT_EQ(stream->mime_type, "application/octet-stream");
  EXPECT_EQ(stream->destinations, std::vector<std::string>{"consultant-1"});
  EXPECT_EQ(stream->data.size(), content.size());
  EXPECT_TRUE(stream->data == content);
}

TYPED_TEST_P(RoomContract, PublishedScreenShareReachesTheServerAndUnpublishRemovesIt) {
  JoinedRoom joined = this->join();
  Room& room = *joined.room;
  auto source = std::make_shared<NativeVideoSource>(VideoResolution{320, 240});
  // A session publishes from its one source again after each unpublish: every publication
  // carries its frames.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto published = run(
        this->pool_, room.publish_track(LocalVideoTrack::create("kestrano-desktop-client", source),
                                        TrackPublishOptions{.source = TrackSource::ScreenShare}));
    ASSERT_TRUE(published) << published.error().debug();
    EXPECT_EQ(published->sid.rfind("TR_", 0), 0u) << published->sid;
    EXPECT_EQ(published->name, "kestrano-desktop-client");
    EXPECT_EQ(published->source, TrackSource::ScreenShare);
    const auto publications = room.local_track_publications();
    ASSERT_EQ(publications.size(), 1u);
    EXPECT_EQ(publications[0].sid, published->sid);

    // Frames go on being pushed, as the frame tick does, until the server has seen enough of
    // them.
    std::atomic<bool> pushing{true};
    std::thread pusher([&] {
      auto buffer = *I420Buffer::create(320, 240);
      std::uint8_t luma = 0;
      while (pushing) {
        for (auto& sample : buffer->data_y())
          sample = luma;
        luma = static_cast<std::uint8_t>(luma + 9);
        source->capture_frame(VideoFrame{buffer, 0, VideoRotation::Rotation0});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    });
    auto video = this->server_->wait_video("kestrano-desktop-client", 5);
    pushing = false;
    pusher.join();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->source, TrackSource::ScreenShare);
    EXPECT_GE(video->frames, 5u);
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);

    auto unpublished = run(this->pool_, room.unpublish_track(published->sid));
    ASSERT_TRUE(unpublished) << unpublished.error().debug();
    EXPECT_TRUE(room.local_track_publications().empty());
    EXPECT_TRUE(this->server_->wait_unpublished("kestrano-desktop-client"));
    // Unpublishing what is no longer there fails.
    EXPECT_FALSE(run(this->pool_, room.unpublish_track(published->sid)));
  }
}

TYPED_TEST_P(RoomContract, ParticipantLeavingIsAnnouncedWithItsIdentity) {
  JoinedRoom joined = this->join();
  this->server_->remove_participant("consultant-1");
  auto left = next_event_of<room_event::ParticipantDisconnected>(joined.events, kEventLimit);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->participant.identity, "consultant-1");
  EXPECT_EQ(left->participant.attributes.at("kind"), "consultant");
  EXPECT_FALSE(joined.room->remote_participants().contains("consultant-1"));
}

TYPED_TEST_P(RoomContract, ReconnectIsAnnouncedAndTheRoomWorksAfterwards) {
  JoinedRoom joined = this->join();
  this->server_->force_reconnect();
  // A full reconnect of the SDK starts the session anew: it announces the others as gone (before
  // Reconnecting) and back again (before Reconnected).
  ASSERT_TRUE((next_event_of<room_event::Reconnecting, room_event::ParticipantDisconnected>(
      joined.events, kEventLimit)));
  ASSERT_TRUE((next_event_of<room_event::Reconnected, room_event::ParticipantConnected>(
      joined.events, kEventLimit)));
  EXPECT_EQ(joined.room->connection_state(), ConnectionState::Connected);
  this->server_->send_data("consultant-1", {7, 7}, "after-reconnect");
  auto data = next_event_of<room_event::DataReceived, room_event::ParticipantConnected>(
      joined.events, kEventLimit);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->topic, "after-reconnect");
}

TYPED_TEST_P(RoomContract, ServerCloseGivesDisconnectedWithItsReason) {
  JoinedRoom joined = this->join();
  this->server_->close_room(DisconnectReason::RoomDeleted);
  auto closed = next_event_of<room_event::Disconnected>(joined.events, kEventLimit);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->reason, DisconnectReason::RoomDeleted);
  EXPECT_EQ(protocol_name(closed->reason), "ROOM_DELETED");
  EXPECT_EQ(joined.room->connection_state(), ConnectionState::Disconnected);
  StreamByteOptions options;
  options.topic = "desktop-client";
  auto sent = run(this->pool_, joined.room->send_bytes({1, 2, 3}, options));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), RoomError::Kind::AlreadyClosed);
  EXPECT_EQ(sent.error().text(), "already closed");
}

TYPED_TEST_P(RoomContract, LeaveTakesTheClientOutOfTheRoomAndClosesTheRoom) {
  JoinedRoom joined = this->join();
  Room& room = *joined.room;
  auto video = std::make_shared<NativeVideoSource>(VideoResolution{64, 64});
  ASSERT_TRUE(run(this->pool_, room.publish_track(LocalVideoTrack::create("kestrano-desktop-client",
                                                                          video),
                                                  {TrackSource::ScreenShare})));
  EXPECT_TRUE(run(this->pool_, room.leave(kEventLimit)));
  EXPECT_TRUE(this->server_->wait_no_clients());
  // Closed as after Disconnected: no publications, the events end, requests fail.
  EXPECT_EQ(room.connection_state(), ConnectionState::Disconnected);
  EXPECT_TRUE(room.local_track_publications().empty());
  while (next_event(joined.events, kEventLimit)) {
  }
  EXPECT_TRUE(joined.events.senders_gone());
  StreamByteOptions options;
  options.topic = "desktop-client";
  auto sent = run(this->pool_, room.send_bytes({1}, options));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), RoomError::Kind::AlreadyClosed);
  // A room that is left already is left at once.
  EXPECT_TRUE(run(this->pool_, room.leave(std::chrono::milliseconds(0))));
}

REGISTER_TYPED_TEST_SUITE_P(RoomContract, JoinGivesConnectedFirstAndTheRoomWithItsParticipants,
                            SidThatArrivesAfterTheJoinIsWaitedForWithinItsLimit,
                            WrongTokenAndUnreachableServerGiveConnectErrors,
                            DataFromTheConsultantArrivesWithItsSender,
                            AFloodOfOneParticipantTakesNothingOfAnothersRoom,
                            ByteStreamToOneDestinationArrivesWhole,
                            PublishedScreenShareReachesTheServerAndUnpublishRemovesIt,
                            ParticipantLeavingIsAnnouncedWithItsIdentity,
                            ReconnectIsAnnouncedAndTheRoomWorksAfterwards,
                            ServerCloseGivesDisconnectedWithItsReason,
                            LeaveTakesTheClientOutOfTheRoomAndClosesTheRoom);

}  // namespace kestrano::media::testing
