// What the tests of the event loop share, on both platforms and in the fixture programs: the text
// of a run event, and a run of the application whose body runs on a thread of its own.
#pragma once

#include <functional>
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

}  // namespace kestrano::shell::testing
