// The process entry of kestrano-client: `main` on Linux, `wWinMain` in the Windows program.
#include "app/run.h"
#include "client/client.h"
#include "kestrano_pages.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>

#include "app/desktop_scene.h"
#endif

namespace {

[[noreturn]] void run_program() {
  kestrano::app::run(
      [](kestrano::shell::AppHandle app, kestrano::async::CancellationToken token,
         kestrano::client::ToClientReceiver to_client,
         kestrano::client::FailureWindowSender failure_window_tx) {
        return kestrano::client::init(std::move(app), std::move(token), std::move(to_client),
                                      std::move(failure_window_tx));
      },
      kestrano::app::program_pages());
}

}  // namespace

#ifdef _WIN32
// The shell reads the command line itself (GetCommandLineW).
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  run_program();
}
#else
int main() {
  // Linux only: the desktop model behind the Win32 calls takes the scene named in the
  // environment, if any, before anything looks at the desktop.
  if (auto scene = kestrano::app::load_desktop_scene_from_environment(); !scene) {
    std::fprintf(stderr, "%s\n", scene.error().c_str());
    return 1;
  }
  run_program();
}
#endif
