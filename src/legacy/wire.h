// The wire form of the legacy session protocol: the classification of an incoming message, the
// client's two replies, and the outgoing queue through which every message of the client reaches
// the websocket pump.
//
// Client to server every message is one binary websocket message holding one S-expression. Server
// to client text and binary messages are both accepted and handled alike, by their bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "legacy/channel.h"
#include "legacy/outlet.h"
#include "sexpr/parser.h"
#include "sexpr/tokenizer.h"

namespace kestrano::legacy {

// One websocket message with a payload.
struct WsMessage {
  enum class Kind : std::uint8_t { Text, Binary };
  Kind kind = Kind::Binary;
  std::vector<std::uint8_t> bytes;

  static WsMessage binary(std::vector<std::uint8_t> bytes) {
    return WsMessage{Kind::Binary, std::move(bytes)};
  }
  static WsMessage text(std::string_view text) {
    return WsMessage{Kind::Text, std::vector<std::uint8_t>(text.begin(), text.end())};
  }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  friend bool operator==(const WsMessage&, const WsMessage&) = default;
};

// The sending end of the outgoing queue (session loop to pump).
using OutgoingQueue = SharedOutlet<WsMessage>;

// An incoming message that names a known channel.
struct LegacyMessage {
  enum class Kind : std::uint8_t {
    // The channel word followed by the channel's items; `rest` is the top-level parser positioned
    // after the channel word.
    Data,
    // (ok <channel>): the server accepts the client's last message on the channel.
    Ok,
    // (err <channel> <text>): the server refuses it.
    Err,
  };
  Kind kind = Kind::Data;
  Channel channel = Channel::Join;
  // Data only; borrows the message bytes.
  std::optional<sexpr::SexprParser> rest;
  // Err only.
  std::string text;
};

// An incoming message whose channel word names no channel; it is logged and dropped.
struct UnknownChannel {
  std::string word;
};

using ClassifiedMessage = std::variant<LegacyMessage, UnknownChannel>;

// Classifies one message of the server. The result borrows `bytes`.
base::Result<ClassifiedMessage, sexpr::SexprError> parse_legacy_message(std::string_view bytes);

// Updates queued on one channel and not yet answered, against the limit (always 1).
struct SendPermit {
  std::uint32_t in_flight = 0;
  std::uint32_t limit = 1;

  bool ready() const { return in_flight < limit; }
};

// The client's sending handle for one channel.
struct ChannelSender {
  OutgoingQueue tx;
  SendPermit permit;
  Channel channel = Channel::Join;
};

// Puts one message on the outgoing queue (which wakes the pump); hands it back when the queue is
// closed.
base::Result<void, WsMessage> queue_ws_message(const OutgoingQueue& tx, WsMessage message);

// The bytes of (ok <channel>) and (err <channel> "<text>").
std::vector<std::uint8_t> ok_reply_bytes(Channel channel);
std::vector<std::uint8_t> err_reply_bytes(Channel channel, std::string_view text);

// Queue (ok <channel>) or (err <channel> "<text>") as binary messages. The permit is not touched.
base::Result<void, WsMessage> send_ok_reply(const ChannelSender& sender);
base::Result<void, WsMessage> send_err_reply(const ChannelSender& sender, std::string_view text);

// Queues the bytes of an update as a binary message; on success the permit's in_flight grows by
// one, when the queue is closed the message comes back and the count is unchanged.
base::Result<void, WsMessage> queue_update(ChannelSender& sender, std::vector<std::uint8_t> bytes);

}  // namespace kestrano::legacy
