#include "legacy/session.h"

#include <system_error>
#include <thread>

#include <boost/asio/this_coro.hpp>

#include "async/select.h"
#include "async/spawn.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "legacy/async_outlet.h"
#include "legacy/pump.h"
#include "legacy/transport.h"

namespace kestrano::legacy {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = base::targets::kClient25;
constexpr std::string_view kConnectFailed = "Failed to connect to the deprecated session server: ";

// Waits for the first value of the settings channel, for as long as the session lasts (a session
// may wait in the waiting lounge for a long time): the config, or why none came. The session loop
// releases the channel's sender when it ends, after the pump has ended: the server closed or
// failed, stopped answering the keep-alive pings, or the session was cancelled.
asio::awaitable<base::Result<LivekitConfig, std::string>> wait_for_settings(
    async::UnboundedReceiver<LivekitConfig>& settings_rx) {
  if (auto config = co_await settings_rx.recv())
    co_return std::move(*config);
  co_return base::unexpected(std::string("channel closed"));
}

}  // namespace

void run_session_loop(SessionLoopInputs in) {
  {
    SessionContext context;
    context.share_tx = std::make_shared<ChannelOutlet<ShareCommand>>(std::move(in.share_tx));
    context.osd_engine = std::move(in.osd_engine);
    SessionLoopState state(std::make_shared<ChannelOutlet<WsMessage>>(std::move(in.outgoing_tx)),
                           std::move(context),
                           std::make_unique<OneshotOutlet<LivekitConfig>>(std::move(in.settings_tx)),
                           in.make_channel_handlers());
    for (;;) {
      std::optional<SessionCmd> command = in.cmd_rx.blocking_recv();
      if (!command)
        break;  // every sender is gone: the pump has ended
      if (!handle_session_cmd(state, std::move(*command)))
        break;
    }
  }
  // The state is released: the settings sender, the overlay shares and the queue senders.
  in.cmd_rx.close();
  if (in.loop_ended)
    in.loop_ended->cancel();
}

asio::awaitable<base::Result<void, std::string>> start_legacy_session(LegacySessionInputs in) {
  // The session text of the link is not used.
  url::Url server_url = std::move(in.server.url);
  in.server.session.clear();

  std::optional<osd::OsdEngine> osd_engine = co_await in.osd_engine_rx.recv();
  if (!osd_engine)
    co_return base::unexpected(std::string("the overlay engine was not created"));

  // The URL's path holds the session's password: it is only ever logged masked.
  const std::string shown_url = startlink::masked_link_text(server_url.href());
  base::log_info(kTarget, "Connecting to the legacy session server at ", shown_url);

  auto executor = co_await asio::this_coro::executor;
  auto connection = co_await connect_websocket(executor, server_url, in.token, in.timeouts);
  if (!connection) {
    osd_engine.reset();
    base::log_error(kTarget, kConnectFailed, connection.error());
    in.token.cancel();
    co_return base::Result<void, std::string>();
  }
  base::log_info(kTarget, "Connected to the legacy session server, starting the session...");

  auto [cmd_tx, cmd_rx] = async::unbounded_channel<SessionCmd>();
  auto [outgoing_tx, outgoing_rx] = async::unbounded_channel<WsMessage>();
  auto [native_tx, native_rx] = async::unbounded_channel<ForwardedNativeMsg>();
  auto [share_tx, share_rx] = async::unbounded_channel<ShareCommand>();

  PumpInputs pump{std::move(cmd_tx),      std::move(*connection),   in.update_interval, in.token,
                  std::move(outgoing_rx), std::move(native_rx),     std::make_shared<CommandCredit>()};
  // On the websocket's strand, like every operation on it.
  auto strand = pump.connection.ws->get_executor();
  async::spawn_detached(strand, run_ws_pump(std::move(pump)));

  auto [settings_tx, settings_rx] = async::unbounded_channel<LivekitConfig>();
  SessionLoopInputs loop{std::move(cmd_rx),      std::move(outgoing_tx), *osd_engine,
                         std::move(share_tx),    std::move(settings_tx), std::move(in.make_channel_handlers),
                         std::move(in.loop_ended)};
  try {
    std::thread(run_session_loop, std::move(loop)).detach();
  } catch (const std::system_error&) {
    base::fatal(kTarget, "failed to spawn thread");
  }

  auto settings = co_await wait_for_settings(settings_rx);
  settings_rx.close();
  if (!settings) {
    base::log_error(kTarget, kConnectFailed, settings.error());
    in.token.cancel();
    co_return base::Result<void, std::string>();
  }

  SessionInfo info{std::move(settings->token), std::move(settings->url), in.capture_interval,
                   std::move(*osd_engine),     std::move(share_rx),      std::move(native_tx)};
  if (!std::move(in.session_info_tx).send(std::move(info))) {
    base::log_error(kTarget, "Failed to pass session information from deprecated session server");
    in.token.cancel();
  }
  co_return base::Result<void, std::string>();
}

}  // namespace kestrano::legacy
