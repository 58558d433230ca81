// The start-up sequence: crash reporter, token and channels, the shell with its plugins, commands
// and setup step, the generated context on its own thread, and the event loop, which never returns.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>
#include "app/setup.h"

#include "shell/assets.h"

namespace kestrano::app {

// What the start-up sequence assembles: the built shell, the run-event callback's token and the
// token that tells the end of the session client's task.
struct Program {
  shell::App app;
  async::CancellationToken run_event_token;
  async::CancellationToken client_ended;
};

// How long the process waits, once its event loop has ended, for the session client to end: it
// unpublishes its track and leaves its media room on the way (media::kLeaveWait at most).
inline constexpr std::chrono::seconds kClientEndWait{10};

// Ends the session client (the application-wide token) and waits up to `limit` for its task to
// end; false, after a warning, when it has not by then.
bool wait_for_client_end(const Program& program, std::chrono::steady_clock::duration limit);

// Steps 2 to 9: token, channels, the shell with its plugins, commands and setup step, the context
// on its own thread, the build. `client_entry` is the session client (client::init in the
// program), `pages` the embedded pages; `arguments` stand for the process's own (the start links
// the deep-link plugin reads), by default /proc/self/cmdline.
Program build_program(ClientEntry client_entry, const shell::EmbeddedAssets& pages,
                      std::optional<std::vector<std::string>> arguments = std::nullopt);

// The run-event callback of `program`'s event loop.
shell::RunEventHandler run_event_handler(const Program& program);

// The whole start-up: the crash reporter, build_program and the event loop, which never returns.
[[noreturn]] void run(ClientEntry client_entry, const shell::EmbeddedAssets& pages);

}  // namespace kestrano::app
