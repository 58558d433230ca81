/*
 * Carries out the setup step and routes the process's start link: a missing, unreadable or
 * unsendable link opens the failure window instead of reaching the session client. The setup state
 * arrives by value, and each channel end is moved into exactly one consumer: the exit watcher, the
 * deep-link listener or the client task. client_task wraps the client entry so that client_ended
 * is cancelled once the entry's coroutine finishes, which wait_for_client_end waits on at
 * shutdown.
 */
#include "app/setup.h"

#include "app/build_info.h"
#include "app/client_state.h"
#include "app/deep_link.h"
#include "app/exit.h"
#include "app/failure_window.h"
#include "base/deadlock.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "crash/tags.h"
#include "shell/plugins.h"
#include "startlink/start_link.h"

namespace kestrano::app {

namespace {

constexpr std::string_view kTarget = base::targets::kLib;

boost::asio::awaitable<void> client_task(ClientEntry entry, shell::AppHandle app,
                                         async::CancellationToken token,
                                         client::ToClientReceiver to_client,
                                         client::FailureWindowSender failure_window_tx,
                                         async::CancellationToken ended) {
  co_await entry(std::move(app), std::move(token), std::move(to_client),
                 std::move(failure_window_tx));
  // Reached only when the entry returns normally; if the entry throws, this line is skipped and
  // the token stays uncancelled.
  ended.cancel();
}

// Step 5: the start link the process came with goes to the session client, or the failure window
// opens.
void hand_over_start_link(const shell::AppHandle& app, const client::ToClientSender& to_client) {
  auto* deep_link = app.plugin<shell::DeepLinkPlugin>();
  if (!deep_link)
    base::fatal("Bug: the deep-link plugin is not registered");
  auto current = deep_link->get_current();
  if (!current) {
    base::log_error(kTarget, "Could not parse deep link ", current.error());
    show_failure_window(app);
    return;
  }
  // The outer result succeeded but holds no list, or holds an empty one; both log the same error.
  if (!*current || (*current)->empty()) {
    base::log_error(kTarget, "No initial start link was passed");
    show_failure_window(app);
    return;
  }
  // Only the first link is used; any further links are ignored here.
  url::Url url = std::move((*current)->front());
  // Masked once and reused for every log line and for the stored InvalidInitialStartLink, so these
  // messages show the link without its one-time passwords.
  const std::string masked = startlink::masked_link_text(url.href());
  base::log_info(kTarget, "Was started with URI ", masked);
  auto link = startlink::parse_start_link(std::move(url));
  if (!link) {
    base::log_error(kTarget, "Could not parse ", masked, ": ", link.error());
    // Kept beside the status, so that the failure page names the broken link.
    app.manage(InvalidInitialStartLink{masked, link.error()});
    show_failure_window(app);
    return;
  }
  base::log_debug(kTarget, "Parsed url ", link->debug_form());
  // Tagged before the send, so any crash report from here on carries the session.
  crash::tag_session(link->session());
  auto sent = send_to_client(to_client, client::ParsedUrl{app, std::move(*link)});
  if (!sent) {
    base::log_error(kTarget, "Could not send parsed url to client thread: ", kSendErrorText);
    show_failure_window(app);
  }
}

}  // namespace

base::Result<void, std::string> setup(shell::App& running, SetupState state) {
  const shell::AppHandle app = running.handle();
  const BuildInfo& info = build_info();

  // 1. Build tags of the crash reports.
  crash::tag_build_info(std::string(info.commit), std::string(info.built_time));

  // 2. Start banner.
  auto executable = shell::executable_path();
  // A failed lookup of the executable gives "Started Unknown path" rather than failing setup.
  const std::string started =
      "Started " + (executable ? executable->string() : std::string("Unknown path"));
  const std::string banner = banner_text(info);
  base::log_info(kTarget, started);
  base::log_info(kTarget, banner);
  base::log_debug(kTarget, "debug output is visible");

  // 3. Deadlock watchdog on a detached thread.
  base::start_deadlock_watchdog();

  // 4. Exit watcher.
  app.spawn(exit_watcher(app, state.cancellation_token, std::move(state.failure_window_rx)));

  // 5. The start link of the process.
  hand_over_start_link(app, state.to_client_tx);

  // 6. Later deep links.
  app.listen(std::string(shell::kDeepLinkEvent),
             [listener = OpenUrlListener{app, std::move(state.to_client_tx)}](
                 const shell::Event& event) { handle_open_url_event(listener, event); });

  // 7. The shared state.
  app.manage(std::move(state.app_state));

  // 8. The session client.
  app.spawn(client_task(std::move(state.client_entry), app, std::move(state.cancellation_token),
                        std::move(state.to_client_rx), std::move(state.failure_window_tx),
                        std::move(state.client_ended)));

  // 9. Tray icon.
  const image::RgbaImage& icon = app.default_window_icon();
  // A zero width or height means there is no usable icon for the tray.
  if (icon.width == 0 || icon.height == 0)
    base::fatal("Bug: the application has no default window icon");
  // Created last, after the client task has been spawned, so an error here comes after the session
  // client has already started.
  return app.create_tray_icon(shell::TrayIconOptions{"main", icon, tray_tooltip(info)});
}

}  // namespace kestrano::app
