// What runs on the platform's event loop, written once for every platform: the main thread's
// jobs, exit requests and run events, the run of the application, and the handle's windows, tray
// icon and log folder. The loop itself is the platform's (app.cpp on GTK, app_windows.cpp on
// Windows).
#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/log_targets.h"
#include "shell/app_core.h"

namespace kestrano::shell {
namespace detail {

// Called on the main thread while the loop runs, the job runs inline at once. Otherwise it is
// queued, and only the first job of an empty queue wakes the loop: later ones ride on the drain
// already asked for.
base::Result<void, std::string> AppCore::post_to_main(std::function<void()> job) {
  std::function<void()> refused;  // released after the lock: its captures may post again
  {
    std::lock_guard lock(jobs_mutex);
    if (loop_state == LoopState::Ended)
      return base::unexpected(std::string("the event loop has ended"));
    const bool here = std::this_thread::get_id() == main_thread && loop_state == LoopState::Running;
    if (!here) {
      jobs.push_back(std::move(job));
      if (!drain_scheduled) {
        drain_scheduled = true;
        if (auto woken = wake_main_loop(); !woken) {
          // No drain is coming, and none was asked for before (the queue held nothing): the job
          // fails now instead of waiting until some later job gets a drain through.
          refused = std::move(jobs.back());
          jobs.pop_back();
          drain_scheduled = false;
          return base::unexpected(woken.error());
        }
      }
      return {};
    }
  }
  // The job runs outside the lock, so it may post again (inline) without deadlocking.
  job();
  return {};
}

// The queue is swapped out and drain_scheduled cleared under the lock; the jobs then run without
// it. A job posting from another thread during this lands in the fresh queue and wakes the loop
// again.
void AppCore::drain_jobs() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard lock(jobs_mutex);
    ready.swap(jobs);
    drain_scheduled = false;
  }
  for (auto& job : ready)
    job();
}

void AppCore::request_exit(std::optional<int> code) {
  // Ignored while an exit is under way or when no loop exists.
  if (exiting || !loop)
    return;
  bool prevented = false;
  RunEvent event{RunEvent::Kind::ExitRequested, code, {}};
  // The handler prevents the exit through this pointer to a local, which is valid only during
  // deliver_run_event.
  event.prevented_ = &prevented;
  deliver_run_event(event);
  if (prevented)
    return;
  exiting = true;
  // An exit without a code, such as after the last window closes, returns 0.
  exit_code = code.value_or(0);
  quit_main_loop();
}

void AppCore::window_destroyed(const std::string& label) {
  // Called on the main thread, which alone touches `windows`. An unknown label, such as a second
  // notice for the same window, is ignored.
  auto it = windows.find(label);
  if (it == windows.end())
    return;
  NativePtr<NativeWindow> window = std::move(it->second);
  // The record is erased before the release and the events, so handlers looking up windows no
  // longer find it.
  windows.erase(it);
  release_window(*window);
  if (exiting)
    return;
  deliver_run_event(RunEvent{RunEvent::Kind::WindowDestroyed, std::nullopt, label});
  // Closing the last window asks to exit, which the run-event handler may still prevent.
  if (windows.empty())
    request_exit(std::nullopt);
}

}  // namespace detail

// --- AppHandle --------------------------------------------------------------------------------

base::Result<void, std::string> AppHandle::run_on_main_thread(std::function<void()> job) const {
  return core_->post_to_main(std::move(job));
}

bool AppHandle::main_loop_ended() const {
  std::lock_guard lock(core_->jobs_mutex);
  return core_->loop_state == detail::LoopState::Ended;
}

// Compares with the building thread, so it is true there even before the loop runs and after it
// ends.
bool AppHandle::on_main_thread() const {
  return std::this_thread::get_id() == core_->main_thread;
}

PageWindowBuilder AppHandle::window_builder(std::string label, WindowPage page) const {
  WindowOptions options;
  options.label = std::move(label);
  options.page = std::move(page);
  return PageWindowBuilder(core_, std::move(options));
}

std::optional<PageWindow> AppHandle::get_window(std::string_view label) const {
  auto core = core_;
  // The map is read on the main thread. When the question cannot be posted, for example after the
  // loop ended, the result is nullopt.
  auto found = run_on_main_thread_and_wait(
      [core, name = std::string(label)] { return core->windows.contains(name); });
  if (found && *found)
    return PageWindow(core_, std::string(label));
  return std::nullopt;
}

std::vector<std::string> AppHandle::window_labels() const {
  auto core = core_;
  auto labels = run_on_main_thread_and_wait([core] {
    std::vector<std::string> out;
    for (const auto& [label, window] : core->windows)
      out.push_back(label);
    return out;
  });
  // A failure to reach the main thread gives an empty list.
  return labels ? *labels : std::vector<std::string>{};
}

base::Result<void, std::string> AppHandle::create_tray_icon(TrayIconOptions options) const {
  auto core = core_;
  // There are two layers of failure: the outer one means the job never ran, the inner one is
  // build_tray's own error.
  auto result = run_on_main_thread_and_wait(
      [core, options = std::move(options)] { return core->build_tray(options); });
  if (!result)
    return base::unexpected(result.error());
  return *result;
}

base::Result<std::filesystem::path, std::string> AppHandle::app_log_dir() const {
  auto data = app_data_dir();
  if (!data)
    return data;
  // For example, a data folder D gives D/logs; a failure to find D is passed through.
  return *data / "logs";
}

void AppHandle::exit(int code) const {
  auto core = core_;
  // On the main thread with the loop running, this runs request_exit inline.
  auto queued = core->post_to_main([core, code] { core->request_exit(code); });
  if (!queued) {
    base::log_error(base::targets::kShell, "failed to exit: ", queued.error());
    base::flush_log();
    std::fflush(stdout);
    // When the request cannot reach the loop, the process ends here with the code. _Exit runs no
    // destructors or atexit handlers, hence the flushes just before it.
    std::_Exit(code);
  }
}

// --- PageWindowBuilder ------------------------------------------------------------------------

PageWindowBuilder& PageWindowBuilder::title(std::string title) {
  options_.title = std::move(title);
  return *this;
}
PageWindowBuilder& PageWindowBuilder::inner_size(double width, double height) {
  options_.width = width;
  options_.height = height;
  return *this;
}
PageWindowBuilder& PageWindowBuilder::min_inner_size(double width, double height) {
  options_.min_size = std::pair{width, height};
  return *this;
}
PageWindowBuilder& PageWindowBuilder::visible(bool visible) {
  options_.visible = visible;
  return *this;
}

base::Result<PageWindow, std::string> PageWindowBuilder::build() const {
  auto core = core_;
  auto built = AppHandle(core).run_on_main_thread_and_wait(
      [core, options = options_] { return core->build_window(options); });
  if (!built)
    return base::unexpected(built.error());
  if (!*built)
    return base::unexpected(built->error());
  return PageWindow(core_, options_.label);
}

// --- App --------------------------------------------------------------------------------------

int App::run_until_exit(RunEventHandler on_event) {
  auto core = core_;
  if (std::this_thread::get_id() != core->main_thread)
    base::fatal("Bug: the application must run on the thread that built it");
  core->open_main_loop();
  core->on_event = std::move(on_event);
  // Reset so that a second run starts with a fresh exit state.
  core->exiting = false;
  core->exit_code = 0;
  {
    std::lock_guard lock(core->jobs_mutex);
    // From here on, posts from the main thread run inline instead of queueing.
    core->loop_state = detail::LoopState::Running;
  }
  // The setup hook runs once the loop runs, before the first run event.
  core->run_main_loop([core] {
    if (core->setup) {
      // The hook is taken out, so it runs at most once even if the loop is run again.
      SetupHook hook = std::exchange(core->setup, nullptr);
      App app(core);
      auto result = hook(app);
      app.core_.reset();  // the running application is not torn down here
      if (!result)
        base::fatal("Failed to setup app: " + result.error());
    }
    core->deliver_run_event(RunEvent{RunEvent::Kind::Ready, std::nullopt, {}});
  });

  // Windows and trays go before the Exit event; exiting is already set, so window_destroyed
  // delivers no events for them.
  core->destroy_windows();
  core->destroy_trays();
  core->deliver_run_event(RunEvent{RunEvent::Kind::Exit, std::nullopt, {}});
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(core->jobs_mutex);
    core->loop_state = detail::LoopState::Ended;
    // Jobs still queued are taken out under the lock and destroyed unrun, outside it, because
    // their captures' destructors may post (which now fails).
    dropped.swap(core->jobs);
  }
  dropped.clear();
  core->close_main_loop();
  core->on_event = nullptr;
  return core->exit_code;
}

void App::run(RunEventHandler on_event, std::function<void()> before_exit) {
  const int code = run_until_exit(std::move(on_event));
  if (before_exit)
    before_exit();
  base::flush_log();
  std::fflush(stdout);
  // The process ends here and run never returns; static destructors do not run.
  std::_Exit(code);
}

}  // namespace kestrano::shell
