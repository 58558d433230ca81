/*
 * Builds the client's introduction (HelperClientInfo with the share list) and the repeated share
 * list, and sends both over the session. Each message is wrapped in the same two-layer
 * native-client envelope. Every send first records the list in the session's offered_shares, then
 * goes through send_and_track: with resending for the introduction, without it for the repeat. The
 * two entry points that take a SessionStatus check that the status still holds the session of the
 * given connect attempt before sending.
 */
#include "client/client_info.h"

#include <utility>

#include "base/build_identity.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "share/share_info.h"

namespace kestrano::client {

namespace {
constexpr std::string_view kTarget = base::targets::kClient;

// Puts a NativeClientMsg variant inside a NativeClientMsg, and that inside the outer
// FromDesktopClientMsg, the shape both senders hand to send_and_track.
protocol::FromDesktopClientMsg native_envelope(protocol::NativeClientMsg::Msg msg) {
  protocol::NativeClientMsg native;
  native.msg = std::move(msg);
  protocol::FromDesktopClientMsg envelope;
  envelope.msg = protocol::FromDesktopClientMsg::NativeClientMsg{std::move(native)};
  return envelope;
}
}  // namespace

// The build identity is read on every call, but the static is initialised only on the first one.
// Every later call returns that same object, which lives for the whole program.
const ClientBuild& client_build() {
  const base::BuildIdentity& identity = base::build_identity();
  static const ClientBuild build{std::string(identity.version), std::string(identity.commit),
                                 std::string(identity.built_time), std::string(identity.target)};
  return build;
}

// Copies the four build fields one to one and always sets the kind to desktop; the share list is
// moved in, not copied.
protocol::HelperClientInfo make_helper_client_info(const ClientBuild& build,
                                                   protocol::DesktopClientShareInfo share_info) {
  protocol::HelperClientInfo info;
  info.Kind = protocol::HelperClientKind::HELPER_CLIENT_KIND_DESKTOP;
  info.Version = build.version;
  info.Commit = build.commit;
  info.BuildTimeUtc = build.built_time_utc;
  info.Platform = build.platform;
  info.DesktopClient = std::move(share_info);
  return info;
}

boost::asio::awaitable<base::Result<std::string, SendError>> send_client_info_with_share_info(
    Session& session, protocol::DesktopClientShareInfo share_info, const ClientBuild& build) {
  // Recorded before the send, so the offer is remembered even when the send fails.
  session.offered_shares.record(share_info);
  base::log_debug(kTarget, "Send ClientInfo with ShareInfo: ", share_info.Screens.size(),
                  " screens, ", share_info.Windows.size(), " windows (", share_info.FilteredWindows,
                  " filtered)");
  auto envelope = native_envelope(protocol::NativeClientMsg::HelperClientInfo{
      make_helper_client_info(build, std::move(share_info))});
  // The true asks send_and_track to keep the envelope for resending until it is answered.
  co_return co_await send_and_track(session, std::move(envelope), true);
}

boost::asio::awaitable<base::Result<std::string, SendError>> send_client_info(
    SessionStatus& status, std::uint64_t attempt, protocol::DesktopClientShareInfo share_info,
    const ClientBuild& build) {
  // The list was built off the lock: the session it was built for may have ended or been replaced
  // meanwhile, and a later session announces itself with a list of its own.
  const Session* session = session_of(status);
  // session_of gives null when the status holds no session; a session of another attempt counts as
  // none.
  if (session && session->attempt == attempt) {
    if (auto* active = std::get_if<status::ActiveSession>(&status))
      co_return co_await send_client_info_with_share_info(*active->session, std::move(share_info),
                                                          build);
    auto& joining = std::get<status::JoiningSession>(status);
    auto sent =
        co_await send_client_info_with_share_info(*joining.session, std::move(share_info), build);
    if (!sent) {
      // The identities are copied out first, because assigning the status destroys `joining` and
      // the session it owns.
      std::string own = joining.session->room().local_identity();
      std::string consultant = joining.session->consultant;
      status = status::HelperClientInfoFailed{std::move(own), std::move(consultant)};
    }
    // The send's result is returned either way; on failure the status has already become
    // HelperClientInfoFailed.
    co_return sent;
  }
  base::log_error(kTarget, "Cannot send client info if not connected to the server");
  co_return base::unexpected(SendError{"Cannot send client info if not connected to the server"});
}

boost::asio::awaitable<void> repeat_share_info(SessionStatus& status, std::uint64_t attempt,
                                               protocol::DesktopClientShareInfo share_info) {
  // Only an active session qualifies; a joining or absent one makes this a silent no-op.
  auto* active = std::get_if<status::ActiveSession>(&status);
  // The list was built off the lock: the session it was built for may have ended, been replaced or
  // stopped wanting lists meanwhile.
  if (!active || active->session->attempt != attempt || !active->session->share_info_wanted)
    co_return;
  Session& session = *active->session;
  session.offered_shares.record(share_info);
  base::log_debug(kTarget, "Send ShareInfo: ", share_info.Screens.size(), " screens, ",
                  share_info.Windows.size(), " windows (", share_info.FilteredWindows,
                  " filtered)");
  protocol::DesktopClientMsg desktop;
  desktop.msg = protocol::DesktopClientMsg::DesktopClientShareInfo{std::move(share_info)};
  auto envelope = native_envelope(protocol::NativeClientMsg::DesktopClientMsg{std::move(desktop)});
  // false: the envelope is not kept for resending, and the next repeat carries a freshly built
  // list.
  auto sent = co_await send_and_track(session, std::move(envelope), false);
  if (sent)
    base::log_debug(kTarget, "Sent ShareInfo with message ", sent.value());
  else
    base::log_error(kTarget, "Could not send ShareInfo: ", sent.error());
}

}  // namespace kestrano::client
