#include "media/livekit/sdk_room.h"

#include <algorithm>
#include <mutex>

#include "base/deadlock.h"
#include "base/debug_text.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "media/event_budget.h"
#include "media/livekit/ffi_client.h"
#include "media/livekit/sdk_video_source.h"
#include "media/room_support.h"

namespace kestrano::media::livekit {
namespace {

RemoteParticipant participant_of(const proto::ParticipantInfo& info) {
  RemoteParticipant participant;
  participant.sid = info.sid();
  participant.identity = info.identity();
  participant.name = info.name();
  for (const auto& [key, value] : info.attributes())
    participant.attributes.emplace(key, value);
  return participant;
}

TrackKind kind_of(proto::TrackKind kind) {
  switch (kind) {
    case proto::KIND_AUDIO:
      return TrackKind::Audio;
    case proto::KIND_VIDEO:
      return TrackKind::Video;
    default:
      return TrackKind::Unknown;
  }
}

TrackSource source_of(proto::TrackSource source) {
  switch (source) {
    case proto::SOURCE_CAMERA:
      return TrackSource::Camera;
    case proto::SOURCE_MICROPHONE:
      return TrackSource::Microphone;
    case proto::SOURCE_SCREENSHARE:
      return TrackSource::ScreenShare;
    case proto::SOURCE_SCREENSHARE_AUDIO:
      return TrackSource::ScreenShareAudio;
    default:
      return TrackSource::Unknown;
  }
}

proto::TrackSource proto_source(TrackSource source) {
  switch (source) {
    case TrackSource::Camera:
      return proto::SOURCE_CAMERA;
    case TrackSource::Microphone:
      return proto::SOURCE_MICROPHONE;
    case TrackSource::ScreenShare:
      return proto::SOURCE_SCREENSHARE;
    case TrackSource::ScreenShareAudio:
      return proto::SOURCE_SCREENSHARE_AUDIO;
    case TrackSource::Unknown:
      break;
  }
  return proto::SOURCE_UNKNOWN;
}

proto::VideoCodec proto_codec(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::VP8:
      return proto::VP8;
    case VideoCodec::H264:
      return proto::H264;
    case VideoCodec::AV1:
      return proto::AV1;
    case VideoCodec::VP9:
      return proto::VP9;
    case VideoCodec::H265:
      return proto::H265;
  }
  return proto::VP8;
}

proto::DegradationPreference proto_degradation(DegradationPreference preference) {
  switch (preference) {
    case DegradationPreference::Balanced:
      return proto::DEGRADATION_PREFERENCE_BALANCED;
    case DegradationPreference::MaintainFramerate:
      return proto::DEGRADATION_PREFERENCE_MAINTAIN_FRAMERATE;
    case DegradationPreference::MaintainResolution:
      return proto::DEGRADATION_PREFERENCE_MAINTAIN_RESOLUTION;
    case DegradationPreference::MaintainFramerateAndResolution:
      return proto::DEGRADATION_PREFERENCE_MAINTAIN_FRAMERATE_AND_RESOLUTION;
  }
  return proto::DEGRADATION_PREFERENCE_BALANCED;
}

// The request's options: only what the caller set, the rest left to the SDK.
void fill_publish_options(const TrackPublishOptions& options, proto::TrackPublishOptions& out) {
  out.set_source(proto_source(options.source));
  if (options.video_codec)
    out.set_video_codec(proto_codec(*options.video_codec));
  if (options.simulcast)
    out.set_simulcast(*options.simulcast);
  if (options.video_encoding) {
    out.mutable_video_encoding()->set_max_bitrate(options.video_encoding->max_bitrate);
    out.mutable_video_encoding()->set_max_framerate(options.video_encoding->max_framerate);
  }
  if (options.degradation_preference)
    out.set_degradation_preference(proto_degradation(*options.degradation_preference));
  if (options.scalability_mode)
    out.set_scalability_mode(*options.scalability_mode);
}

TrackPublication publication_of(const proto::TrackPublicationInfo& info) {
  return {info.sid(), info.name(), kind_of(info.kind()), source_of(info.source()), info.muted()};
}

// "TrackPublished { participant_identity: \"x\" ... }": the name of the event's message and its
// fields, cut as an outside text in a log line is (its fields are other participants' texts).
std::string other_form(const proto::RoomEvent& event) {
  const auto* inner = oneof_message(event, "message");
  std::string form;
  if (!inner) {
    form = base::cat("RoomEvent { ", event.ShortDebugString(), " }");
  } else {
    const std::string fields = inner->ShortDebugString();
    form = fields.empty() ? std::string(inner->GetDescriptor()->name())
                          : base::cat(inner->GetDescriptor()->name(), " { ", fields, " }");
  }
  const std::size_t kept = base::cut_length(form, base::kLogTextLimit);
  if (kept < form.size())
    form = form.substr(0, kept) + base::cut_note(form.size() - kept);
  return form;
}

// The SDK's video source behind the tracks published from one native video source: made by the
// first publish from it, used by every later one, fed while a publication uses it, and released
// with the room. (A source of the SDK released with its track's unpublishing is not freed: when
// every publish made one of its own, each kept about 2.4 MB for the life of the process.)
struct SdkSource {
  // Only to recognise the native source (and to see that it is gone).
  std::weak_ptr<NativeVideoSource> native;
  const NativeVideoSource* key = nullptr;
  std::shared_ptr<SdkVideoSource> video;
  NativeVideoSource::SinkId sink = 0;
  std::size_t publications = 0;
};

// What a room keeps of one published track.
struct Publication {
  TrackPublication info;
  std::uint64_t publication_handle = 0;
  std::uint64_t track_handle = 0;
  std::shared_ptr<SdkSource> source;
};

// The room's state, shared by the handle and the SDK's event threads.
class RoomState : public std::enable_shared_from_this<RoomState> {
 public:
  RoomState(FfiClient* ffi, std::uint64_t room_handle, std::uint64_t local_handle, std::string name,
            std::string identity, async::UnboundedSender<RoomEvent> events,
            DroppedDataNote dropped_data_note)
      : ffi(ffi),
        room_handle(room_handle),
        local_handle(local_handle),
        name(std::move(name)),
        identity(std::move(identity)),
        gate(base::targets::kLivekit, std::move(dropped_data_note)),
        events_(std::move(events)) {}

  FfiClient* const ffi;
  const std::uint64_t room_handle;
  const std::uint64_t local_handle;
  const std::string name;
  const std::string identity;
  detail::LateSid sid;

  mutable base::Mutex mutex;
  ConnectionState state = ConnectionState::Connected;
  std::map<std::string, RemoteParticipant> participants;
  std::vector<Publication> publications;
  // Data packets and updates of others wait within their senders' budgets until they have been
  // handled.
  PeerEventGate gate;
  DropBursts ignored_streams;

  // The SDK's video sources, under a lock of their own (taken around requests to the SDK, which
  // the event threads' lock must never wait for).
  base::Mutex sources_mutex;
  std::vector<std::shared_ptr<SdkSource>> sources;

  bool closed() const {
    std::lock_guard lock(mutex);
    return state == ConnectionState::Disconnected;
  }

  void on_event(const proto::RoomEvent& event) {
    std::lock_guard lock(mutex);
    switch (event.message_case()) {
      case proto::RoomEvent::kParticipantConnected: {
        const auto& owned = event.participant_connected().info();
        ffi->drop_handle(owned.handle().id());
        RemoteParticipant participant = participant_of(owned.info());
        participants[participant.identity] = participant;
        send(room_event::ParticipantConnected{std::move(participant)});
        return;
      }
      case proto::RoomEvent::kParticipantDisconnected: {
        const std::string& who = event.participant_disconnected().participant_identity();
        RemoteParticipant participant;
        participant.identity = who;
        if (const auto found = participants.find(who); found != participants.end()) {
          participant = found->second;
          participants.erase(found);
        }
        send(room_event::ParticipantDisconnected{std::move(participant)});
        return;
      }
      case proto::RoomEvent::kParticipantAttributesChanged: {
        const auto& changed = event.participant_attributes_changed();
        if (const auto found = participants.find(changed.participant_identity());
            found != participants.end()) {
          found->second.attributes.clear();
          for (const auto& entry : changed.attributes())
            found->second.attributes[entry.key()] = entry.value();
        }
        break;
      }
      case proto::RoomEvent::kDataPacketReceived: {
        const auto& packet = event.data_packet_received();
        if (!packet.has_user())
          break;
        const auto& user = packet.user();
        const auto& buffer = user.data().data();
        const std::span<const std::uint8_t> payload(
            reinterpret_cast<const std::uint8_t*>(buffer.data_ptr()),
            static_cast<std::size_t>(buffer.data_len()));
        std::optional<RemoteParticipant> sender;
        if (const auto found = participants.find(packet.participant_identity());
            found != participants.end())
          sender = found->second;
        std::optional<std::string> topic;
        if (user.has_topic())
          topic = user.topic();
        // The SDK's buffer is read (copied when the packet is queued) before it is released.
        auto queued = gate.data(
            packet.participant_identity(), std::move(sender), payload, std::move(topic),
            packet.kind() == proto::KIND_LOSSY ? DataPacketKind::Lossy : DataPacketKind::Reliable);
        ffi->drop_handle(user.data().handle().id());
        if (queued)
          send(std::move(*queued));
        return;
      }
      case proto::RoomEvent::kLocalTrackRepublished: {
        // A restarted connection (after a resume that the server refused) publishes the local
        // tracks anew, each under a new sid and publication handle: the publication is known by
        // them from now on, or unpublishing it would name a track that the SDK no longer has and
        // leave the new one published.
        const auto& republished = event.local_track_republished();
        const auto found = std::find_if(
            publications.begin(), publications.end(),
            [&](const Publication& p) { return p.info.sid == republished.previous_sid(); });
        if (found == publications.end()) {
          ffi->drop_handle(republished.publication_handle());
          return;
        }
        ffi->drop_handle(found->publication_handle);
        found->publication_handle = republished.publication_handle();
        found->info = publication_of(republished.info());
        base::log_info(base::targets::kLivekit, "The track `",
                       base::escape_controls(republished.previous_sid()),
                       "` is published again as `", base::escape_controls(found->info.sid), "`");
        return;
      }
      case proto::RoomEvent::kRoomSidChanged:
        sid.set(event.room_sid_changed().sid());
        break;
      case proto::RoomEvent::kRoomUpdated:
        if (event.room_updated().has_sid())
          sid.set(event.room_updated().sid());
        break;
      case proto::RoomEvent::kReconnecting:
        state = ConnectionState::Reconnecting;
        send(room_event::Reconnecting{});
        return;
      case proto::RoomEvent::kReconnected:
        state = ConnectionState::Connected;
        send(room_event::Reconnected{});
        return;
      case proto::RoomEvent::kDisconnected:
        send(
            room_event::Disconnected{disconnect_reason_from_number(event.disconnected().reason())});
        close_locked();
        return;
      case proto::RoomEvent::kEos:
        close_locked();
        return;
      case proto::RoomEvent::kByteStreamOpened: {
        const auto& opened = event.byte_stream_opened();
        ignore_stream("byte", opened.reader().handle().id(), opened.reader().info().topic(),
                      opened.participant_identity());
        return;
      }
      case proto::RoomEvent::kTextStreamOpened: {
        const auto& opened = event.text_stream_opened();
        ignore_stream("text", opened.reader().handle().id(), opened.reader().info().topic(),
                      opened.participant_identity());
        return;
      }
      case proto::RoomEvent::kStreamHeaderReceived:
      case proto::RoomEvent::kStreamChunkReceived:
      case proto::RoomEvent::kStreamTrailerReceived:
        // The packets of a stream, which the SDK also hands over as the stream's reader (above):
        // the client reads neither.
        return;
      default:
        break;
    }
    if (auto other = gate.other(other_form(event)))
      send(std::move(*other));
  }

  // The room is gone: requests fail from now on, the event stream ends, the video sources stop.
  void close_locked() {
    state = ConnectionState::Disconnected;
    events_.reset();
    sid.close();
  }

 private:
  void send(RoomEvent event) {
    if (events_)
      (void)events_->send(std::move(event));
  }

  // The client reads no streams (the consultant's messages come as data packets): the reader is
  // released at once, so that the SDK keeps none of the stream's chunks.
  void ignore_stream(std::string_view kind, std::uint64_t reader, const std::string& topic,
                     const std::string& sender) {
    ffi->drop_handle(reader);
    const auto unlogged = ignored_streams.drop();
    if (!unlogged)
      return;
    base::log_warn(base::targets::kLivekit, "Ignored a ", kind, " stream on the topic `",
                   base::escape_controls(topic), "` from `", base::escape_controls(sender),
                   "`: this client reads no streams", ignored_streams.note(*unlogged));
  }

  std::optional<async::UnboundedSender<RoomEvent>> events_;
};

// A request answered later by an event (FfiClient::request_async), as a task that owns what it
// uses: one that is no longer waited for may outlive the room.
template <class Fill>
boost::asio::awaitable<base::Result<proto::FfiEvent, std::string>> request_owned(
    FfiClient* ffi, proto::FfiRequest request, Fill fill) {
  co_return co_await ffi->request_async(std::move(request), fill);
}

// The event's oneof case that an answer must have, else the answer is malformed.
template <class Callback>
base::Result<const Callback*, RoomError> answer(
    const base::Result<proto::FfiEvent, std::string>& event, bool (proto::FfiEvent::*has)() const,
    const Callback& (proto::FfiEvent::*get)() const) {
  if (!event)
    return base::unexpected(RoomError::request(event.error()));
  if (!((*event).*has)())
    return base::unexpected(RoomError::request("the SDK answered with another event"));
  return &((*event).*get)();
}

// The SDK's source for the native source, made on the first publish from it. Sources of native
// sources that are gone are released on the way.
base::Result<std::shared_ptr<SdkSource>, std::string> sdk_source_for(
    RoomState& state, const std::shared_ptr<NativeVideoSource>& native, bool screencast) {
  std::lock_guard lock(state.sources_mutex);
  std::erase_if(state.sources, [](const std::shared_ptr<SdkSource>& source) {
    if (!source->native.expired())
      return false;
    source->video->close();
    return true;
  });
  for (const auto& source : state.sources)
    if (source->key == native.get())
      return source;
  auto video = SdkVideoSource::create(state.ffi, native->resolution(), screencast);
  if (!video)
    return base::unexpected(std::move(video).error());
  auto source = std::make_shared<SdkSource>();
  source->native = native;
  source->key = native.get();
  source->video = std::move(video).value();
  state.sources.push_back(source);
  return source;
}

// The publication starts (`on`) or ends its use of its SDK source, which is fed while any
// publication uses it.
void use_sdk_source(RoomState& state, SdkSource& source, bool on) {
  std::lock_guard lock(state.sources_mutex);
  auto native = source.native.lock();
  if (on && source.publications++ == 0 && native)
    source.sink = native->add_sink(
        [video = source.video](const SourceFrame& frame) { video->capture(frame); });
  if (!on && source.publications > 0 && --source.publications == 0 && native)
    native->remove_sink(source.sink);
}

void release_publication(RoomState& state, Publication& publication) {
  state.ffi->drop_handle(publication.track_handle);
  state.ffi->drop_handle(publication.publication_handle);
  if (publication.source && publication.track_handle != 0)
    use_sdk_source(state, *publication.source, false);
}

class SdkRoom : public Room {
 public:
  explicit SdkRoom(std::shared_ptr<RoomState> state) : state_(std::move(state)) {}

  ~SdkRoom() override {
    FfiClient* ffi = state_->ffi;
    ffi->unregister_room(state_->room_handle);
    if (close_and_release()) {
      // Leaves the room; the SDK carries it out on its own threads and its answer is not awaited.
      (void)ffi->request(disconnect_request());
    }
    ffi->drop_handle(state_->local_handle);
    ffi->drop_handle(state_->room_handle);
  }

  boost::asio::awaitable<bool> leave(std::chrono::steady_clock::duration limit) override {
    if (!close_and_release())
      co_return true;
    // The SDK sends the leave and closes the connection; its answer comes once it has.
    auto answered = co_await detail::wait_at_most(
        limit, request_owned(state_->ffi, disconnect_request(), [](auto& r, auto id) {
          r.mutable_disconnect()->set_request_async_id(id);
        }));
    co_return answered.has_value();
  }

  std::string name() const override { return state_->name; }
  boost::asio::awaitable<base::Result<std::optional<std::string>, RoomError>> sid(
      std::chrono::steady_clock::duration limit) override {
    return state_->sid.wait(limit);
  }
  std::optional<std::string> sid_if_known() const override { return state_->sid.get(); }
  ConnectionState connection_state() const override {
    std::lock_guard lock(state_->mutex);
    return state_->state;
  }
  std::string local_identity() const override { return state_->identity; }
  std::map<std::string, RemoteParticipant> remote_participants() const override {
    std::lock_guard lock(state_->mutex);
    return state_->participants;
  }
  std::vector<TrackPublication> local_track_publications() const override {
    std::lock_guard lock(state_->mutex);
    std::vector<TrackPublication> out;
    for (const auto& publication : state_->publications)
      out.push_back(publication.info);
    return out;
  }

  boost::asio::awaitable<base::Result<TrackPublication, RoomError>> publish_track(
      LocalVideoTrack track, TrackPublishOptions options) override {
    if (state_->closed())
      co_return base::unexpected(RoomError::already_closed());
    if (!track.source)
      co_return base::unexpected(RoomError::request("the track has no video source"));
    FfiClient* ffi = state_->ffi;
    Publication publication;
    auto source =
        sdk_source_for(*state_, track.source, options.source == TrackSource::ScreenShare);
    if (!source)
      co_return base::unexpected(RoomError::request(source.error()));
    publication.source = std::move(source).value();

    proto::FfiRequest new_track;
    new_track.mutable_create_video_track()->set_name(track.name);
    new_track.mutable_create_video_track()->set_source_handle(publication.source->video->handle());
    auto track_response = ffi->request(new_track);
    if (!track_response || !track_response->has_create_video_track())
      co_return base::unexpected(RoomError::request("the SDK made no video track"));
    publication.track_handle = track_response->create_video_track().track().handle().id();
    use_sdk_source(*state_, *publication.source, true);

    proto::FfiRequest publish;
    publish.mutable_publish_track()->set_local_participant_handle(state_->local_handle);
    publish.mutable_publish_track()->set_track_handle(publication.track_handle);
    fill_publish_options(options, *publish.mutable_publish_track()->mutable_options());
    auto event = co_await ffi->request_async(std::move(publish), [](auto& request, auto id) {
      request.mutable_publish_track()->set_request_async_id(id);
    });
    auto callback =
        answer(event, &proto::FfiEvent::has_publish_track, &proto::FfiEvent::publish_track);
    if (!callback) {
      release_publication(*state_, publication);
      co_return base::unexpected(std::move(callback).error());
    }
    if (!(*callback)->has_publication()) {
      release_publication(*state_, publication);
      co_return base::unexpected(RoomError::request((*callback)->error()));
    }
    publication.publication_handle = (*callback)->publication().handle().id();
    publication.info = publication_of((*callback)->publication().info());
    std::lock_guard lock(state_->mutex);
    if (state_->state == ConnectionState::Disconnected) {
      release_publication(*state_, publication);
      co_return base::unexpected(RoomError::already_closed());
    }
    state_->publications.push_back(publication);
    co_return publication.info;
  }

  boost::asio::awaitable<base::Result<void, RoomError>> unpublish_track(std::string sid) override {
    if (state_->closed())
      co_return base::unexpected(RoomError::already_closed());
    {
      std::lock_guard lock(state_->mutex);
      const bool known = std::any_of(state_->publications.begin(), state_->publications.end(),
                                     [&](const Publication& p) { return p.info.sid == sid; });
      if (!known)
        co_return base::unexpected(RoomError::request("no local track with the sid " + sid));
    }
    proto::FfiRequest unpublish;
    unpublish.mutable_unpublish_track()->set_local_participant_handle(state_->local_handle);
    unpublish.mutable_unpublish_track()->set_track_sid(sid);
    unpublish.mutable_unpublish_track()->set_stop_on_unpublish(true);
    auto event =
        co_await state_->ffi->request_async(std::move(unpublish), [](auto& request, auto id) {
          request.mutable_unpublish_track()->set_request_async_id(id);
        });
    auto callback =
        answer(event, &proto::FfiEvent::has_unpublish_track, &proto::FfiEvent::unpublish_track);
    if (!callback)
      co_return base::unexpected(std::move(callback).error());
    if ((*callback)->has_error())
      co_return base::unexpected(RoomError::request((*callback)->error()));
    std::optional<Publication> removed;
    {
      std::lock_guard lock(state_->mutex);
      auto& publications = state_->publications;
      const auto found = std::find_if(publications.begin(), publications.end(),
                                      [&](const Publication& p) { return p.info.sid == sid; });
      if (found != publications.end()) {
        removed = *found;
        publications.erase(found);
      }
    }
    if (removed)
      release_publication(*state_, *removed);
    co_return base::Result<void, RoomError>{};
  }

  boost::asio::awaitable<base::Result<void, RoomError>> send_bytes(
      std::vector<std::uint8_t> data, StreamByteOptions options) override {
    if (state_->closed())
      co_return base::unexpected(RoomError::already_closed());
    proto::FfiRequest send;
    auto* request = send.mutable_send_bytes();
    request->set_local_participant_handle(state_->local_handle);
    request->set_bytes(data.data(), data.size());
    auto* stream = request->mutable_options();
    stream->set_topic(options.topic);
    stream->set_name(options.name);
    stream->set_mime_type(options.mime_type);
    for (auto& destination : options.destination_identities)
      stream->add_destination_identities(std::move(destination));
    // The SDK holds a stream while the room reconnects, for ever when the server never answers:
    // the sender waits kSendWait at most.
    auto sent = co_await detail::wait_at_most(
        kSendWait, request_owned(state_->ffi, std::move(send), [](auto& r, auto id) {
          r.mutable_send_bytes()->set_request_async_id(id);
        }));
    if (!sent)
      co_return base::unexpected(RoomError::request(
          base::cat("the SDK did not send the stream within ", kSendWait.count(), " s")));
    const auto& event = *sent;
    auto callback = answer(event, &proto::FfiEvent::has_send_bytes, &proto::FfiEvent::send_bytes);
    if (!callback)
      co_return base::unexpected(std::move(callback).error());
    if ((*callback)->has_error())
      co_return base::unexpected(RoomError::request((*callback)->error().description()));
    co_return base::Result<void, RoomError>{};
  }

 private:
  // Closes the room and releases its publications and the SDK's video sources; whether the room
  // was open until then.
  bool close_and_release() {
    bool was_open = false;
    std::vector<Publication> publications;
    {
      std::lock_guard lock(state_->mutex);
      was_open = state_->state != ConnectionState::Disconnected;
      state_->close_locked();
      publications.swap(state_->publications);
    }
    for (auto& publication : publications)
      release_publication(*state_, publication);
    {
      std::lock_guard lock(state_->sources_mutex);
      for (const auto& source : state_->sources)
        source->video->close();
      state_->sources.clear();
    }
    return was_open;
  }

  proto::FfiRequest disconnect_request() const {
    proto::FfiRequest request;
    request.mutable_disconnect()->set_room_handle(state_->room_handle);
    request.mutable_disconnect()->set_reason(proto::CLIENT_INITIATED);
    return request;
  }

  std::shared_ptr<RoomState> state_;
};

}  // namespace

base::Result<std::unique_ptr<SdkRoomConnector>, std::string> SdkRoomConnector::create(
    const std::filesystem::path& library_dir) {
  auto ffi = FfiClient::load(library_dir);
  if (!ffi)
    return base::unexpected(std::move(ffi).error());
  return std::unique_ptr<SdkRoomConnector>(new SdkRoomConnector(*ffi));
}

boost::asio::awaitable<base::Result<JoinedRoom, RoomError>> SdkRoomConnector::connect(
    std::string url, std::string token, RoomOptions options) {
  proto::FfiRequest request;
  auto* connect = request.mutable_connect();
  connect->set_url(url);
  connect->set_token(token);
  connect->mutable_options()->set_auto_subscribe(options.auto_subscribe);
  connect->mutable_options()->set_adaptive_stream(options.adaptive_stream);
  connect->mutable_options()->set_dynacast(options.dynacast);
  auto event = co_await ffi_->request_async(
      std::move(request), [](auto& r, auto id) { r.mutable_connect()->set_request_async_id(id); });
  if (!event)
    co_return base::unexpected(RoomError::engine(event.error()));
  if (!event->has_connect())
    co_return base::unexpected(RoomError::engine("the SDK answered with another event"));
  const auto& callback = event->connect();
  if (!callback.has_result()) {
    // The SDK's text names the engine itself ("engine: signal failure: ..."), as our text does.
    std::string_view message = callback.error();
    if (message.starts_with("engine: "))
      message.remove_prefix(8);
    co_return base::unexpected(RoomError::engine(std::string(message)));
  }
  const auto& result = callback.result();

  auto [sender, receiver] = async::unbounded_channel<RoomEvent>();
  (void)sender.send(room_event::Connected{});
  auto state = std::make_shared<RoomState>(
      ffi_, result.room().handle().id(), result.local_participant().handle().id(),
      result.room().info().name(), result.local_participant().info().identity(), std::move(sender),
      std::move(options.dropped_data_note));
  if (result.room().info().has_sid())
    state->sid.set(result.room().info().sid());
  for (const auto& other : result.participants()) {
    ffi_->drop_handle(other.participant().handle().id());
    for (const auto& publication : other.publications())
      ffi_->drop_handle(publication.handle().id());
    RemoteParticipant participant = participant_of(other.participant().info());
    state->participants[participant.identity] = std::move(participant);
  }
  std::weak_ptr<RoomState> weak = state;
  ffi_->register_room(state->room_handle, [weak](const proto::RoomEvent& room_event) {
    if (auto room = weak.lock())
      room->on_event(room_event);
  });
  // Without this the SDK holds the room's events back (and then drops them).
  proto::FfiRequest ready;
  ready.mutable_ready_for_room_event()->set_room_handle(state->room_handle);
  if (auto response = ffi_->request(ready); !response)
    base::log_warn(base::targets::kLivekit,
                   "Could not ask for the room's events: ", response.error());
  co_return JoinedRoom{std::make_shared<SdkRoom>(std::move(state)), std::move(receiver)};
}

}  // namespace kestrano::media::livekit
