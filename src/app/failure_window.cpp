#include "app/failure_window.h"

#include "app/build_info.h"
#include "base/log.h"
#include "base/log_targets.h"

namespace kestrano::app {

std::string failure_window_title() {
  return "ZVK Kestrano " + std::string(build_info().version);
}

namespace {

void get_create_and_focus(const shell::AppHandle& app) {
  std::optional<shell::PageWindow> window = app.get_window(kFailureWindowLabel);
  if (!window) {
    auto built = app.window_builder(std::string(kFailureWindowLabel),
                                    shell::WindowPage::app(std::string(kFailurePage)))
                     .title(failure_window_title())
                     .inner_size(400, 300)
                     .min_inner_size(300, 300)
                     .build();
    if (!built) {
      base::log_error(base::targets::kLib, "Could not get or create window '", kFailureWindowLabel,
                      "': ", built.error());
      return;
    }
    window = std::move(*built);
  }
  (void)window->set_focus();
}

}  // namespace

void show_failure_window(shell::AppHandle app) {
  // A job that cannot reach the main thread (the event loop has ended, or its wake-up could not be
  // posted) makes no window: said as a failed creation is.
  auto posted = app.run_on_main_thread([app] { get_create_and_focus(app); });
  if (!posted) {
    base::log_error(base::targets::kLib, "Could not get or create window '", kFailureWindowLabel,
                    "': ", posted.error());
  }
}

}  // namespace kestrano::app
