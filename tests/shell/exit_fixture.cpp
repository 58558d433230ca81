// A program that shows one page window and closes it as the user would, writing its setup step and
// run events to standard output; it ends through App::run with the shell's exit code.
#include <chrono>
#include <cstdio>
#include <thread>

#include "shell/app.h"
#include "shell_test_pages.h"

using namespace kestrano::shell;

int main() {
  Builder builder;
  builder.setup([](App& app) -> kestrano::base::Result<void, std::string> {
    std::printf("setup\n");
    auto window = app.handle().window_builder("startup-failed", WindowPage::app("failure.html")).build();
    if (!window)
      return kestrano::base::unexpected(window.error());
    return {};
  });
  auto app = builder.build(generated_context(testing::shell_test_pages()));
  if (!app)
    return 3;
  app->run([](const AppHandle& handle, const RunEvent& event) {
    switch (event.kind) {
      case RunEvent::Kind::Ready:
        std::printf("ready\n");
        std::thread([handle] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          if (auto window = handle.get_window("startup-failed"))
            (void)window->close();
        }).detach();
        break;
      case RunEvent::Kind::WindowDestroyed:
        std::printf("window-destroyed %s\n", event.window_label.c_str());
        break;
      case RunEvent::Kind::ExitRequested:
        std::printf("exit-requested %s\n", event.code ? std::to_string(*event.code).c_str() : "none");
        break;
      case RunEvent::Kind::Exit:
        std::printf("exit\n");
        break;
    }
    std::fflush(stdout);
  });
}
