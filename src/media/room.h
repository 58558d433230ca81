// The media-room layer: joining a room of a LiveKit media server, its events, its participants,
// publishing a video track from a native video source, and byte streams to other participants.
//
// `RoomConnector` joins rooms; `Room` is the joined room. Two implementations stand behind them:
// the program's, over LiveKit's own client SDK (media/livekit/sdk_room.h), and an in-process room
// for tests of the session logic (media/in_process_room.h). Both pass the same contract tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/channel.h"
#include "base/result.h"
#include "media/video_source.h"

namespace kestrano::media {

// The mime type of a byte stream whose options name none.
inline constexpr std::string_view kDefaultByteStreamMimeType = "application/octet-stream";

// Why the room was left, as the LiveKit protocol numbers and names them.
enum class DisconnectReason : int {
  UnknownReason = 0,
  ClientInitiated = 1,
  DuplicateIdentity = 2,
  ServerShutdown = 3,
  ParticipantRemoved = 4,
  RoomDeleted = 5,
  StateMismatch = 6,
  JoinFailure = 7,
  Migration = 8,
  SignalClose = 9,
  RoomClosed = 10,
  UserUnavailable = 11,
  UserRejected = 12,
  SipTrunkFailure = 13,
  ConnectionTimeout = 14,
  MediaFailure = 15,
  AgentError = 16,
};
// The protocol's name: "UNKNOWN_REASON", "CLIENT_INITIATED", ... A number outside the table is
// printed as "UNKNOWN_REASON".
std::string_view protocol_name(DisconnectReason reason);
// A protocol number as a reason; numbers outside the table become UnknownReason.
DisconnectReason disconnect_reason_from_number(int number);
std::ostream& operator<<(std::ostream& out, DisconnectReason reason);

enum class ConnectionState { Disconnected, Connected, Reconnecting };
std::string_view debug_name(ConnectionState state);

enum class DataPacketKind { Lossy, Reliable };
enum class TrackKind { Unknown, Audio, Video };
enum class TrackSource { Unknown, Camera, Microphone, ScreenShare, ScreenShareAudio };
std::string_view debug_name(TrackSource source);

// What a room keeps of a data packet that it drops because its sender has too many events
// waiting (media/event_budget.h): a short text that the room's user takes from the payload (the
// id of the request in it, to answer the request), or nothing to keep nothing. It runs on the
// room's event thread, once per dropped packet.
using DroppedDataNote =
    std::function<std::optional<std::string>(std::span<const std::uint8_t> payload)>;

// Join options. The first three are the SDK's, with its defaults: subscribe to every track of the
// others, no adaptive stream, no dynacast. Without a note a dropped packet leaves nothing.
struct RoomOptions {
  bool auto_subscribe = true;
  bool adaptive_stream = false;
  bool dynacast = false;
  DroppedDataNote dropped_data_note = nullptr;
};

// A failure of the room: of the connection (joining, or the room's connection after it), of a
// request the room could not carry out, or of a request after the room was closed.
class RoomError {
 public:
  enum class Kind { Engine, Request, AlreadyClosed };

  static RoomError engine(std::string message) { return {Kind::Engine, std::move(message)}; }
  static RoomError request(std::string message) { return {Kind::Request, std::move(message)}; }
  static RoomError already_closed() { return {Kind::AlreadyClosed, {}}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "engine: <message>", "request failed: <message>", "already closed".
  std::string text() const;
  // `Engine("<message>")`, `Request("<message>")`, `AlreadyClosed`, the message in its debug quote.
  std::string debug() const;

  bool operator==(const RoomError&) const = default;

 private:
  RoomError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};
// Writes the text form.
std::ostream& operator<<(std::ostream& out, const RoomError& error);

// Another participant of the room as last announced by the server.
struct RemoteParticipant {
  std::string sid;
  std::string identity;
  std::string name;
  std::map<std::string, std::string> attributes;

  bool operator==(const RemoteParticipant&) const = default;
};
// `RemoteParticipant { sid: "PA_..", identity: "..", name: "..", attributes: {"kind": "consultant"}
// }`
std::string debug_form(const RemoteParticipant& participant);

// A track that the local participant has published.
struct TrackPublication {
  std::string sid;
  std::string name;
  TrackKind kind = TrackKind::Unknown;
  TrackSource source = TrackSource::Unknown;
  bool muted = false;
};
// `LocalTrackPublication { sid: "TR_..", name: "..", kind: Video, source: ScreenShare, muted: false
// }`
std::string debug_form(const TrackPublication& publication);

namespace room_event {
struct Connected {};
struct Reconnecting {};
struct Reconnected {};
struct Disconnected {
  DisconnectReason reason = DisconnectReason::UnknownReason;
};
struct ParticipantConnected {
  RemoteParticipant participant;
};
struct ParticipantDisconnected {
  RemoteParticipant participant;
};
struct DataReceived {
  std::vector<std::uint8_t> payload;
  std::optional<std::string> topic;
  DataPacketKind kind = DataPacketKind::Reliable;
  // The sender; absent when the server sent the packet itself or the sender is not known.
  std::optional<RemoteParticipant> participant;
  // The event's share of its room's bounded queue of peer events (media/event_budget.h), given
  // back when the event is dropped, wherever it waits then. Rooms fill it; nothing else reads it.
  std::shared_ptr<const void> queue_share;
};
// A data packet that the room did not queue because its sender had too many events waiting: what
// is left of it is its size and the note that the room's user took of it (RoomOptions).
struct DataDropped {
  std::size_t size = 0;
  // The sender's identity; absent as DataReceived's participant is.
  std::optional<std::string> sender;
  std::string note;
  std::shared_ptr<const void> queue_share;
};
// Any other event of the room (tracks of others, metadata, connection quality, ...), kept only
// as its debug form (cut, as outside text in a log line is).
struct Other {
  std::string debug;
  std::shared_ptr<const void> queue_share;
};
}  // namespace room_event

using RoomEvent =
    std::variant<room_event::Connected, room_event::Reconnecting, room_event::Reconnected,
                 room_event::Disconnected, room_event::ParticipantConnected,
                 room_event::ParticipantDisconnected, room_event::DataReceived,
                 room_event::DataDropped, room_event::Other>;
// "Connected", "Disconnected { reason: CLIENT_INITIATED }", "DataReceived { payload: 12 bytes,
// topic: Some(\"x\"), kind: Reliable, participant: Some(\"identity\") }", "DataDropped { payload:
// 12 bytes, sender: Some(\"identity\"), note: \"x\" }", or an Other's own form.
std::string debug_form(const RoomEvent& event);

// A local video track: a name and the native video source whose frames it carries. It becomes a
// track of the room when it is published.
struct LocalVideoTrack {
  std::string name;
  std::shared_ptr<NativeVideoSource> source;

  static LocalVideoTrack create(std::string name, std::shared_ptr<NativeVideoSource> source) {
    return {std::move(name), std::move(source)};
  }
};

// The video codecs of a publication, as LiveKit's SDK names them.
enum class VideoCodec { VP8, H264, AV1, VP9, H265 };

// How the encoder gives way when the bandwidth or the processor does not suffice: with a lower
// frame rate (MaintainResolution), a lower resolution (MaintainFramerate), both (Balanced), or
// neither (MaintainFramerateAndResolution: no adaptation at all).
enum class DegradationPreference {
  Balanced,
  MaintainFramerate,
  MaintainResolution,
  MaintainFramerateAndResolution,
};

// The limits of a video encoding: bits per second and frames per second.
struct VideoEncoding {
  std::uint64_t max_bitrate = 0;
  double max_framerate = 0;

  bool operator==(const VideoEncoding&) const = default;
};

// Publish options. What is not set is the SDK's choice: VP8, simulcast on, an encoding picked by
// the track's source and size, the degradation preference picked by its source.
struct TrackPublishOptions {
  TrackSource source = TrackSource::Unknown;
  std::optional<VideoCodec> video_codec{};
  std::optional<bool> simulcast{};
  std::optional<VideoEncoding> video_encoding{};
  std::optional<DegradationPreference> degradation_preference{};
  // The RTP scalability mode of an SVC codec (VP9, AV1): "L1T1" is one spatial and one temporal
  // layer.
  std::optional<std::string> scalability_mode{};

  bool operator==(const TrackPublishOptions&) const = default;
};

// Options of one byte stream.
struct StreamByteOptions {
  std::string topic;
  std::string name;
  std::string mime_type{kDefaultByteStreamMimeType};
  // Empty: every participant of the room.
  std::vector<std::string> destination_identities;
};

// How long a client waits for its leave to be carried out before it goes without (Room::leave).
inline constexpr std::chrono::seconds kLeaveWait{5};
// How long a byte stream may take to go out before its send fails (Room::send_bytes): the room
// holds streams while it reconnects, which may never end.
inline constexpr std::chrono::seconds kSendWait{10};

// A joined room. Every member may be used from any thread; the awaitable ones complete on the
// awaiting coroutine's executor. Dropping the last handle leaves the room too, without waiting
// for it (leave() is the way to be out of the room before the process ends).
class Room {
 public:
  virtual ~Room() = default;

  virtual std::string name() const = 0;
  // The server's identifier of the room ("RM_..."), which may arrive after the join: the first
  // waits for it at most `limit` (nothing when it has not come by then) and fails with
  // AlreadyClosed when the room is left before it came.
  virtual boost::asio::awaitable<base::Result<std::optional<std::string>, RoomError>> sid(
      std::chrono::steady_clock::duration limit) = 0;
  virtual std::optional<std::string> sid_if_known() const = 0;
  virtual ConnectionState connection_state() const = 0;

  virtual std::string local_identity() const = 0;
  // The others in the room, keyed by identity.
  virtual std::map<std::string, RemoteParticipant> remote_participants() const = 0;
  virtual std::vector<TrackPublication> local_track_publications() const = 0;

  // Publishes the track; from then on every frame pushed into its source goes to the room.
  virtual boost::asio::awaitable<base::Result<TrackPublication, RoomError>> publish_track(
      LocalVideoTrack track, TrackPublishOptions options) = 0;
  virtual boost::asio::awaitable<base::Result<void, RoomError>> unpublish_track(
      std::string sid) = 0;
  // Sends the bytes as one byte stream (header, chunks, trailer); fails when the stream has not
  // gone out within kSendWait.
  virtual boost::asio::awaitable<base::Result<void, RoomError>> send_bytes(
      std::vector<std::uint8_t> data, StreamByteOptions options) = 0;

  // Leaves the room as a client leaves it, with the leave message that takes it out of the room
  // at once (a client that only goes away is listed by the server until it gives up waiting for
  // it), and waits at most `limit` for the leave to be carried out: false when it was not by then
  // (the server cannot be reached), true otherwise, also for a room that was closed already. From
  // the call on the room is closed as after Disconnected: its event stream ends, it has no
  // publications, and requests fail with AlreadyClosed.
  virtual boost::asio::awaitable<bool> leave(std::chrono::steady_clock::duration limit) = 0;

  // `Room { sid: Some("RM_.."), name: "..", connection_state: Connected }`
  std::string debug_form() const;
};

struct JoinedRoom {
  std::shared_ptr<Room> room;
  // Every event of the room in order, from the moment of joining; Connected comes first. Ends
  // after Disconnected, or when the room handle is dropped. The data packets and updates of a
  // sender that would take its events still waiting to be handled past the bounds of
  // media/event_budget.h are dropped (a data packet leaving DataDropped with its note).
  async::UnboundedReceiver<RoomEvent> events;
};

class RoomConnector {
 public:
  virtual ~RoomConnector() = default;
  // Joins the room at `url` ("wss://host[:port][/path]") with the access token. Fails with an
  // Engine error when the server cannot be reached or refuses the token.
  virtual boost::asio::awaitable<base::Result<JoinedRoom, RoomError>> connect(
      std::string url, std::string token, RoomOptions options) = 0;
};

}  // namespace kestrano::media
