// A Windows program for the shell's Windows tests, started by them as a process of its own. Its
// first argument says what it does:
//   args                 writes the process's arguments after "args" (command_line_arguments) as
//                        a JSON array to standard output
//   exe-path             writes {"path": executable_path(), "grown": the same path read into a
//                        buffer that starts at 8 units} as JSON
//   record FILE ARG...   appends each ARG as a line of UTF-8 text to FILE (a handler that the
//                        tests register for a URL scheme)
//   run CODE             runs an application whose ready event asks for the exit with CODE from
//                        another thread, writing its setup step and run events; ends through
//                        App::run
//   exit-after-end CODE  runs an application until it exits with 0, then asks it to exit with
//                        CODE, which ends the process at once
//   destroy-refused CODE runs an application with the failure page's window under a hook that
//                        refuses to destroy it (as software that hooks the desktop may), then asks
//                        for the exit with CODE; ends through App::run
// clang-format off
#include "win32/api.h"
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/utf.h"
#include "run_harness.h"
#include "shell/app.h"
#include "shell/plugins.h"
#include "shell_test_pages.h"

using namespace kestrano;
using namespace kestrano::shell;

namespace {

void print_event(const RunEvent& event) {
  std::printf("%s\n", testing::describe(event).c_str());
  std::fflush(stdout);
}

App build_app() {
  Builder builder;
  builder.setup([](App&) -> base::Result<void, std::string> {
    std::printf("setup\n");
    return {};
  });
  auto app = builder.build(generated_context(testing::shell_test_pages()));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    std::exit(3);
  }
  return std::move(*app);
}

// Asks for the exit from a thread of its own once the loop runs.
RunEventHandler exit_when_ready(int code) {
  return [code](const AppHandle& handle, const RunEvent& event) {
    print_event(event);
    if (event.kind == RunEvent::Kind::Ready)
      std::thread([handle, code] { handle.exit(code); }).detach();
  };
}

// A hook of the main thread (a computer-based-training hook, which may veto a window's
// destruction) that refuses to destroy the page windows.
LRESULT CALLBACK refuse_page_window_destruction(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_DESTROYWND) {
    wchar_t name[64] = {};
    GetClassNameW(reinterpret_cast<HWND>(wparam), name, 64);
    if (std::wstring_view(name) == L"KestranoPageWindow")
      return 1;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Builds the failure page's window from a thread of its own once the loop runs, puts the hook on
// the main thread, and asks for the exit.
RunEventHandler exit_with_undestroyable_window(int code) {
  return [code](const AppHandle& handle, const RunEvent& event) {
    print_event(event);
    if (event.kind != RunEvent::Kind::Ready)
      return;
    std::thread([handle, code] {
      auto built = handle.window_builder("startup-failed", WindowPage::app("failure.html")).build();
      std::printf("%s\n", built ? "window built" : built.error().c_str());
      auto hooked = handle.run_on_main_thread_and_wait([] {
        return SetWindowsHookExW(WH_CBT, refuse_page_window_destruction, nullptr,
                                 GetCurrentThreadId()) != nullptr;
      });
      std::printf("%s\n", hooked && *hooked ? "hooked" : "not hooked");
      std::fflush(stdout);
      handle.exit(code);
    }).detach();
  };
}

}  // namespace

int main() {
  // What the tests read is the bytes written, without the text mode's carriage returns.
  _setmode(_fileno(stdout), _O_BINARY);
  const std::vector<std::string> arguments = command_line_arguments();
  const std::string mode = arguments.empty() ? "" : arguments[0];
  if (mode == "args") {
    std::printf("%s",
                nlohmann::json(std::vector<std::string>(arguments.begin() + 1, arguments.end()))
                    .dump()
                    .c_str());
    return 0;
  }
  if (mode == "exe-path") {
    auto path = executable_path();
    auto grown = module_path(nullptr, 8);
    if (!path || !grown) {
      std::fprintf(stderr, "%s\n", (path ? grown.error() : path.error()).c_str());
      return 4;
    }
    std::printf("%s", nlohmann::json{{"path", base::path_to_utf8(*path)},
                                     {"grown", base::path_to_utf8(*grown)}}
                          .dump()
                          .c_str());
    return 0;
  }
  if (mode == "record" && arguments.size() >= 2) {
    std::ofstream out(base::path_from_utf8(arguments[1]), std::ios::app | std::ios::binary);
    for (std::size_t i = 2; i < arguments.size(); ++i)
      out << arguments[i] << "\n";
    return out ? 0 : 5;
  }
  if (mode == "run" && arguments.size() == 2) {
    App app = build_app();
    app.run(exit_when_ready(std::stoi(arguments[1])));
  }
  if (mode == "destroy-refused" && arguments.size() == 2) {
    App app = build_app();
    app.run(exit_with_undestroyable_window(std::stoi(arguments[1])));
  }
  if (mode == "exit-after-end" && arguments.size() == 2) {
    base::LogConfig config;
    config.to_stdout = true;
    if (auto started = base::init_logging(config); !started)
      return 6;
    App app = build_app();
    const AppHandle handle = app.handle();
    std::printf("ended with %d\n", app.run_until_exit(exit_when_ready(0)));
    std::fflush(stdout);
    handle.exit(std::stoi(arguments[1]));
    return 7;  // not reached: the exit request ends the process
  }
  std::fprintf(stderr, "unknown mode\n");
  return 2;
}
