// What the tests of the event loop share, on both platforms and in the fixture programs: the text
// of a run event, a run of the application whose body runs on a thread of its own, and the check
// that jobs asked for from other threads and from tasks run on the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"

namespace kestrano::shell::testing {

// "ready", "window-destroyed <label>", "exit-requested <code or none>", "exit".
inline std::string describe(const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::Ready:
      return "ready";
    case RunEvent::Kind::WindowDestroyed:
      return "window-destroyed " + event.window_label;
    case RunEvent::Kind::ExitRequested:
      return "exit-requested " + (event.code ? std::to_string(*event.code) : std::string("none"));
    case RunEvent::Kind::Exit:
      return "exit";
  }
  return "?";
}

struct Outcome {
  std::vector<std::string> events;
  int code = -1;
};

// Runs the application on this thread; `body` runs on a thread of its own once the loop runs and
// asks for the exit when it is done; `also` sees every run event on the main thread. Gives the run
// events in order and the exit code.
inline Outcome run_app(App& app, std::function<void(AppHandle)> body,
                       std::function<void(const RunEvent&)> also = nullptr) {
  Outcome outcome;
  std::thread driver;
  outcome.code = app.run_until_exit([&](const AppHandle& handle, const RunEvent& event) {
    outcome.events.push_back(describe(event));
    if (also)
      also(event);
    if (event.kind == RunEvent::Kind::Ready)
      driver = std::thread([handle, body] { body(handle); });
  });
  if (driver.joinable())
    driver.join();
  return outcome;
}

// Whether a job waited for from this thread, and one awaited by a task of the runtime (which
// must not block the task's thread), both run on the thread `main` and give their results.
inline bool main_thread_jobs_run_on(const AppHandle& handle, std::thread::id main) {
  const auto waited =
      handle.run_on_main_thread_and_wait([main] { return std::this_thread::get_id() == main; });
  if (!waited || !*waited)
    return false;
  std::promise<bool> from_task;
  auto awaited = from_task.get_future();
  handle.spawn([](AppHandle h, std::thread::id main,
                  std::promise<bool> done) -> boost::asio::awaitable<void> {
    auto result = co_await h.main_thread_job([main] { return std::this_thread::get_id() == main; });
    done.set_value(result && *result);
  }(handle, main, std::move(from_task)));
  return awaited.wait_for(std::chrono::seconds(60)) == std::future_status::ready && awaited.get();
}

}  // namespace kestrano::shell::testing
