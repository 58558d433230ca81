#include "app/run.h"

#include "app/commands.h"
#include "app/exit.h"
#include "app/logging.h"
#include "app/page_scripts.h"
#include "async/channel.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "crash/bridge.h"
#include "crash/reporter.h"
#include "shell/context.h"
#include "shell/plugins.h"
#include "startlink/start_link.h"

namespace kestrano::app {

namespace {

shell::CommandResult as_command_result(base::Result<void, std::string> result) {
  if (!result)
    return base::unexpected(std::move(result).error());
  return shell::Json();
}

}  // namespace

Program build_program(ClientEntry client_entry, const shell::EmbeddedAssets& pages,
                      std::optional<std::vector<std::string>> arguments) {
  // 2. The application-wide token and the handle for the run-event callback.
  async::CancellationToken cancellation_token;
  async::CancellationToken run_event_token = cancellation_token;

  // 3. The channels.
  auto [to_client_tx, to_client_rx] = async::unbounded_channel<client::ParsedUrl>();
  auto [failure_window_tx, failure_window_rx] =
      async::unbounded_channel<client::FailureWindowMessage>();

  // 4, 5. The shell and its plugins, in this order.
  shell::Builder builder;
  shell::CrashReportBridgeOptions bridge;
  bridge.page_script = std::string(crash_report_page_script());
  bridge.envelope = [](const shell::Json& args) {
    return as_command_result(crash::page_envelope(args));
  };
  bridge.breadcrumb = [](const shell::Json& args) {
    return as_command_result(crash::page_breadcrumb(args));
  };
  builder.plugin(std::make_unique<shell::HttpPlugin>())
      .plugin(std::make_unique<shell::LogPlugin>(log_plugin_options()))
      .plugin(std::make_unique<shell::CrashReportBridgePlugin>(std::move(bridge)))
      .plugin(std::make_unique<shell::DeepLinkPlugin>(
          std::move(arguments),
          // The pages see the links as the log does: without their one-time passwords.
          [](const url::Url& link) { return startlink::masked_link_text(link.href()); }))
      .plugin(std::make_unique<shell::OpenerPlugin>());

  // 6. The page commands.
  add_page_commands(builder);

  // 7. The setup step with its captured state; the state is moved out on the one call.
  auto app_state = std::make_shared<client::SharedAppState>(
      client::AppState{client::status::NoStartLinkGiven{}, to_client_tx});
  async::CancellationToken client_ended;
  auto captured = std::make_shared<std::optional<SetupState>>(
      SetupState{cancellation_token, std::move(failure_window_rx), std::move(to_client_tx),
                 std::move(to_client_rx), std::move(failure_window_tx), std::move(app_state),
                 std::move(client_entry), client_ended});
  builder.setup([captured](shell::App& app) -> base::Result<void, std::string> {
    if (!*captured)
      base::fatal("Bug: the setup step ran twice");
    SetupState state = std::move(**captured);
    captured->reset();
    return setup(app, std::move(state));
  });

  // 8. The generated context, on a thread with an 8 MiB stack.
  shell::ApplicationContext context =
      shell::build_context_on_thread([&pages] { return shell::generated_context(pages); });

  // 9. The build initialises the plugins: the log file exists from here on.
  auto app = builder.build(std::move(context));
  if (!app)
    base::fatal("Failed to build and setup the app instance: " + app.error());

  return Program{std::move(*app), std::move(run_event_token), std::move(client_ended)};
}

bool wait_for_client_end(const Program& program, std::chrono::steady_clock::duration limit) {
  program.run_event_token.cancel();
  if (program.client_ended.wait_for(limit))
    return true;
  base::log_warn(base::targets::kLib, "The session client has not ended within ",
                 std::chrono::duration_cast<std::chrono::seconds>(limit).count(),
                 " s; exiting without it");
  return false;
}

shell::RunEventHandler run_event_handler(const Program& program) {
  return [token = program.run_event_token](const shell::AppHandle& handle,
                                           const shell::RunEvent& event) {
    on_run_event(handle, event, token);
  };
}

void run(ClientEntry client_entry, const shell::EmbeddedAssets& pages) {
  // 1. Crash reporting first, so that every later failure is reported.
  crash::init();
  Program program = build_program(std::move(client_entry), pages);
  // 10. The event loop; the setup step runs first, then the run events.
  // The session client runs on the runtime's workers, beside the loop: once the loop has ended,
  // the process waits for it to leave its media room, which would otherwise list it for a while.
  program.app.run(run_event_handler(program),
                  [&program] { wait_for_client_end(program, kClientEndWait); });
}

}  // namespace kestrano::app
