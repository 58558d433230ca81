/*
 * Gives text forms to the media-room types for log lines. Disconnect reasons get protocol names,
 * the enums get debug names, and RoomError gets a text form and a debug form. Participants,
 * publications, events and rooms are written as `Type { field: value }`. Strings go through
 * base::debug_quote, and optional values print as Some(...) or None.
 */
#include "media/room.h"

#include <array>
#include <ostream>

#include "base/debug_text.h"
#include "base/log.h"

namespace kestrano::media {
namespace {

// Indexed by the DisconnectReason number, so the order must match the enum's values 0 to 16. Both
// protocol_name and disconnect_reason_from_number use the table's size as their bound, so adding a
// reason means extending this table and its size together.
constexpr std::array<std::string_view, 17> kReasonNames = {
    "UNKNOWN_REASON",      "CLIENT_INITIATED",  "DUPLICATE_IDENTITY", "SERVER_SHUTDOWN",
    "PARTICIPANT_REMOVED", "ROOM_DELETED",      "STATE_MISMATCH",     "JOIN_FAILURE",
    "MIGRATION",           "SIGNAL_CLOSE",      "ROOM_CLOSED",        "USER_UNAVAILABLE",
    "USER_REJECTED",       "SIP_TRUNK_FAILURE", "CONNECTION_TIMEOUT", "MEDIA_FAILURE",
    "AGENT_ERROR",
};

std::string_view kind_name(TrackKind kind) {
  switch (kind) {
    case TrackKind::Audio:
      return "Audio";
    case TrackKind::Video:
      return "Video";
    case TrackKind::Unknown:
      break;
  }
  return "Unknown";
}

// "x" gives Some("x") with the text in debug quotes; an empty optional gives None.
std::string optional_quoted(const std::optional<std::string>& text) {
  return text ? base::cat("Some(", base::debug_quote(*text), ")") : std::string("None");
}

// Entries come in the map's key order, each key and value debug-quoted; an empty map gives {}.
std::string attributes_form(const std::map<std::string, std::string>& attributes) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : attributes) {
    // The first flag puts ", " only between entries, never before the first.
    out += first ? "" : ", ";
    first = false;
    out += base::debug_quote(key);
    out += ": ";
    out += base::debug_quote(value);
  }
  return out + "}";
}

}  // namespace

std::string_view protocol_name(DisconnectReason reason) {
  const auto index = static_cast<std::size_t>(reason);
  // A value cast from outside 0..16 would index past the table, so it prints as the first name,
  // UNKNOWN_REASON.
  return index < kReasonNames.size() ? kReasonNames[index] : kReasonNames[0];
}

DisconnectReason disconnect_reason_from_number(int number) {
  // For example, -1 and 17 both become UnknownReason, while 3 becomes ServerShutdown.
  if (number < 0 || static_cast<std::size_t>(number) >= kReasonNames.size())
    return DisconnectReason::UnknownReason;
  return static_cast<DisconnectReason>(number);
}

std::ostream& operator<<(std::ostream& out, DisconnectReason reason) {
  return out << protocol_name(reason);
}

// Disconnected breaks out of the switch and shares the fallback with any value not listed, the
// same for TrackSource::Unknown below.
std::string_view debug_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Connected:
      return "Connected";
    case ConnectionState::Reconnecting:
      return "Reconnecting";
    case ConnectionState::Disconnected:
      break;
  }
  return "Disconnected";
}

std::string_view debug_name(TrackSource source) {
  switch (source) {
    case TrackSource::Camera:
      return "Camera";
    case TrackSource::Microphone:
      return "Microphone";
    case TrackSource::ScreenShare:
      return "ScreenShare";
    case TrackSource::ScreenShareAudio:
      return "ScreenShareAudio";
    case TrackSource::Unknown:
      break;
  }
  return "Unknown";
}

// For AlreadyClosed the message is not used; it is empty when built by already_closed().
std::string RoomError::text() const {
  switch (kind_) {
    case Kind::Engine:
      return "engine: " + message_;
    case Kind::Request:
      return "request failed: " + message_;
    case Kind::AlreadyClosed:
      break;
  }
  return "already closed";
}

std::string RoomError::debug() const {
  switch (kind_) {
    case Kind::Engine:
      return base::cat("Engine(", base::debug_quote(message_), ")");
    case Kind::Request:
      return base::cat("Request(", base::debug_quote(message_), ")");
    case Kind::AlreadyClosed:
      break;
  }
  return "AlreadyClosed";
}

std::ostream& operator<<(std::ostream& out, const RoomError& error) {
  return out << error.text();
}

std::string debug_form(const RemoteParticipant& participant) {
  return base::cat("RemoteParticipant { sid: ", base::debug_quote(participant.sid),
                   ", identity: ", base::debug_quote(participant.identity),
                   ", name: ", base::debug_quote(participant.name),
                   ", attributes: ", attributes_form(participant.attributes), " }");
}

std::string debug_form(const TrackPublication& publication) {
  return base::cat("LocalTrackPublication { sid: ", base::debug_quote(publication.sid),
                   ", name: ", base::debug_quote(publication.name),
                   ", kind: ", kind_name(publication.kind),
                   ", source: ", debug_name(publication.source),
                   ", muted: ", publication.muted ? "true" : "false", " }");
}

std::string debug_form(const RoomEvent& event) {
  struct Visitor {
    std::string operator()(const room_event::Connected&) const { return "Connected"; }
    std::string operator()(const room_event::Reconnecting&) const { return "Reconnecting"; }
    std::string operator()(const room_event::Reconnected&) const { return "Reconnected"; }
    // The reason is written through its stream operator, so it appears as the protocol name, e.g.
    // CLIENT_INITIATED.
    std::string operator()(const room_event::Disconnected& e) const {
      return base::cat("Disconnected { reason: ", e.reason, " }");
    }
    std::string operator()(const room_event::ParticipantConnected& e) const {
      return base::cat("ParticipantConnected(", debug_form(e.participant), ")");
    }
    std::string operator()(const room_event::ParticipantDisconnected& e) const {
      return base::cat("ParticipantDisconnected(", debug_form(e.participant), ")");
    }
    std::string operator()(const room_event::DataReceived& e) const {
      // Only the sender's identity is shown, and it is None when the server sent the packet or the
      // sender is unknown.
      std::optional<std::string> sender;
      if (e.participant)
        sender = e.participant->identity;
      // The payload shows as its byte count only, never its content, so a data packet's bytes do
      // not reach the log.
      return base::cat("DataReceived { payload: ", e.payload.size(),
                       " bytes, topic: ", optional_quoted(e.topic),
                       ", kind: ", e.kind == DataPacketKind::Lossy ? "Lossy" : "Reliable",
                       ", participant: ", optional_quoted(sender), " }");
    }
    std::string operator()(const room_event::DataDropped& e) const {
      return base::cat("DataDropped { payload: ", e.size, " bytes, sender: ",
                       optional_quoted(e.sender), ", note: ", base::debug_quote(e.note), " }");
    }
    // The stored debug text is returned unchanged; it was already shortened when the event was
    // made.
    std::string operator()(const room_event::Other& e) const { return e.debug; }
  };
  return std::visit(Visitor{}, event);
}

std::string Room::debug_form() const {
  // The sid is read through sid_if_known, so printing never waits for the server's identifier and
  // shows None until it has arrived.
  return base::cat("Room { sid: ", optional_quoted(sid_if_known()),
                   ", name: ", base::debug_quote(name()),
                   ", connection_state: ", debug_name(connection_state()), " }");
}

}  // namespace kestrano::media
