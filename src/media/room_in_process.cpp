#include "media/room_in_process.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "base/fatal.h"
#include "base/log_targets.h"
#include "media/event_budget.h"
#include "media/room_support.h"

namespace kestrano::media {

// One joined client as the server sees it.
struct InProcessMediaServer::Client {
  // The gate reads options.dropped_data_note from the member that was just initialised, which
  // works only because options is declared before gate.
  Client(RoomOptions options_in, PeerEventLimits limits)
      : options(std::move(options_in)),
        gate(base::targets::kLivekit, options.dropped_data_note, limits) {}

  std::string identity;
  RoomOptions options;
  // What the others send waits within their budgets, as in a room of LiveKit's SDK.
  PeerEventGate gate;
  std::optional<async::UnboundedSender<RoomEvent>> events;  // absent once the room is left
  // Connected moves to Reconnecting and back through begin_reconnect and end_reconnect;
  // Disconnected is final, since neither of those methods moves a client out of it.
  ConnectionState state = ConnectionState::Connected;
  // Reconnecting by joining anew (begin_reconnect with a restart).
  bool restarting = false;
  // Filled at the join, or later by release_sid while hold_sid is in force.
  detail::LateSid sid;
  // Keeps the sink id and source together with the server's record so that unpublish_track and
  // close can detach the sink.
  struct Publication {
    std::shared_ptr<PublishedTrack> track;
    std::shared_ptr<NativeVideoSource> source;
    NativeVideoSource::SinkId sink = 0;
    TrackPublication info;
  };
  std::vector<Publication> publications;

  // Once close has reset the channel, events are dropped without notice, and a failed send is
  // ignored as well.
  void send(RoomEvent event) {
    if (events)
      (void)events->send(std::move(event));
  }
  // Ends the event stream and the sinks; the caller holds the server's lock.
  void close() {
    state = ConnectionState::Disconnected;
    events.reset();
    sid.close();
    // Detaching the sinks stops the frame counts, but the PublishedTrack records keep unpublished
    // set to false, unlike after unpublish_track.
    for (auto& publication : publications)
      publication.source->remove_sink(publication.sink);
    publications.clear();
  }
};

// The Room handle of one joined client; every method that reads or changes shared state goes
// through the server's mutex.
class InProcessRoom : public Room {
 public:
  InProcessRoom(std::shared_ptr<InProcessMediaServer> server,
                std::shared_ptr<InProcessMediaServer::Client> client)
      : server_(std::move(server)), client_(std::move(client)) {}
  // leave is a no-op once the client has been erased, so an explicit leave followed by destruction
  // closes the client only once.
  ~InProcessRoom() override { server_->leave(this); }

  // room_name_ is const, so it is read without the lock.
  std::string name() const override { return server_->room_name_; }
  boost::asio::awaitable<base::Result<std::optional<std::string>, RoomError>> sid(
      std::chrono::steady_clock::duration limit) override {
    return client_->sid.wait(limit);
  }
  std::optional<std::string> sid_if_known() const override { return client_->sid.get(); }
  ConnectionState connection_state() const override {
    std::lock_guard lock(server_->mutex_);
    return client_->state;
  }
  std::string local_identity() const override { return client_->identity; }
  std::map<std::string, RemoteParticipant> remote_participants() const override {
    std::lock_guard lock(server_->mutex_);
    // Returns a copy of the scripted participants, which every client sees the same.
    return server_->participants_;
  }
  std::vector<TrackPublication> local_track_publications() const override {
    std::lock_guard lock(server_->mutex_);
    std::vector<TrackPublication> out;
    for (const auto& publication : client_->publications)
      out.push_back(publication.info);
    return out;
  }

  boost::asio::awaitable<base::Result<TrackPublication, RoomError>> publish_track(
      LocalVideoTrack track, TrackPublishOptions options) override {
    // The fault is checked before anything else, so a pending fault fails the call even when the
    // source is missing or the room is closed. take_fault takes the lock itself, which is why it
    // runs before the lock_guard.
    if (auto fault = server_->take_fault(InProcessMediaServer::Operation::Publish))
      co_return base::unexpected(std::move(*fault));
    if (!track.source)
      co_return base::unexpected(RoomError::request("the track has no video source"));
    std::lock_guard lock(server_->mutex_);
    if (client_->state == ConnectionState::Disconnected)
      co_return base::unexpected(RoomError::already_closed());
    // One record is shared by tracks_, the client's publication and the sink callback, so frames
    // counted by the callback show up in tracks().
    auto published = std::make_shared<InProcessMediaServer::PublishedTrack>();
    published->sid = server_->next_sid("TR_");
    published->name = track.name;
    published->publisher = client_->identity;
    published->source = options.source;
    published->options = options;
    server_->tracks_.push_back(published);
    // The source holds the sink; a weak pointer keeps that sink from keeping the server alive, and
    // frames that arrive after the server is gone are ignored.
    std::weak_ptr<InProcessMediaServer> weak_server = server_;
    const auto sink = track.source->add_sink([weak_server, published](const SourceFrame& frame) {
      auto server = weak_server.lock();
      if (!server)
        return;
      std::lock_guard lock(server->mutex_);
      // Frames that reach the callback after unpublish_track are not counted.
      if (published->unpublished)
        return;
      ++published->frames;
      published->last_frame = frame;
    });
    TrackPublication info{published->sid, track.name, TrackKind::Video, options.source, false};
    client_->publications.push_back({published, track.source, sink, info});
    co_return info;
  }

  boost::asio::awaitable<base::Result<void, RoomError>> unpublish_track(std::string sid) override {
    if (auto fault = server_->take_fault(InProcessMediaServer::Operation::Unpublish))
      co_return base::unexpected(std::move(*fault));
    std::lock_guard lock(server_->mutex_);
    if (client_->state == ConnectionState::Disconnected)
      co_return base::unexpected(RoomError::already_closed());
    auto& publications = client_->publications;
    const auto found = std::find_if(publications.begin(), publications.end(),
                                    [&](const auto& p) { return p.info.sid == sid; });
    if (found == publications.end())
      co_return base::unexpected(RoomError::request("no local track with the sid " + sid));
    // The server keeps the record in tracks_, now marked unpublished; only the client's own
    // publication is removed.
    found->source->remove_sink(found->sink);
    found->track->unpublished = true;
    publications.erase(found);
    co_return base::Result<void, RoomError>{};
  }

  boost::asio::awaitable<base::Result<void, RoomError>> send_bytes(
      std::vector<std::uint8_t> data, StreamByteOptions options) override {
    if (auto fault = server_->take_fault(InProcessMediaServer::Operation::SendBytes))
      co_return base::unexpected(std::move(*fault));
    std::lock_guard lock(server_->mutex_);
    if (client_->state == ConnectionState::Disconnected)
      co_return base::unexpected(RoomError::already_closed());
    // Every destination must be a scripted participant, and an empty list passes this check.
    for (const auto& destination : options.destination_identities) {
      if (!server_->participants_.contains(destination))
        co_return base::unexpected(
            RoomError::request("no participant with the identity " + destination));
    }
    // The stream is only recorded for streams(); no client receives it.
    server_->streams_.push_back({client_->identity, std::move(options), std::move(data)});
    co_return base::Result<void, RoomError>{};
  }

  // The time limit is ignored and the result is always true.
  boost::asio::awaitable<bool> leave(std::chrono::steady_clock::duration) override {
    server_->leave(this);
    co_return true;
  }

  // leave matches clients by this pointer.
  const InProcessMediaServer::Client* client() const { return client_.get(); }

 private:
  std::shared_ptr<InProcessMediaServer> server_;
  std::shared_ptr<InProcessMediaServer::Client> client_;
};

// The constructor is private, so create is how a server is made; it must be owned by a shared_ptr
// because join calls shared_from_this.
std::shared_ptr<InProcessMediaServer> InProcessMediaServer::create(std::string url,
                                                                   std::string room_name) {
  return std::shared_ptr<InProcessMediaServer>(
      new InProcessMediaServer(std::move(url), std::move(room_name)));
}

InProcessMediaServer::InProcessMediaServer(std::string url, std::string room_name)
    : url_(std::move(url)), room_name_(std::move(room_name)) {
  // The room sid takes the first counter value, so it is "RM_000000000001".
  room_sid_ = next_sid("RM_");
}

// One counter serves every prefix, so numbers never repeat across rooms, tokens, participants and
// tracks. Values are zero-padded to 12 digits; with counter_ at 4 and "TR_", the result is
// "TR_000000000005". Callers other than the constructor hold the mutex.
std::string InProcessMediaServer::next_sid(const char* prefix) {
  std::ostringstream out;
  out << prefix << std::setw(12) << std::setfill('0') << ++counter_;
  return out.str();
}

std::string InProcessMediaServer::issue_token(std::string identity,
                                              std::map<std::string, std::string> attributes) {
  std::lock_guard lock(mutex_);
  // The counter value makes each token unique, even for the same identity. With no other sids
  // issued yet, the first token for alice is "in-process-token-000000000002-alice".
  std::string token = "in-process-token-" + next_sid("") + "-" + identity;
  tokens_[token] = Token{std::move(identity), std::move(attributes)};
  return token;
}

// Tokens are not consumed, so one token can join any number of times; the fault and URL checks
// come before the lock.
base::Result<JoinedRoom, RoomError> InProcessMediaServer::join(const std::string& url,
                                                               const std::string& token,
                                                               RoomOptions options) {
  if (auto fault = take_fault(Operation::Connect))
    return base::unexpected(std::move(*fault));
  if (url != url_)
    return base::unexpected(RoomError::engine("could not connect to " + url));
  std::lock_guard lock(mutex_);
  const auto found = tokens_.find(token);
  if (found == tokens_.end())
    return base::unexpected(RoomError::engine("the server refused the access token"));
  // The client takes the limits that are current at the join; later changes reach it through
  // set_peer_event_limits.
  auto client = std::make_shared<Client>(options, peer_event_limits_);
  client->identity = found->second.identity;
  if (!sid_held_)
    client->sid.set(room_sid_);
  // Connected is queued before the receiver is returned, so it is the first event the caller
  // reads.
  auto [tx, rx] = async::unbounded_channel<RoomEvent>();
  (void)tx.send(room_event::Connected{});
  client->events.emplace(std::move(tx));
  clients_.push_back(client);
  joins_.push_back({url, client->identity, found->second.attributes, options});
  return JoinedRoom{std::make_shared<InProcessRoom>(shared_from_this(), std::move(client)),
                    std::move(rx)};
}

// Erases and closes the matching client; for a client that has already left, nothing happens.
void InProcessMediaServer::leave(InProcessRoom* room) {
  std::lock_guard lock(mutex_);
  std::erase_if(clients_, [&](const std::shared_ptr<Client>& client) {
    if (client.get() != room->client())
      return false;
    client->close();
    return true;
  });
}

// A fault is one-shot: the first call of its operation takes it and removes it.
std::optional<RoomError> InProcessMediaServer::take_fault(Operation operation) {
  std::lock_guard lock(mutex_);
  const auto found = faults_.find(operation);
  if (found == faults_.end())
    return std::nullopt;
  RoomError error = std::move(found->second);
  faults_.erase(found);
  return error;
}

// A fault still pending for the same operation is replaced.
void InProcessMediaServer::fail_next(Operation operation, RoomError error) {
  std::lock_guard lock(mutex_);
  faults_.insert_or_assign(operation, std::move(error));
}

// The caller holds the lock. Clients that close_room has closed are still in clients_, but their
// send drops the event.
void InProcessMediaServer::broadcast(const RoomEvent& event) {
  for (const auto& client : clients_)
    client->send(event);
}

void InProcessMediaServer::add_participant(std::string identity,
                                           std::map<std::string, std::string> attributes) {
  std::lock_guard lock(mutex_);
  // operator[] creates a missing entry, and an existing identity keeps its sid, so adding it again
  // replaces the attributes and announces ParticipantConnected once more.
  auto& participant = participants_[identity];
  if (participant.sid.empty())
    participant.sid = next_sid("PA_");
  participant.identity = identity;
  participant.name = identity;
  participant.attributes = std::move(attributes);
  broadcast(room_event::ParticipantConnected{participant});
}

void InProcessMediaServer::remove_participant(const std::string& identity) {
  std::lock_guard lock(mutex_);
  const auto found = participants_.find(identity);
  if (found == participants_.end())
    return;
  // The participant is copied before erase, because erasing invalidates found.
  const RemoteParticipant participant = found->second;
  participants_.erase(found);
  broadcast(room_event::ParticipantDisconnected{participant});
}

void InProcessMediaServer::send_data(std::optional<std::string> from,
                                     std::vector<std::uint8_t> payload,
                                     std::optional<std::string> topic, DataPacketKind kind) {
  std::lock_guard lock(mutex_);
  std::optional<RemoteParticipant> sender;
  if (from) {
    const auto found = participants_.find(*from);
    if (found == participants_.end())
      base::fatal("Bug: in-process data from a participant that is not in the room: " + *from);
    sender = found->second;
  }
  for (const auto& client : clients_) {
    // With no sender, the gate is given an empty identity; the gate may withhold the event under
    // its budget, in which case the client gets nothing.
    if (auto event = client->gate.data(from.value_or(""), sender, payload, topic, kind))
      client->send(std::move(*event));
  }
}

// Stored for later joins and applied to the gates of the clients already joined.
void InProcessMediaServer::set_peer_event_limits(PeerEventLimits limits) {
  std::lock_guard lock(mutex_);
  peer_event_limits_ = limits;
  for (const auto& client : clients_)
    client->gate.budget().set_limits(limits);
}

// The two steps lock separately, so another call can run between Reconnecting and Reconnected.
void InProcessMediaServer::simulate_reconnect() {
  begin_reconnect();
  end_reconnect();
}

void InProcessMediaServer::begin_reconnect(bool restart) {
  std::lock_guard lock(mutex_);
  for (const auto& client : clients_) {
    // A client that is already reconnecting or is disconnected is skipped, so a second
    // begin_reconnect sends nothing more.
    if (client->state != ConnectionState::Connected)
      continue;
    client->state = ConnectionState::Reconnecting;
    client->restarting = restart;
    // LiveKit's SDK takes the others out before it announces the reconnection.
    if (restart)
      for (const auto& [identity, participant] : participants_)
        client->send(room_event::ParticipantDisconnected{participant});
    client->send(room_event::Reconnecting{});
  }
}

void InProcessMediaServer::end_reconnect() {
  std::lock_guard lock(mutex_);
  for (const auto& client : clients_) {
    if (client->state != ConnectionState::Reconnecting)
      continue;
    // After a restart, every participant still in the room is announced again before Reconnected.
    if (client->restarting)
      for (const auto& [identity, participant] : participants_)
        client->send(room_event::ParticipantConnected{participant});
    client->restarting = false;
    client->state = ConnectionState::Connected;
    client->send(room_event::Reconnected{});
  }
}

// Closed clients stay in clients_ as Disconnected, so connected_clients no longer counts them and
// a later leave still removes them.
void InProcessMediaServer::close_room(DisconnectReason reason) {
  std::lock_guard lock(mutex_);
  for (const auto& client : clients_) {
    client->send(room_event::Disconnected{reason});
    // Disconnected has to be sent before close, because close resets the channel.
    client->close();
  }
}

void InProcessMediaServer::hold_sid() {
  std::lock_guard lock(mutex_);
  sid_held_ = true;
}

void InProcessMediaServer::release_sid() {
  std::lock_guard lock(mutex_);
  sid_held_ = false;
  // LateSid::set ignores a sid it already has, so clients that got the sid at their join are not
  // woken again.
  for (const auto& client : clients_)
    client->sid.set(room_sid_);
}

std::vector<InProcessMediaServer::Join> InProcessMediaServer::joins() const {
  std::lock_guard lock(mutex_);
  return joins_;
}

std::vector<InProcessMediaServer::ReceivedStream> InProcessMediaServer::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

// Returns copies, so frame counts stay as they were when the call was made.
std::vector<InProcessMediaServer::PublishedTrack> InProcessMediaServer::tracks() const {
  std::lock_guard lock(mutex_);
  std::vector<PublishedTrack> out;
  for (const auto& track : tracks_)
    out.push_back(*track);
  return out;
}

// Clients that are still reconnecting count as connected.
std::size_t InProcessMediaServer::connected_clients() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      clients_.begin(), clients_.end(),
      [](const auto& client) { return client->state != ConnectionState::Disconnected; }));
}

boost::asio::awaitable<base::Result<JoinedRoom, RoomError>> InProcessRoomConnector::connect(
    std::string url, std::string token, RoomOptions options) {
  co_return server_->join(url, token, options);
}

}  // namespace kestrano::media
