// An in-process media room for tests of the session logic: a server object that holds one room,
// issues tokens that carry an identity and attributes, records what the clients did (join options,
// byte streams, published tracks with their frames) and can be scripted (remote participants that
// join, send data and leave; reconnects; a close with a reason; faults on demand; the bounds of
// what each sender may have waiting), and the connector that joins it. Everything happens
// synchronously on the calling thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/deadlock.h"
#include "media/event_budget.h"
#include "media/room.h"

namespace kestrano::media {

class InProcessRoom;

class InProcessMediaServer : public std::enable_shared_from_this<InProcessMediaServer> {
 public:
  static std::shared_ptr<InProcessMediaServer> create(std::string url = "wss://in-process.invalid",
                                                      std::string room_name = "in-process-room");
  InProcessMediaServer(const InProcessMediaServer&) = delete;
  InProcessMediaServer& operator=(const InProcessMediaServer&) = delete;

  // The one URL at which the room can be joined; any other fails as an unreachable server would.
  const std::string& url() const { return url_; }
  const std::string& room_name() const { return room_name_; }
  const std::string& room_sid() const { return room_sid_; }

  // A token that joins the room as `identity` with these attributes. Other texts are refused.
  std::string issue_token(std::string identity, std::map<std::string, std::string> attributes = {});

  // Scripted participants. Adding announces ParticipantConnected to every joined client, removing
  // ParticipantDisconnected; an identity that is already there has its attributes replaced.
  void add_participant(std::string identity, std::map<std::string, std::string> attributes = {});
  void remove_participant(const std::string& identity);
  // A data packet to every joined client, from the scripted participant `from` (which must be in
  // the room) or, with no sender, from the server itself.
  void send_data(std::optional<std::string> from, std::vector<std::uint8_t> payload,
                 std::optional<std::string> topic, DataPacketKind kind = DataPacketKind::Reliable);
  // The bounds of what each sender's packets may hold in a joined client's room until it has
  // handled them (media/event_budget.h), for the joined clients and those that join later.
  void set_peer_event_limits(PeerEventLimits limits);
  // Reconnecting, then Reconnected, to every joined client.
  void simulate_reconnect();
  // Reconnecting to every joined client, which stays so until end_reconnect(). With `restart` the
  // client is told first what LiveKit's SDK tells it when it joins the room anew: that every other
  // participant has disconnected, although they stay in the room.
  void begin_reconnect(bool restart = false);
  // Reconnected to every reconnecting client; after a restart, each participant that is in the
  // room is announced as connected first.
  void end_reconnect();
  // Disconnected with the reason to every joined client, whose rooms are closed from then on.
  void close_room(DisconnectReason reason);

  // While held, joins get no sid; release_sid() announces it to the joined clients.
  void hold_sid();
  void release_sid();

  // The next call of the operation fails with the error (once).
  enum class Operation { Connect, Publish, Unpublish, SendBytes };
  void fail_next(Operation operation, RoomError error);

  struct Join {
    std::string url;
    std::string identity;
    // The attributes that the token carried.
    std::map<std::string, std::string> attributes;
    RoomOptions options;
  };
  struct ReceivedStream {
    std::string sender;
    StreamByteOptions options;
    std::vector<std::uint8_t> data;
  };
  struct PublishedTrack {
    std::string sid;
    std::string name;
    std::string publisher;
    TrackSource source = TrackSource::Unknown;
    // The options it was published with.
    TrackPublishOptions options;
    bool unpublished = false;
    // Frames that reached the track while it was published, and the last of them.
    std::uint64_t frames = 0;
    std::optional<SourceFrame> last_frame;
  };
  std::vector<Join> joins() const;
  std::vector<ReceivedStream> streams() const;
  std::vector<PublishedTrack> tracks() const;
  std::size_t connected_clients() const;

 private:
  friend class InProcessRoom;
  friend class InProcessRoomConnector;
  struct Token {
    std::string identity;
    std::map<std::string, std::string> attributes;
  };
  struct Client;

  InProcessMediaServer(std::string url, std::string room_name);
  base::Result<JoinedRoom, RoomError> join(const std::string& url, const std::string& token,
                                           RoomOptions options);
  std::optional<RoomError> take_fault(Operation operation);
  void leave(InProcessRoom* room);
  void broadcast(const RoomEvent& event);
  std::string next_sid(const char* prefix);

  const std::string url_;
  const std::string room_name_;
  std::string room_sid_;
  mutable base::Mutex mutex_;
  std::uint64_t counter_ = 0;
  std::map<std::string, Token> tokens_;
  std::map<std::string, RemoteParticipant> participants_;
  std::map<Operation, RoomError> faults_;
  bool sid_held_ = false;
  PeerEventLimits peer_event_limits_;
  std::vector<Join> joins_;
  std::vector<ReceivedStream> streams_;
  std::vector<std::shared_ptr<PublishedTrack>> tracks_;
  std::vector<std::shared_ptr<Client>> clients_;
};

class InProcessRoomConnector : public RoomConnector {
 public:
  explicit InProcessRoomConnector(std::shared_ptr<InProcessMediaServer> server)
      : server_(std::move(server)) {}
  boost::asio::awaitable<base::Result<JoinedRoom, RoomError>> connect(std::string url,
                                                                      std::string token,
                                                                      RoomOptions options) override;

 private:
  std::shared_ptr<InProcessMediaServer> server_;
};

}  // namespace kestrano::media
