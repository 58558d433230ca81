/*
 * Runs the shared room contract suite against the in-process media server, then adds tests that
 * only that server can support. InProcessContractServer turns each ContractServer call into a
 * direct call on an InProcessMediaServer. InProcessBackend creates that server and keeps it in a
 * static field, so connector() can hand the same server to an InProcessRoomConnector;
 * start_server() must therefore run before connector(). InProcessRoomTest builds its own server
 * and connector to test several things: faults injected one call at a time, recorded joins, frames
 * tapped from published tracks, simulated reconnects and a held sid. RoomForms checks the text
 * forms of reasons, errors, events and publications.
 */
#include "media/room_in_process.h"

#include <gtest/gtest.h>

#include "base/log.h"

#include "media/room_contract.h"

namespace kestrano::media::testing {
namespace {

using namespace std::chrono_literals;

// Every method except wait_video reads the server's recorded state once and returns at once,
// without polling.
class InProcessContractServer : public ContractServer {
 public:
  // Each contract server creates and owns a fresh media server when it is constructed.
  std::shared_ptr<InProcessMediaServer> server = InProcessMediaServer::create();

  std::string url() override { return server->url(); }
  std::string unreachable_url() override { return "wss://127.0.0.1:9"; }
  std::string token(const std::string& identity,
                    const std::map<std::string, std::string>& attributes) override {
    return server->issue_token(identity, attributes);
  }
  void add_participant(const std::string& identity,
                       const std::map<std::string, std::string>& attributes) override {
    server->add_participant(identity, attributes);
  }
  void remove_participant(const std::string& identity) override {
    server->remove_participant(identity);
  }
  void send_data(const std::string& from, const std::vector<std::uint8_t>& payload,
                 const std::string& topic, std::size_t count) override {
    // The in-process server sends one packet per call, so a count of 3 becomes three separate
    // send_data calls.
    for (std::size_t i = 0; i < count; ++i)
      server->send_data(from, payload, topic);
  }
  void close_room(DisconnectReason reason) override { server->close_room(reason); }
  void force_reconnect() override { server->simulate_reconnect(); }
  void hold_sid() override { server->hold_sid(); }
  void release_sid() override { server->release_sid(); }
  // Reads only the most recent recorded join. It returns nullopt until a join has been recorded.
  std::optional<bool> last_join_auto_subscribe() override {
    const auto joins = server->joins();
    if (joins.empty())
      return std::nullopt;
    return joins.back().options.auto_subscribe;
  }
  // Returns the first recorded stream whose topic matches. It checks once and returns nullopt if
  // no such stream has been recorded yet.
  std::optional<Stream> wait_stream(const std::string& topic) override {
    for (const auto& stream : server->streams()) {
      if (stream.options.topic == topic)
        return Stream{stream.sender,
                      stream.options.topic,
                      stream.options.name,
                      stream.options.mime_type,
                      stream.options.destination_identities,
                      stream.data};
    }
    return std::nullopt;
  }
  // Polls every 5 ms for up to 5 s. A track counts only when it has the name asked for, is still
  // published, has a last frame, and has reached the frame count. For example, with frames = 3, a
  // track at 2 frames keeps the loop going. Width and height come from the last frame's buffer.
  std::optional<Video> wait_video(const std::string& name, std::uint64_t frames) override {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& track : server->tracks()) {
        if (track.name == name && !track.unpublished && track.frames >= frames && track.last_frame)
          return Video{track.name, track.source, track.frames, track.last_frame->buffer->width(),
                       track.last_frame->buffer->height()};
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  // Returns true when no track of that name is still published. This includes the case where no
  // track of that name was ever recorded.
  bool wait_unpublished(const std::string& name) override {
    for (const auto& track : server->tracks()) {
      if (track.name == name && !track.unpublished)
        return false;
    }
    return true;
  }
  // Checks the connected client count once, without waiting.
  bool wait_no_clients() override { return server->connected_clients() == 0; }
};

struct InProcessBackend {
  // Set by start_server() and read by connector(). If connector() is called first, it gets the
  // previous test's server or an empty pointer.
  static inline std::shared_ptr<InProcessMediaServer> current;
  // An empty reason means this backend never skips.
  static std::string skip_reason() { return {}; }
  static std::unique_ptr<ContractServer> start_server() {
    auto server = std::make_unique<InProcessContractServer>();
    // The backend shares ownership, so the server outlives the contract server's use of it while
    // connectors hold it.
    current = server->server;
    return server;
  }
  static std::unique_ptr<RoomConnector> connector() {
    return std::make_unique<InProcessRoomConnector>(current);
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(InProcess, RoomContract, InProcessBackend);

// What only the in-process room offers: faults, the tapped frames, reconnects, a late sid.
class InProcessRoomTest : public ::testing::Test {
 protected:
  // Always joins as "me" with the attribute kind=customer, running the connect on pool_ and
  // waiting for its result.
  JoinedRoom join(RoomOptions options = {}) {
    auto joined =
        run(pool_, connector_.connect(server_->url(),
                                      server_->issue_token("me", {{"kind", "customer"}}), options));
    EXPECT_TRUE(joined);
    return std::move(joined).value();
  }

  // Two worker threads run the room's coroutines.
  boost::asio::thread_pool pool_{2};
  std::shared_ptr<InProcessMediaServer> server_ = InProcessMediaServer::create();
  // Must be declared after server_: members are initialized in declaration order, so this
  // connector receives an already-created server.
  InProcessRoomConnector connector_{server_};
};

TEST_F(InProcessRoomTest, RecordsJoinsWithTheirOptions) {
  // The first join turns auto_subscribe off, so the test can tell the two recorded joins apart by
  // their options.
  JoinedRoom first = join(RoomOptions{.auto_subscribe = false});
  JoinedRoom second = join();
  const auto joins = server_->joins();
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].identity, "me");
  EXPECT_EQ(joins[0].attributes, (std::map<std::string, std::string>{{"kind", "customer"}}));
  EXPECT_EQ(joins[0].url, server_->url());
  EXPECT_FALSE(joins[0].options.auto_subscribe);
  EXPECT_TRUE(joins[1].options.auto_subscribe);
  EXPECT_FALSE(joins[1].options.adaptive_stream);
  EXPECT_EQ(server_->connected_clients(), 2u);
  // Dropping the room disconnects its client, so the count falls from 2 to 1.
  first.room.reset();
  EXPECT_EQ(server_->connected_clients(), 1u);
  // The dropped room's event stream ends after what was queued.
  EXPECT_TRUE(next_event(first.events, 100ms));
  EXPECT_FALSE(next_event(first.events, 100ms));
  EXPECT_TRUE(first.events.senders_gone());
}

// Each fail_next makes only the next call of its operation fail: the same call repeated right
// after succeeds.
TEST_F(InProcessRoomTest, FaultsOnDemandFailOneCallEach) {
  const RoomError refused = RoomError::engine("refused for the test");
  server_->fail_next(InProcessMediaServer::Operation::Connect, refused);
  auto failed = run(pool_, connector_.connect(server_->url(), server_->issue_token("me"), {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), refused);

  JoinedRoom joined = join();
  auto source = std::make_shared<NativeVideoSource>(VideoResolution{16, 16});
  auto track = LocalVideoTrack::create("t", source);
  server_->fail_next(InProcessMediaServer::Operation::Publish, RoomError::request("no"));
  EXPECT_FALSE(run(pool_, joined.room->publish_track(track, {})));
  // A publish that failed leaves no publication behind.
  EXPECT_TRUE(joined.room->local_track_publications().empty());
  auto published = run(pool_, joined.room->publish_track(track, {}));
  ASSERT_TRUE(published);

  server_->fail_next(InProcessMediaServer::Operation::Unpublish, RoomError::request("no"));
  EXPECT_FALSE(run(pool_, joined.room->unpublish_track(published->sid)));
  // An unpublish that failed keeps the publication.
  EXPECT_EQ(joined.room->local_track_publications().size(), 1u);
  EXPECT_TRUE(run(pool_, joined.room->unpublish_track(published->sid)));

  // Adds participant "c" so that the first sends have a destination that exists in the room.
  server_->add_participant("c");
  StreamByteOptions options{.topic = "t", .name = "n", .destination_identities = {"c"}};
  server_->fail_next(InProcessMediaServer::Operation::SendBytes, RoomError::already_closed());
  auto sent = run(pool_, joined.room->send_bytes({1}, options));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "already closed");
  // The failed send recorded no stream, so the later count of 1 comes from the retried send alone.
  EXPECT_TRUE(server_->streams().empty());
  EXPECT_TRUE(run(pool_, joined.room->send_bytes({1}, options)));
  EXPECT_EQ(server_->streams().size(), 1u);
  // A destination that is not in the room is refused.
  options.destination_identities = {"nobody"};
  EXPECT_FALSE(run(pool_, joined.room->send_bytes({1}, options)));
}

TEST_F(InProcessRoomTest, TapsThePublishedTracksFramesOnlyWhilePublished) {
  JoinedRoom joined = join();
  auto source = std::make_shared<NativeVideoSource>(VideoResolution{8, 6});
  auto frame = *I420Buffer::create(8, 6);
  frame->data_y()[0] = 42;
  // This frame, with timestamp 0, arrives before the publish, so it is not tapped. The count later
  // ends at 2, from 1234 and 5678 only.
  source->capture_frame({frame, 0, VideoRotation::Rotation0});  // before publishing: not seen
  auto published = run(
      pool_, joined.room->publish_track(LocalVideoTrack::create("screen", source),
                                        TrackPublishOptions{.source = TrackSource::ScreenShare}));
  ASSERT_TRUE(published);
  source->capture_frame({frame, 1234, VideoRotation::Rotation0});
  source->capture_frame({frame, 5678, VideoRotation::Rotation0});
  auto tracks = server_->tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].sid, published->sid);
  EXPECT_EQ(tracks[0].publisher, "me");
  EXPECT_EQ(tracks[0].source, TrackSource::ScreenShare);
  EXPECT_EQ(tracks[0].frames, 2u);
  ASSERT_TRUE(tracks[0].last_frame);
  // last_frame holds the latest frame. The pixel value 42 shows that the captured buffer's content
  // reaches the tap.
  EXPECT_EQ(tracks[0].last_frame->timestamp_us, 5678);
  EXPECT_EQ(tracks[0].last_frame->buffer->data_y()[0], 42);

  ASSERT_TRUE(run(pool_, joined.room->unpublish_track(published->sid)));
  // This frame is sent after the unpublish. The track stays listed but marked unpublished, and its
  // count stays at 2.
  source->capture_frame({frame, 9999, VideoRotation::Rotation0});
  tracks = server_->tracks();
  EXPECT_TRUE(tracks[0].unpublished);
  EXPECT_EQ(tracks[0].frames, 2u);
}

TEST_F(InProcessRoomTest, ReconnectAndDataWithoutSender) {
  JoinedRoom joined = join();
  server_->simulate_reconnect();
  // With no sender and no topic, the debug form shows both as None.
  server_->send_data(std::nullopt, {1, 2}, std::nullopt, DataPacketKind::Lossy);
  std::vector<std::string> forms;
  // Drains events until none arrives within 50 ms.
  while (auto event = next_event(joined.events, 50ms))
    forms.push_back(debug_form(*event));
  EXPECT_EQ(forms,
            (std::vector<std::string>{
                "Connected", "Reconnecting", "Reconnected",
                "DataReceived { payload: 2 bytes, topic: None, kind: Lossy, participant: None }"}));
}

TEST_F(InProcessRoomTest, SidWaitEndsWithAlreadyClosedWhenTheRoomClosesFirst) {
  // Holding the sid before the join leaves sid() with nothing to return until the sid is released
  // or the room ends.
  server_->hold_sid();
  JoinedRoom joined = join();
  // start() launches the wait without blocking. The 10 s limit is far longer than the test needs,
  // so closing the room is what ends the wait.
  auto waiting = start(pool_, joined.room->sid(std::chrono::seconds(10)));
  server_->close_room(DisconnectReason::ServerShutdown);
  auto sid = *waiting.get();
  ASSERT_FALSE(sid);
  EXPECT_EQ(sid.error().kind(), RoomError::Kind::AlreadyClosed);
  // Once the room is closed, later calls such as a publish also fail with AlreadyClosed.
  auto publish = run(
      pool_,
      joined.room->publish_track(
          LocalVideoTrack::create("t", std::make_shared<NativeVideoSource>(VideoResolution{2, 2})),
          {}));
  ASSERT_FALSE(publish);
  EXPECT_EQ(publish.error().debug(), "AlreadyClosed");
}

TEST(RoomForms, ReasonsErrorsEventsAndPublications) {
  EXPECT_EQ(protocol_name(DisconnectReason::ClientInitiated), "CLIENT_INITIATED");
  EXPECT_EQ(protocol_name(DisconnectReason::MediaFailure), "MEDIA_FAILURE");
  // Number 10 maps to RoomClosed. Out-of-range numbers, such as 99 and -1, map to UnknownReason.
  EXPECT_EQ(disconnect_reason_from_number(10), DisconnectReason::RoomClosed);
  EXPECT_EQ(protocol_name(DisconnectReason::AgentError), "AGENT_ERROR");
  EXPECT_EQ(disconnect_reason_from_number(99), DisconnectReason::UnknownReason);
  EXPECT_EQ(disconnect_reason_from_number(-1), DisconnectReason::UnknownReason);
  EXPECT_EQ(base::cat(DisconnectReason::UnknownReason), "UNKNOWN_REASON");

  EXPECT_EQ(RoomError::already_closed().text(), "already closed");
  // text() adds the "engine: " prefix and keeps the message raw. debug() quotes the message and
  // escapes its quotes and newline.
  EXPECT_EQ(RoomError::engine("signal failure: \"x\"\n").text(), "engine: signal failure: \"x\"\n");
  EXPECT_EQ(RoomError::engine("signal failure: \"x\"\n").debug(),
            "Engine(\"signal failure: \\\"x\\\"\\n\")");
  EXPECT_EQ(base::cat(RoomError::request("no")), "request failed: no");

  const RemoteParticipant consultant{"PA_1", "c-1", "Ada", {{"kind", "consultant"}}};
  EXPECT_EQ(debug_form(RoomEvent{room_event::Disconnected{DisconnectReason::RoomDeleted}}),
            "Disconnected { reason: ROOM_DELETED }");
  EXPECT_EQ(debug_form(RoomEvent{room_event::ParticipantDisconnected{consultant}}),
            "ParticipantDisconnected(RemoteParticipant { sid: \"PA_1\", identity: \"c-1\", name: "
            "\"Ada\", attributes: {\"kind\": \"consultant\"} })");
  EXPECT_EQ(debug_form(RoomEvent{room_event::DataReceived{
                {1, 2, 3}, "t", DataPacketKind::Reliable, consultant, {}}}),
            "DataReceived { payload: 3 bytes, topic: Some(\"t\"), kind: Reliable, participant: "
            "Some(\"c-1\") }");
  // A note is the peer's text: quoted with its controls escaped.
  EXPECT_EQ(debug_form(RoomEvent{room_event::DataDropped{7, "c-1", "id\nFORGED", {}}}),
            "DataDropped { payload: 7 bytes, sender: Some(\"c-1\"), note: \"id\\nFORGED\" }");
  // An Other event prints its stored text exactly as stored.
  EXPECT_EQ(debug_form(RoomEvent{room_event::Other{"TrackMuted { .. }", {}}}), "TrackMuted { .. }");
  EXPECT_EQ(debug_form(TrackPublication{"TR_1", "kestrano-desktop-client", TrackKind::Video,
                                        TrackSource::ScreenShare, false}),
            "LocalTrackPublication { sid: \"TR_1\", name: \"kestrano-desktop-client\", kind: "
            "Video, source: ScreenShare, muted: false }");
}

}  // namespace
}  // namespace kestrano::media::testing
