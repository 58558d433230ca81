// The state of one legacy session and the handling of the session loop's commands: the dispatch
// of the server's messages to their channels with the replies, the passes of the update scheduler,
// and the native-client messages set aside. Everything here runs on the session-loop thread
// (legacy/session.h starts it), one command at a time; it never blocks and never touches the
// websocket, which only the pump reads and writes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "legacy/channel.h"
#include "legacy/session_cmd.h"
#include "legacy/settings.h"
#include "legacy/share_command.h"
#include "legacy/update_scheduler.h"
#include "legacy/wire.h"
#include "osd/engine.h"
#include "sexpr/parser.h"

namespace kestrano::legacy {

// What the channel handlers share.
struct SessionContext {
  // To the media-room client (the ctl channel's share requests and filters).
  SharedOutlet<ShareCommand> share_tx;
  // Both shares of the overlay engine, held for as long as the loop runs; the draw channel posts
  // its tools through the Win32Osd.
  osd::OsdEngine osd_engine;
  Clock clock = steady_clock();

  // What the ctl channel asked for last: whether a window is shared, and which one.
  bool sharing_window = false;
  std::int64_t shared_id = 0;
  // The application filter of the last bwlist command; absent until the first. The lists and the
  // thumbnails are made only once it is there.
  std::optional<ShareFilter> filter;
  // Every screen and window that a ctl list of this session offered; windows come and go, so an
  // identity once offered stays known. Share requests and thumbnails may only name these.
  std::set<std::int64_t> offered_screens;
  std::set<std::int64_t> offered_windows;
};

// A channel on which the server sends data messages and the client sends its own updates: ctl,
// draw and thumbnail. Each keeps its own state; the session loop calls it between two commands.
class UpdatingChannel {
 public:
  virtual ~UpdatingChannel() = default;
  // One data message of the server, `rest` positioned after the channel word. Success is answered
  // (ok <channel>), an error (err <channel> "<text>"); a handler changes its state only once it has
  // read its whole message.
  virtual base::Result<void, std::string> handle_data(SessionContext& context,
                                                      sexpr::SexprParser& rest) = 0;
  // The channel's next update, asked for by the update scheduler when the channel is due.
  virtual ProducedUpdate produce_update(SessionContext& context) = 0;
};

// The handlers of the three updating channels; every one must be present.
struct ChannelHandlers {
  std::unique_ptr<UpdatingChannel> control;
  std::unique_ptr<UpdatingChannel> draw;
  std::unique_ptr<UpdatingChannel> thumbnail;
};

// One updating channel as the session loop keeps it.
struct UpdatingChannelState {
  ChannelSender sender;
  UpdateScheduler scheduler;
  std::unique_ptr<UpdatingChannel> handler;
};

// Owned by the session-loop thread alone.
class SessionLoopState {
 public:
  SessionLoopState(OutgoingQueue tx, SessionContext context, SettingsSender settings_tx,
                   ChannelHandlers handlers);
  SessionLoopState(const SessionLoopState&) = delete;
  SessionLoopState& operator=(const SessionLoopState&) = delete;

  SessionContext context;
  // In the order of a scheduler pass.
  UpdatingChannelState control;
  UpdatingChannelState draw;
  UpdatingChannelState thumbnail;
  // The settings channel: its sender and the one-shot, present until its first use.
  ChannelSender settings;
  SettingsSender settings_tx;

  // The state of an updating channel; null for any other.
  UpdatingChannelState* updating(Channel channel);
};

// Classifies and dispatches one message of the server; replies are queued from inside. The error
// is a codec error, a join message, or a reply that could not be queued.
base::Result<void, std::string> handle_ws_msg(SessionLoopState& state, std::string_view bytes);

// One pass over ctl, draw and thumbnail. Fails when an update or a report could not be queued
// because the outgoing queue is closed: the session is over.
struct OutgoingQueueClosed {};
base::Result<void, OutgoingQueueClosed> run_update_pass(SessionLoopState& state);

// Handles one command; false when the loop is to end (the pump has ended).
bool handle_session_cmd(SessionLoopState& state, SessionCmd command);

}  // namespace kestrano::legacy
