// The commands that the session-loop thread receives over its command channel, all posted by the
// websocket pump.
#pragma once

#include <chrono>
#include <memory>
#include <variant>

#include "legacy/credit.h"
#include "legacy/wire.h"
#include "protocol/native_client.h"

namespace kestrano::legacy {

// A native-client message of the session protocol (the `msg` member of a NativeClientMsg) that the
// media-room client received from the consultant, with the instant it was taken from the packet.
// It keeps its packet's share of what its sender may have waiting in the room
// (media/event_budget.h) until the session loop has handled it: the queues between the room and
// the session loop are unbounded, and so what one participant sends stays within its bound
// however far it has travelled.
struct ForwardedNativeMsg {
  protocol::NativeClientMsg::Msg msg;
  std::chrono::steady_clock::time_point received_at;
  std::shared_ptr<const void> queue_share = nullptr;
};

namespace cmd {

struct NativeClientMsg {
  ForwardedNativeMsg message;
};
// The pump has ended.
struct Disconnected {};
// One text or binary message of the legacy server, with its share of the command channel's byte
// budget; dropping the command gives the share back.
struct WsMsg {
  WsMessage message;
  CreditLease lease;
};
// One tick of the update interval.
struct SendUpdates {};

}  // namespace cmd

using SessionCmd = std::variant<cmd::NativeClientMsg, cmd::Disconnected, cmd::WsMsg, cmd::SendUpdates>;

}  // namespace kestrano::legacy
