/*
 * The session-loop thread's command handling: handle_session_cmd routes each command of the pump,
 * and returning false ends the loop. A server message goes through handle_ws_msg, which classifies
 * it and picks its channel's sender. An ok or err answer lowers that sender's in-flight count and,
 * on an updating channel, goes to its scheduler; a data message runs the handler through
 * dispatch_data and queues an ok or err reply. A SendUpdates tick runs run_update_pass over
 * control, draw and thumbnail in that order. Every channel's sender is built on the same outgoing
 * queue.
 */
#include "legacy/session_loop.h"

#include <utility>

#include "base/debug_text.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "protocol/debug_text.h"
#include "protocol/schema.h"

namespace kestrano::legacy {

namespace {

namespace targets = base::targets;

constexpr std::string_view kJoinRefused = "Join chn messages should not have been sent to the client";

// A fresh sender with an empty permit and a scheduler whose first check is at `start`; a missing
// handler is fatal because dispatch_data and run_update_pass call the handler without checking it.
UpdatingChannelState make_updating(const OutgoingQueue& tx, Channel channel, SteadyTime start,
                                   std::unique_ptr<UpdatingChannel> handler) {
  if (!handler)
    base::fatal(targets::kClient25,
                std::string("Bug: no handler for the channel ") + std::string(channel_word(channel)));
  return UpdatingChannelState{ChannelSender{tx, SendPermit{}, channel}, UpdateScheduler(start),
                              std::move(handler)};
}

// An answer with nothing in flight leaves the count at zero instead of taking it below.
void lower_permit(ChannelSender& sender) {
  if (sender.permit.in_flight > 0)
    --sender.permit.in_flight;
}

// A member of NativeClientMsg's oneof as its debug form prints it: the member name with the
// message in parentheses.
std::string member_debug_form(const protocol::NativeClientMsg::Msg& msg) {
  // The oneof's index picks the member name: a member at index 2 prints names[2] followed by its
  // value's debug text in parentheses; the empty alternative prints "None".
  return std::visit(
      [&](const auto& member) -> std::string {
        using M = std::remove_cvref_t<decltype(member)>;
        if constexpr (std::is_same_v<M, std::monostate>) {
          return "None";
        } else {
          return std::string(protocol::schema::OneofNames<protocol::NativeClientMsg::Msg>::names
                                 [msg.index()]) +
                 "(" + protocol::debug_string(member.value) + ")";
        }
      },
      msg);
}

// Runs the handler of a data message and queues its reply.
base::Result<void, std::string> dispatch_data(SessionLoopState& state, Channel channel,
                                              ChannelSender& sender, sexpr::SexprParser& rest) {
  const std::string_view word = channel_word(channel);
  base::Result<void, std::string> handled;
  // Settings has no updating state (updating() gives nullptr for it), so its data goes to the
  // settings sender's handler instead.
  if (channel == Channel::Settings) {
    handled = handle_settings(state.settings_tx, rest);
  } else {
    // Callers pass only Settings or a channel with an updating state, so the pointer is non-null
    // here.
    handled = state.updating(channel)->handler->handle_data(state.context, rest);
  }
  if (handled) {
    base::log_debug(targets::kClient25Channels, "We've just processed a data message on `", word,
                    "`");
    // Only a reply that cannot be queued fails the call; a handler's failure is answered with err
    // and the loop goes on.
    if (!send_ok_reply(sender))
      return base::unexpected(std::string("Failed to send ack"));
    return {};
  }
  const std::string& error = handled.error();
  // The handler's text may carry the server's words: escaped in the log, unchanged in the reply.
  base::log_error(targets::kClient25Channels, "Failed to handle the message on `", word,
                  "`: ", base::escape_controls(error));
  if (!send_err_reply(sender, error))
    return base::unexpected(std::string("Failed to send err"));
  return {};
}

}  // namespace

// The three make_updating calls read context.clock(), so they rely on context being initialised
// before them.
SessionLoopState::SessionLoopState(OutgoingQueue tx, SessionContext context_in,
                                   SettingsSender settings_tx_in, ChannelHandlers handlers)
    : context(std::move(context_in)),
      control(make_updating(tx, Channel::Control, context.clock(), std::move(handlers.control))),
      draw(make_updating(tx, Channel::Draw, context.clock(), std::move(handlers.draw))),
      thumbnail(
          make_updating(tx, Channel::Thumbnail, context.clock(), std::move(handlers.thumbnail))),
      settings{tx, SendPermit{}, Channel::Settings},
      settings_tx(std::move(settings_tx_in)) {}

// Settings, Join and any other channel give nullptr, which callers use to tell the updating
// channels apart.
UpdatingChannelState* SessionLoopState::updating(Channel channel) {
  switch (channel) {
    case Channel::Control:
      return &control;
    case Channel::Draw:
      return &draw;
    case Channel::Thumbnail:
      return &thumbnail;
    default:
      return nullptr;
  }
}

base::Result<void, std::string> handle_ws_msg(SessionLoopState& state, std::string_view bytes) {
  auto classified = parse_legacy_message(bytes);
  // A malformed message becomes an error that handle_session_cmd logs; the loop continues.
  if (!classified)
    return base::unexpected(classified.error().to_string());
  if (auto* unknown = std::get_if<UnknownChannel>(&*classified)) {
    base::log_warn(targets::kClient25Session,
                   "Unknown channel: ", base::escape_controls(unknown->word));
    return {};
  }
  LegacyMessage& message = std::get<LegacyMessage>(*classified);
  const Channel channel = message.channel;
  const std::string_view word = channel_word(channel);
  base::log_trace(targets::kClient25Session, "Received ws-msg on `", word, "`");

  ChannelSender* sender = nullptr;
  UpdatingChannelState* updating = state.updating(channel);
  if (updating) {
    sender = &updating->sender;
  } else if (channel == Channel::Settings) {
    sender = &state.settings;
  } else if (channel == Channel::Join) {
    // Refused with an error rather than ignored, so that it is logged as an error.
    return base::unexpected(std::string(kJoinRefused));
  } else {
    base::log_info(targets::kClient25Session, "Ignoring channel message on (",
                   channel_name(channel), ")");
    return {};
  }

  switch (message.kind) {
    case LegacyMessage::Kind::Ok:
      lower_permit(*sender);
      base::log_debug(targets::kClient25Channels, "Processed acknowledgment on `", word, "`");
      base::log_info(targets::kClient25Channels, "Received `(", word, " ok)` from legacy server");
      // Only updating channels have a scheduler; an answer on Settings just frees the permit.
      if (updating)
        on_answer(updating->scheduler, channel, true, state.context.clock());
      return {};
    case LegacyMessage::Kind::Err:
      lower_permit(*sender);
      base::log_error(targets::kClient25Channels, "Error on `", word,
                      "`: ", base::escape_controls(message.text));
      if (updating)
        on_answer(updating->scheduler, channel, false, state.context.clock());
      return {};
    case LegacyMessage::Kind::Data:
      return dispatch_data(state, channel, *sender, *message.rest);
  }
  return {};
}

// Returns an error only when the outgoing queue is closed, which ends the loop; every other
// outcome waits for the next tick.
base::Result<void, OutgoingQueueClosed> run_update_pass(SessionLoopState& state) {
  for (UpdatingChannelState* channel_state : {&state.control, &state.draw, &state.thumbnail}) {
    const Channel channel = channel_state->sender.channel;
    const std::string_view word = channel_word(channel);
    UpdateScheduler& scheduler = channel_state->scheduler;
    const SteadyTime now = state.context.clock();

    if (scheduler.waiting_since) {
      // check_at was set to the send time plus kAnswerDeadline, so this is an overdue answer; the
      // pass stops with success and logs again on each later tick until the answer comes.
      if (now > scheduler.check_at) {
        // The channels after this one wait too: their updates would queue up behind a server
        // that does not answer.
        base::log_error(targets::kClient25, "Error while sending updates: We've been waiting for ",
                        "`ack` on `", word, "` too long");
        return {};
      }
      continue;
    }
    if (now < scheduler.check_at)
      continue;
    // A channel that is not waiting should have nothing in flight; a busy permit here is a broken
    // invariant.
    if (!channel_state->sender.permit.ready())
      base::fatal(targets::kClient25UpdateScheduler, "Bug: the send permit is not ready");

    ProducedUpdate produced = channel_state->handler->produce_update(state.context);
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&produced.value)) {
      base::log_debug(targets::kClient25UpdateScheduler, "Sending an update on `", word,
                      "`, size: ", bytes->size(), " Bytes");
      if (!queue_update(channel_state->sender, std::move(*bytes)))
        return base::unexpected(OutgoingQueueClosed{});
      // The channel now waits; the check above compares the clock with this deadline on later
      // ticks.
      scheduler.waiting_since = now;
      scheduler.check_at = now + kAnswerDeadline;
    } else if (auto* error = std::get_if<ProducedUpdate::Error>(&produced.value)) {
      base::log_error(targets::kClient25UpdateScheduler, "Could not generate an update on `", word,
                      "`: ", error->text);
      // The failure is reported to the server as an err on the channel, and the next attempt comes
      // after the channel's spacing without waiting for an answer.
      if (!send_err_reply(channel_state->sender, error->text))
        return base::unexpected(OutgoingQueueClosed{});
      scheduler.check_at = now + update_spacing(channel);
    } else {
      // Nothing to send: the channel is checked again after its spacing.
      scheduler.check_at = now + update_spacing(channel);
    }
  }
  return {};
}

bool handle_session_cmd(SessionLoopState& state, SessionCmd command) {
  return std::visit(
      [&](auto& cmd) -> bool {
        using C = std::remove_cvref_t<decltype(cmd)>;
        if constexpr (std::is_same_v<C, cmd::WsMsg>) {
          // The message's credit lease goes back when the command is dropped, after this handling,
          // so the pump's next read waits for it.
          if (auto handled = handle_ws_msg(state, cmd.message.view()); !handled)
            base::log_error(targets::kClient25, "Error while processing a message: ",
                            handled.error());
          return true;
        } else if constexpr (std::is_same_v<C, cmd::SendUpdates>) {
          // An overdue answer does not end the loop; only a closed outgoing queue does.
          return run_update_pass(state).has_value();
        } else if constexpr (std::is_same_v<C, cmd::NativeClientMsg>) {
          const auto& msg = cmd.message.msg;
          // The media-room client draws the consultant's pointer itself; no other native message
          // means anything on the legacy path.
          if (!std::holds_alternative<protocol::NativeClientMsg::NativeClientViewerPointer>(msg))
            base::log_warn(targets::kClient25, "Ignoring unsupported NativeClientMsg ",
                           member_debug_form(msg));
          return true;
        } else {
          // Disconnected is the only command that ends the loop by itself.
          return false;  // Disconnected
        }
      },
      command);
}

}  // namespace kestrano::legacy
