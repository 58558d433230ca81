// A program that shows one page window and closes it as the user would, writing its setup step and
// run events to standard output; it ends through App::run with the shell's exit code.
#include <chrono>
#include <cstdio>
#include <thread>

#include "run_harness.h"
#include "shell/app.h"
#include "shell_test_pages.h"

using namespace kestrano::shell;

int main() {
  Builder builder;
  builder.setup([](App& app) -> kestrano::base::Result<void, std::string> {
    std::printf("setup\n");
    auto window =
        app.handle().window_builder("startup-failed", WindowPage::app("failure.html")).build();
    if (!window)
      return kestrano::base::unexpected(window.error());
    return {};
  });
  auto app = builder.build(generated_context(testing::shell_test_pages()));
  if (!app)
    return 3;
  app->run([](const AppHandle& handle, const RunEvent& event) {
    std::printf("%s\n", testing::describe(event).c_str());
    std::fflush(stdout);
    if (event.kind == RunEvent::Kind::Ready)
      std::thread([handle] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (auto window = handle.get_window("startup-failed"))
          (void)window->close();
      }).detach();
  });
}
