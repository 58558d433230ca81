// The session client's handling of one data packet from a participant of the media room: decoded
// as the main loop decodes it, then dispatched by sender and status on an io_context, the session
// in a real in-process room with the consultant and three impostors in it.
//
// The first byte picks the status (joining, active, or ended), the second the sender (the
// consultant, an impostor whose kind is "Consultant", one whose identity differs by a trailing
// blank, one with no attributes, or an identity that is not in the room); the rest is the packet.
//
// Checked: nothing ends the process; every stream the client sends is one envelope to one
// participant; a participant other than the consultant gets nothing but an ErrorMsg naming its
// message's id (but for a viewer pointer in an active session, which every participant may ask
// for: its acknowledgement goes to the sender or the consultant), and changes nothing: not the
// status, not the session's share mode, share-list wish, pending messages or video track, not the
// token, and no failure window; the consultant's answers name its message's id as well.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "capture/monitors.h"
#include "client/dispatch.h"
#include "media/room_in_process.h"
#include "osd/engine.h"
#include "protocol/session_message.h"
#include "sharing/frame_tick.h"

namespace {

using namespace kestrano;
using namespace kestrano::client;
using Envelope = protocol::FromDesktopClientMsg;
using Communication = protocol::CommunicationMsg;

void check(bool condition) {
  if (!condition)
    std::abort();
}

constexpr std::string_view kConsultant = "consultant";
const std::array<std::string, 5> kSenders = {"consultant", "helper", "consultant ", "observer",
                                             "nobody"};

// The overlay engine, its thread serving many inputs. A thread queue holds at most 10,000 posted
// messages and each input posts a few at most, so a fresh engine takes over every 1,000 inputs
// (the old one quits and drops what it had not read).
const osd::OsdEngine& engine() {
  static std::optional<osd::OsdEngine> current;
  static unsigned uses = 0;
  if (!current || ++uses % 1000 == 0)
    current = osd::make_osd_engine();
  return *current;
}

// What the share lists of a session would have offered: the monitors of the desktop and a window.
protocol::DesktopClientShareInfo offered_list() {
  protocol::DesktopClientShareInfo info;
  if (auto monitors = capture::list_monitors()) {
    for (const auto& monitor : *monitors) {
      protocol::DesktopClientShareEntity screen;
      screen.Identity = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(monitor.handle));
      info.Screens.push_back(std::move(screen));
    }
  }
  protocol::DesktopClientShareEntity window;
  window.Identity = 1;
  info.Windows.push_back(std::move(window));
  return info;
}

// Runs the coroutine on the context to its end and returns its result (wrapped, since the result
// handed to a completion handler must be default-constructible).
template <class T>
T run(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  std::optional<T> result;
  boost::asio::co_spawn(context, wrapped(std::move(task)),
                        [&result](std::exception_ptr error, std::optional<T> value) {
                          check(!error);
                          result = std::move(value);
                        });
  context.run();
  context.restart();
  check(result.has_value());
  return std::move(*result);
}

void run_void(boost::asio::io_context& context, boost::asio::awaitable<void> awaitable) {
  bool done = false;
  boost::asio::co_spawn(context, std::move(awaitable), [&done](std::exception_ptr error) {
    check(!error);
    done = true;
  });
  context.run();
  context.restart();
  check(done);
}

// The answered id of an OkMsg or ErrorMsg; nothing for any other envelope.
std::optional<std::string> answered_id(const Envelope& envelope, bool& is_error) {
  const auto* communication = std::get_if<Envelope::CommunicationMsg>(&envelope.msg);
  if (!communication)
    return std::nullopt;
  if (const auto* ok = std::get_if<Communication::OkMsg>(&communication->value.msg)) {
    is_error = false;
    return ok->value.Id;
  }
  if (const auto* error = std::get_if<Communication::ErrorMsg>(&communication->value.msg)) {
    is_error = true;
    return error->value.Id;
  }
  return std::nullopt;
}

// Whether the message asks for a viewer pointer, the one request of any participant of an active
// session that is carried out.
bool is_pointer_request(const Envelope& envelope) {
  using Native = protocol::NativeClientMsg;
  const auto* native = std::get_if<Envelope::NativeClientMsg>(&envelope.msg);
  if (!native)
    return false;
  if (std::holds_alternative<Native::NativeClientViewerPointer>(native->value.msg))
    return true;
  const auto* desktop = std::get_if<Native::DesktopClientMsg>(&native->value.msg);
  return desktop &&
         std::holds_alternative<protocol::DesktopClientMsg::DesktopClientShowViewerPointer>(
             desktop->value.msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const unsigned status_choice = data[0] % 3;
  const std::string& sender = kSenders[data[1] % kSenders.size()];
  const std::vector<std::uint8_t> payload(data + 2, data + size);
  // Undecodable packets are dropped by the main loop before the dispatch.
  auto decoded = protocol::parse_session_message(payload);
  if (!decoded)
    return 0;
  const std::string id = decoded.value().Id;
  const bool pointer_request = is_pointer_request(decoded.value());

  boost::asio::io_context context;
  auto server = media::InProcessMediaServer::create();
  server->add_participant(std::string(kConsultant), {{"kind", "consultant"}});
  server->add_participant("helper", {{"kind", "Consultant"}});
  server->add_participant("consultant ", {{"kind", "viewer"}});
  server->add_participant("observer");
  media::InProcessRoomConnector connector(server);
  auto joined = run(context, connector.connect(server->url(), server->issue_token("desktop-client"),
                                               media::RoomOptions{}));
  check(joined.has_value());
  std::shared_ptr<media::Room> room = std::move(joined.value().room);

  auto failures = async::unbounded_channel<FailureWindowMessage>();
  async::CancellationToken token;
  SessionStatus status;
  if (status_choice == 2) {
    status = status::Ended{};
  } else {
    auto session = std::make_unique<Session>(sharing::new_share_state({}, room), engine(),
                                             std::string(kConsultant), osd::ToolConfig{},
                                             failures.first, nullptr);
    session->attempt = 1;
    session->offered_shares.record(offered_list());
    // One message that waits for its answer, as the client information does.
    session->pending_messages.push_back(PendingMessage{"pending-1", std::nullopt, {}});
    if (status_choice == 0)
      status = status::JoiningSession{std::move(session)};
    else
      status = status::ActiveSession{std::move(session)};
  }
  const std::size_t status_before = status.index();

  run_void(context, dispatch_message(status, token, sender, std::move(decoded).value()));

  const bool consultant = sender == kConsultant;
  const bool pointer_shown = pointer_request && status_choice == 1;
  for (const auto& stream : server->streams()) {
    check(stream.sender == "desktop-client");
    check(stream.options.destination_identities.size() == 1);
    const std::string& to = stream.options.destination_identities[0];
    check(to == sender || (pointer_shown && to == kConsultant));
    auto envelope = protocol::parse_session_message(stream.data);
    check(envelope.has_value());
    bool is_error = false;
    const auto answered = answered_id(envelope.value(), is_error);
    check(answered.has_value() && *answered == id);
    if (!consultant && !pointer_shown)
      check(is_error);
  }
  if (status_choice == 2)
    check(server->streams().empty());
  if (!consultant) {
    check(status.index() == status_before);
    check(!token.is_cancelled());
    check(!failures.second.try_recv().has_value());
    check(server->tracks().empty());
    if (const Session* session = session_of(status)) {
      check(session->share_info_wanted);
      check(!session->share.system_capturer);
      check(session->pending_messages.size() == 1);
    }
  }
  return 0;
}
