// The shell's Windows side against the real Win32 API (under Wine in CI): the event loop with its
// jobs, exit requests, run events and exit codes; the tray icon as the notification area holds it;
// page windows that cannot be made; and the plugins' Windows parts: the known folder, the command
// line, the program's path, the schemes in the registry, and the opener. Programs that the tests
// start (the fixture, the handlers that the shell opens, the file manager) end before each test
// does.
#include <gtest/gtest.h>

// clang-format off
#include "win32/api.h"
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/utf.h"
#include "moved_known_folder.h"
#include "run_harness.h"
#include "shell/app.h"
#include "shell/native_windows.h"
#include "shell/plugins.h"
#include "shell_harness.h"
#include "windows_page_window.h"

namespace kestrano::shell {
namespace {

using namespace std::chrono_literals;

using kestrano::testing::eventually;
using kestrano::testing::file_manager_windows;
using kestrano::testing::top_level_windows;
using kestrano::testing::TopLevel;

using testing::Outcome;
using testing::run_app;

// --- processes --------------------------------------------------------------------------------

struct Finished {
  DWORD code = 0;
  std::string output;  // standard output
};

std::wstring quoted(const std::wstring& argument) {
  return L"\"" + argument + L"\"";
}

// Starts `program` with the command line, reads its standard output to the end and waits for it,
// for up to a minute: one that has not ended then is ended (and fails the test).
Finished run_process(const std::filesystem::path& program, std::wstring command_line) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &process);
  CloseHandle(write_end);
  Finished finished;
  if (!started) {
    ADD_FAILURE() << "cannot start " << base::path_to_utf8(program) << ": " << GetLastError();
    CloseHandle(read_end);
    return finished;
  }
  // Read beside the wait: a process that does not end does not close its output either.
  std::thread reader([&] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
      finished.output.append(buffer, got);
  });
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the process did not end";
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 60000);
  }
  reader.join();
  CloseHandle(read_end);
  GetExitCodeProcess(process.hProcess, &finished.code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return finished;
}

std::filesystem::path fixture() {
  return std::filesystem::absolute(KESTRANO_SHELL_WINDOWS_FIXTURE);
}

Finished run_fixture(const std::wstring& arguments) {
  return run_process(fixture(), quoted(fixture().native()) + L" " + arguments);
}

// A folder of its own under the temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& name) {
    path_ = std::filesystem::temp_directory_path() /
            (name + L"-" + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// --- the event loop ---------------------------------------------------------------------------

TEST(WindowsEventLoop, JobsFromOtherThreadsRunOnTheMainThreadInOrder) {
  Builder builder;
  std::vector<std::string> order;  // written on the main thread only
  builder.setup([&](App&) -> base::Result<void, std::string> {
    order.push_back("setup");
    return {};
  });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  const AppHandle handle = app->handle();
  const auto main = std::this_thread::get_id();
  // Queued before the loop runs, from this thread and from another: both wait for the loop.
  ASSERT_TRUE(handle.run_on_main_thread([&] { order.push_back("queued here before the loop"); }));
  std::thread([&] {
    ASSERT_TRUE(
        handle.run_on_main_thread([&] { order.push_back("queued there before the loop"); }));
  }).join();

  constexpr int kThreads = 4;
  constexpr int kJobs = 250;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_main{0};
  const Outcome outcome = run_app(*app, [&](AppHandle h) {
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
      senders.emplace_back([&, t] {
        for (int i = 0; i < kJobs; ++i)
          ASSERT_TRUE(h.run_on_main_thread([&, t, i] {
            if (std::this_thread::get_id() != main)
              ++off_main;
            seen[t].push_back(i);
          }));
      });
    for (std::thread& sender : senders)
      sender.join();
    EXPECT_TRUE(testing::main_thread_jobs_run_on(h, main));
    h.exit(7);
  });
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "queued here before the loop",
                                             "queued there before the loop"}));
  EXPECT_EQ(off_main.load(), 0);
  std::vector<int> expected(kJobs);
  for (int i = 0; i < kJobs; ++i)
    expected[i] = i;
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(seen[t], expected) << "jobs of thread " << t;
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"ready", "exit-requested 7", "exit"}));
  EXPECT_EQ(outcome.code, 7);
  // Once the loop has ended, jobs are refused.
  EXPECT_EQ(handle.run_on_main_thread([] {}).error(), "the event loop has ended");
  EXPECT_EQ(handle.run_on_main_thread_and_wait([] { return 1; }).error(),
            "the event loop has ended");
}

TEST(WindowsEventLoop, APreventedExitKeepsTheLoopRunning) {
  auto app = Builder().build(test_context());
  ASSERT_TRUE(app);
  bool prevented_once = false;
  std::promise<void> first_refused;
  const Outcome outcome = run_app(
      *app,
      [&](AppHandle h) {
        h.exit(3);
        first_refused.get_future().wait();
        // The loop still serves jobs.
        EXPECT_EQ(*h.run_on_main_thread_and_wait([] { return 11; }), 11);
        h.exit(4);
      },
      [&](const RunEvent& event) {
        if (event.kind == RunEvent::Kind::ExitRequested && !prevented_once) {
          prevented_once = true;
          event.prevent_exit();
          first_refused.set_value();
        }
      });
  EXPECT_EQ(outcome.events,
            (std::vector<std::string>{"ready", "exit-requested 3", "exit-requested 4", "exit"}));
  EXPECT_EQ(outcome.code, 4);
}

// A main thread whose message queue is full takes no drain message: a job that needs one fails at
// once with the reason (for a caller that waits for it, from a thread or from a task of the
// runtime) instead of waiting until some later job gets a drain through; once posts go through
// again, jobs run as before. Wine bounds no message queue, so the full queue is the posting
// call's failure, injected (fail_drain_posts_for_testing).
TEST(WindowsEventLoop, AJobThatCannotWakeTheLoopFailsAtOnce) {
  auto app = Builder().build(test_context());
  ASSERT_TRUE(app);
  const auto main = std::this_thread::get_id();
  const Outcome outcome = run_app(*app, [main](AppHandle h) {
    // Nothing waits for a drain now.
    EXPECT_TRUE(h.run_on_main_thread_and_wait([] {}));
    detail::fail_drain_posts_for_testing(true);
    auto waited = std::async(std::launch::async, [h] {
      return h.run_on_main_thread_and_wait([] { return 1; });
    });
    std::promise<base::Result<int, std::string>> from_task;
    auto awaited = from_task.get_future();
    h.spawn([](AppHandle h, std::promise<base::Result<int, std::string>> done)
                -> boost::asio::awaitable<void> {
      done.set_value(co_await h.main_thread_job([] { return 2; }));
    }(h, std::move(from_task)));
    const bool answered = waited.wait_for(60s) == std::future_status::ready &&
                          awaited.wait_for(60s) == std::future_status::ready;
    detail::fail_drain_posts_for_testing(false);
    if (!answered) {
      ADD_FAILURE() << "a job waited for a drain that no message brought";
      // A later job's drain lets the waiting ones end.
      EXPECT_TRUE(eventually([&] {
        (void)h.run_on_main_thread([] {});
        return waited.wait_for(0s) == std::future_status::ready &&
               awaited.wait_for(0s) == std::future_status::ready;
      }));
    }
    const auto first = waited.get();
    const auto second = awaited.get();
    const std::string full = "cannot post to the event loop's window: Win32 error code: 1816";
    EXPECT_EQ(first ? std::string("done") : first.error(), full);
    EXPECT_EQ(second ? std::string("done") : second.error(), full);
    EXPECT_TRUE(testing::main_thread_jobs_run_on(h, main));
    h.exit(0);
  });
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"ready", "exit-requested 0", "exit"}));
}

TEST(WindowsEventLoop, RunEndsTheProcessWithTheExitCode) {
  // App::run, the way the program's entry runs the shell.
  const Finished run = run_fixture(L"run 9");
  EXPECT_EQ(run.code, 9u);
  EXPECT_EQ(run.output, "setup\nready\nexit-requested 9\nexit\n");
  // An exit asked for after the loop has ended ends the process at once, with its code.
  const Finished late = run_fixture(L"exit-after-end 5");
  EXPECT_EQ(late.code, 5u);
  EXPECT_NE(late.output.find("setup\nready\nexit-requested 0\nexit\nended with 0\n"),
            std::string::npos)
      << late.output;
  EXPECT_NE(late.output.find("[kestrano_shell][ERROR] failed to exit: the event loop has ended\n"),
            std::string::npos)
      << late.output;
}

// --- page windows -----------------------------------------------------------------------------

// The failure page's commands as a test answers them, each invocation recorded with the window
// label and origin it came with: the state and the log file's path, and the opener's reveal.
struct PageCommands {
  struct Call {
    std::string command;
    std::string window_label;
    bool local_origin;
    std::string origin_url;
    Json args;
    bool granted;  // admitted under a grant of the access table
  };
  std::mutex mutex;
  std::vector<Call> calls;
  Json state;
  std::string log_file;

  void record(const Invocation& invocation) {
    std::lock_guard lock(mutex);
    calls.push_back({invocation.command(), invocation.window_label(), invocation.origin().local,
                     invocation.origin().url, invocation.args(), !invocation.grants().empty()});
  }
  std::vector<Call> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void add_to(Builder& builder) {
    builder.command("get_client_state", [this](const Invocation& invocation) -> CommandResult {
      record(invocation);
      return state;
    });
    builder.command("get_log_file", [this](const Invocation& invocation) -> CommandResult {
      record(invocation);
      return Json(log_file);
    });
    builder.command("plugin:opener|reveal_item_in_dir",
                    [this](const Invocation& invocation) -> CommandResult {
                      record(invocation);
                      return Json();
                    });
  }
};

base::Result<PageWindow, std::string> build_failure_window(const AppHandle& h) {
  return h.window_builder("startup-failed", WindowPage::app("failure.html"))
      .title("ZVK Kestrano 26.1.0")
      .inner_size(400, 300)
      .min_inner_size(300, 300)
      .build();
}

// Builds the failure window and, once it shows a state and the log-file section, runs `body` with
// it; then closes it as the user does (the last window: the shell exits).
void with_shown_failure_window(const AppHandle& h, const std::function<void(HWND)>& body) {
  auto built = build_failure_window(h);
  if (!built) {
    ADD_FAILURE() << built.error();
    h.exit(1);
    return;
  }
  std::vector<HWND> windows;
  if (eventually([&] {
        windows = kestrano::testing::page_windows(GetCurrentProcessId());
        return windows.size() == 1 && kestrano::testing::texts_of(windows[0]).size() == 5;
      }))
    body(windows[0]);
  else
    ADD_FAILURE() << "the window shows no state and log-file section";
  EXPECT_TRUE(built->close());
}

TEST(WindowsPageWindow, ShowsTheFailurePageNativelyWithWhatItsCommandsAnswer) {
  PageCommands commands;
  commands.state = Json{{"state", "JoiningSession"},
                        {"data", {{"session", "room-7"}, {"participant_id", "desktop-client-1"}}}};
  commands.log_file = "C:\\users\\Jürgen\\AppData\\Local\\com.zvk-software.kestrano\\logs\\"
                      "kestrano-client.log";
  Builder builder;
  commands.add_to(builder);
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  std::vector<std::wstring> texts;
  std::vector<std::wstring> classes;
  std::vector<std::string> look;
  SIZE size{};
  SIZE least{};
  bool button_focused = false;
  bool scrolls = true;
  LONG button_width = 0;
  const Outcome outcome = run_app(*app, [&](AppHandle h) {
    // Only the failure page has a window without WebView2.
    EXPECT_EQ(h.window_builder("dev", WindowPage::app("dev.html")).build().error(),
              "page windows need WebView2, which this build of the program does not include");
    EXPECT_EQ(h.window_builder("web", WindowPage::external("https://example.org/")).build().error(),
              "page windows need WebView2, which this build of the program does not include");
    // A failed step ends the run: with the window closed, or by an exit when there is none.
    auto built = build_failure_window(h);
    if (!built) {
      ADD_FAILURE() << built.error();
      h.exit(1);
      return;
    }
    EXPECT_EQ(build_failure_window(h).error(),
              "a window with label `startup-failed` already exists");
    EXPECT_EQ(h.window_labels(), std::vector<std::string>{"startup-failed"});
    EXPECT_EQ(*built->url(), "kestrano://localhost/failure.html");
    std::vector<HWND> windows;
    if (!eventually([&] {
          windows = kestrano::testing::page_windows(GetCurrentProcessId());
          return windows.size() == 1 && kestrano::testing::texts_of(windows[0]).size() == 5 &&
                 kestrano::testing::texts_of(windows[0])[0] != L"Failed to start";
        })) {
      ADD_FAILURE() << "the window shows no state and log-file section";
      EXPECT_TRUE(built->close());
      return;
    }
    const HWND window = windows[0];
    EXPECT_EQ(kestrano::testing::text_of(window), L"ZVK Kestrano 26.1.0");
    size = kestrano::testing::client_size(window);
    scrolls = (GetWindowLongPtrW(window, GWL_STYLE) & WS_VSCROLL) != 0;
    MINMAXINFO limits{};
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT frame{0, 0, 300, 300};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    least = {limits.ptMinTrackSize.x - (frame.right - frame.left - 300),
             limits.ptMinTrackSize.y - (frame.bottom - frame.top - 300)};
    for (const auto& control : kestrano::testing::controls_of(window)) {
      texts.push_back(control.text);
      classes.push_back(control.class_name);
      if (control.class_name == L"Button") {
        button_focused = kestrano::testing::focus_of(window) == control.hwnd;
        button_width = control.rect.right - control.rect.left;
        // The user presses it: the opener's reveal gets the path.
        SendMessageW(control.hwnd, BM_CLICK, 0, 0);
      }
    }
    look = kestrano::testing::look_problems(window);
    EXPECT_TRUE(eventually([&] { return commands.taken().size() == 3; }));
    // The window is closed as the user closes it: the last window, so the shell exits.
    EXPECT_TRUE(built->close());
  });
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Joining session room-7",
                                              L"participant id: desktop-client-1", L"Log file",
                                              base::utf8_to_wide(commands.log_file),
                                              L"Reveal log file"}));
  EXPECT_EQ(classes, (std::vector<std::wstring>{L"Static", L"Static", L"Static", L"Static",
                                                L"Button"}));
  EXPECT_EQ(size.cx, 400);
  EXPECT_EQ(size.cy, 300);
  EXPECT_EQ(least.cx, 300);
  EXPECT_EQ(least.cy, 300);
  EXPECT_TRUE(button_focused);
  EXPECT_FALSE(scrolls);  // what fits has no scroll bar
  EXPECT_EQ(button_width, 400 - 2 * 16);  // as wide as the section inside the body's margin
  EXPECT_EQ(look, std::vector<std::string>{});
  // Each command came as the page's bridge sends it: from this window, for the page of the
  // program's own origin; the reveal was admitted under the access table's grant.
  const auto calls = commands.taken();
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> names;
  for (const auto& call : calls) {
    names.push_back(call.command);
    EXPECT_EQ(call.window_label, "startup-failed");
    EXPECT_TRUE(call.local_origin);
    EXPECT_EQ(call.origin_url, "kestrano://localhost/failure.html");
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"get_client_state", "get_log_file",
                                             "plugin:opener|reveal_item_in_dir"}));
  for (const auto& call : calls)
    if (call.command == "plugin:opener|reveal_item_in_dir") {
      EXPECT_EQ(call.args, (Json{{"paths", Json::array({commands.log_file})}}));
      EXPECT_TRUE(call.granted);
    }
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"ready", "window-destroyed startup-failed",
                                                      "exit-requested none", "exit"}));
  EXPECT_EQ(outcome.code, 0);
}

TEST(WindowsPageWindow, ContentHigherThanTheWindowScrollsIntoView) {
  // Two retry lines and a path of five lines do not fit into 300 pixels.
  PageCommands commands;
  commands.state =
      Json{{"state", "ExpiredStartLink"}, {"data", {{"url", "u"}, {"request_id", ""}}}};
  commands.log_file =
      "D:\\Profile\\Maximiliane Mustermann-Schneider\\Lokale Anwendungsdaten des Benutzers"
      "\\Weitere Ordner\\AppData\\Local\\com.zvk-software.kestrano\\logs\\"
      "kestrano-client.log";
  Builder builder;
  commands.add_to(builder);
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  struct Seen {
    bool scroll_bar = false;
    RECT button{};
  };
  Seen before, scrolled, enlarged;
  SIZE client{};
  const Outcome outcome = run_app(*app, [&](AppHandle h) {
    with_shown_failure_window(h, [&](HWND window) {
      const auto look = [&] {
        return Seen{(GetWindowLongPtrW(window, GWL_STYLE) & WS_VSCROLL) != 0,
                    kestrano::testing::controls_of(window).back().rect};
      };
      client = kestrano::testing::client_size(window);
      before = look();
      SendMessageW(window, WM_VSCROLL, SB_BOTTOM, 0);
      scrolled = look();
      // A window made high enough shows it all without a scroll bar.
      RECT frame{};
      GetWindowRect(window, &frame);
      SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, 2 * (frame.bottom - frame.top),
                   SWP_NOMOVE | SWP_NOZORDER);
      enlarged = look();
    });
  });
  EXPECT_TRUE(before.scroll_bar);
  EXPECT_GT(before.button.bottom, client.cy);
  EXPECT_TRUE(scrolled.scroll_bar);
  EXPECT_GE(scrolled.button.top, 0);
  EXPECT_LE(scrolled.button.bottom, client.cy);
  EXPECT_FALSE(enlarged.scroll_bar);
  EXPECT_GT(enlarged.button.top, before.button.top);  // the spare height lies above the section
  EXPECT_EQ(outcome.code, 0);
}

// A wheel turn away from the user scrolls up and one towards the user down: by the user's number of
// lines (of 24 pixels), or a page when the user's setting is one screen at a time.
TEST(WindowsPageWindow, TheWheelScrollsByTheUsersSetting) {
  PageCommands commands;
  commands.state =
      Json{{"state", "ExpiredStartLink"}, {"data", {{"url", "u"}, {"request_id", ""}}}};
  // A path of many lines: the content is several windows high.
  for (int i = 0; i < 150; ++i)
    commands.log_file += "D:\\Profile\\Folder number " + std::to_string(i);
  Builder builder;
  commands.add_to(builder);
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  UINT saved = 3;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &saved, 0));
  struct Seen {
    int page = 0;
    int last = 0;
    std::vector<int> positions;
  };
  Seen lines, pages;
  const Outcome outcome = run_app(*app, [&](AppHandle h) {
    with_shown_failure_window(h, [&](HWND window) {
      for (auto [setting, seen] :
           {std::pair{3u, &lines}, std::pair{UINT(WHEEL_PAGESCROLL), &pages}}) {
        SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, setting, nullptr, 0);
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        GetScrollInfo(window, SB_VERT, &info);
        seen->page = static_cast<int>(info.nPage);
        seen->last = info.nMax - static_cast<int>(info.nPage) + 1;
        SendMessageW(window, WM_VSCROLL, SB_BOTTOM, 0);
        // Up (away from the user), then down, one notch each; then two notches up at once.
        for (short delta : {WHEEL_DELTA, -WHEEL_DELTA, 2 * WHEEL_DELTA}) {
          SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)),
                       MAKELPARAM(10, 10));
          seen->positions.push_back(GetScrollPos(window, SB_VERT));
        }
      }
    });
  });
  SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, saved, nullptr, 0);
  ASSERT_GT(pages.last, 3 * pages.page);  // room for the turns below
  EXPECT_EQ(lines.positions,
            (std::vector<int>{lines.last - 72, lines.last, lines.last - 144}));
  EXPECT_EQ(pages.positions, (std::vector<int>{pages.last - pages.page, pages.last,
                                               pages.last - 2 * pages.page}));
  EXPECT_EQ(outcome.code, 0);
}

// The exit does not wait for ever on a window that DestroyWindow leaves: the process ends with its
// code.
TEST(WindowsPageWindow, AWindowThatCannotBeDestroyedDoesNotHoldTheExitBack) {
  const Finished run = run_fixture(L"destroy-refused 4");
  EXPECT_EQ(run.code, 4u);
  EXPECT_EQ(run.output, "setup\nready\nwindow built\nhooked\nexit-requested 4\nexit\n");
}

TEST(WindowsPageWindow, ShowsThePagesOwnTextsUntilTheStateComesAndNoSectionWithoutALogFile) {
  // A state that never comes and a log file that cannot be had: the page's initial texts stay and
  // no log-file section is added.
  Builder builder;
  // Holds the state's answer back until it is opened (once).
  struct Gate {
    std::promise<void> promise;
    std::shared_future<void> opened = promise.get_future().share();
    std::once_flag once;
    void open() {
      std::call_once(once, [this] { promise.set_value(); });
    }
  };
  auto gate = std::make_shared<Gate>();
  builder.async_command("get_client_state",
                        [gate](Invocation) -> boost::asio::awaitable<CommandResult> {
                          gate->opened.wait();
                          co_return base::unexpected(std::string("gone"));
                        });
  builder.command("get_log_file", [](const Invocation&) -> CommandResult {
    return base::unexpected(std::string("Could not retrieve log dir"));
  });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  std::vector<std::wstring> before;
  std::vector<std::wstring> after;
  const Outcome outcome = run_app(*app, [&](AppHandle h) {
    // However the case ends, the command answers and the run ends.
    const std::shared_ptr<void> end(nullptr, [&](void*) {
      gate->open();
      h.exit(0);
    });
    auto built = build_failure_window(h);
    ASSERT_TRUE(built) << built.error();
    std::vector<HWND> windows;
    ASSERT_TRUE(eventually([&] {
      return (windows = kestrano::testing::page_windows(GetCurrentProcessId())).size() == 1;
    }));
    before = kestrano::testing::texts_of(windows[0]);
    // A rejected state shows the page's fatal error.
    gate->open();
    EXPECT_TRUE(eventually([&] {
      return (after = kestrano::testing::texts_of(windows[0]))[0] != L"Failed to start";
    }));
  });
  EXPECT_EQ(before, (std::vector<std::wstring>{L"Failed to start", L"Initialization error"}));
  EXPECT_EQ(after, (std::vector<std::wstring>{
                       L"Screen sharing could not start",
                       L"Please contact your support team and provide them with the log file."}));
  EXPECT_EQ(outcome.code, 0);
}

// --- the tray icon ----------------------------------------------------------------------------

// The tooltips of the notification area's icons, read from the tooltip controls of the process
// that shows them (Wine's desktop: one tool per icon, its text in the tool). The texts are copied
// into memory of that process, since the control writes them there.
std::vector<std::wstring> notification_area_tooltips() {
  std::vector<std::wstring> texts;
  for (const auto& [control, process_id] : top_level_windows(TOOLTIPS_CLASSW)) {
    if (process_id == GetCurrentProcessId())
      continue;
    HANDLE process =
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process_id);
    if (process == nullptr)
      continue;
    constexpr std::size_t kText = 1024;  // units
    auto* remote = static_cast<char*>(VirtualAllocEx(
        process, nullptr, sizeof(TTTOOLINFOW) + kText * 2, MEM_COMMIT, PAGE_READWRITE));
    const auto count = static_cast<int>(SendMessageW(control, TTM_GETTOOLCOUNT, 0, 0));
    for (int i = 0; i < count && remote != nullptr; ++i) {
      std::vector<wchar_t> text(kText, L'\0');
      TTTOOLINFOW info{};
      info.cbSize = sizeof info;
      info.lpszText = reinterpret_cast<LPWSTR>(remote + sizeof info);
      WriteProcessMemory(process, remote + sizeof info, text.data(), kText * 2, nullptr);
      WriteProcessMemory(process, remote, &info, sizeof info, nullptr);
      if (SendMessageW(control, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(remote)) &&
          ReadProcessMemory(process, remote + sizeof info, text.data(), (kText - 1) * 2, nullptr))
        texts.emplace_back(text.data());
    }
    if (remote != nullptr)
      VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// This process's tray icon windows.
std::vector<HWND> own_tray_windows() {
  std::vector<HWND> own;
  for (const auto& [hwnd, process] : top_level_windows(L"KestranoShellTray"))
    if (process == GetCurrentProcessId())
      own.push_back(hwnd);
  return own;
}

TEST(WindowsTrayIcon, ShowsItsTooltipUntilTheLoopEnds) {
  // 130 characters with umlauts and, where the 128 units of the tooltip end, a character outside
  // the basic plane (two units): the tooltip keeps what fits and never half a character.
  std::string long_tooltip = "Kestrano v26.1.0 – Sitzung für Jürgen ";
  while (base::utf8_to_wide(long_tooltip).size() < 126)
    long_tooltip += "ä";
  long_tooltip += "\xF0\x9F\x98\x80 and more";  // U+1F600 at units 126 and 127
  auto app = Builder().build(test_context());
  ASSERT_TRUE(app);
  const AppHandle handle = app->handle();
  const std::vector<std::wstring> before = notification_area_tooltips();
  std::vector<std::wstring> shown;
  std::vector<std::wstring> after_restart;
  const Outcome outcome = run_app(*app, [&](AppHandle h) {
    EXPECT_EQ(h.create_tray_icon({"no image", {}, "x"}).error(), "the tray icon has no image");
    ASSERT_TRUE(h.create_tray_icon(
        {"main", h.default_window_icon(), "Kestrano v" + h.package_version().to_string()}));
    ASSERT_TRUE(h.create_tray_icon({"second", h.default_window_icon(), long_tooltip}));
    EXPECT_TRUE(eventually(
        [&] { return (shown = notification_area_tooltips()).size() == before.size() + 2; }));
    // The notification area is made again (Explorer restarted): it has lost the icons and asks
    // the top-level windows to add theirs again.
    const std::vector<HWND> windows = own_tray_windows();
    ASSERT_EQ(windows.size(), 2u);
    for (HWND window : windows) {
      NOTIFYICONDATAW data{};
      data.cbSize = sizeof data;
      data.hWnd = window;
      data.uID = 1;
      EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    }
    EXPECT_TRUE(eventually([&] { return notification_area_tooltips() == before; }));
    for (HWND window : windows)
      SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(eventually([&] {
      return (after_restart = notification_area_tooltips()).size() == before.size() + 2;
    }));
    h.exit(0);
  });
  EXPECT_EQ(outcome.code, 0);
  std::wstring cut = base::utf8_to_wide(long_tooltip).substr(0, 126);
  std::vector<std::wstring> expected = before;
  expected.push_back(L"Kestrano v26.1.0");
  expected.push_back(cut);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(after_restart, expected);
  // The icons went with the loop, and so did their windows.
  EXPECT_TRUE(eventually([&] { return notification_area_tooltips() == before; }));
  EXPECT_TRUE(own_tray_windows().empty());
}

// --- the plugins ------------------------------------------------------------------------------

// The user's local application-data folder moved to a folder with characters outside any ANSI code
// page; put back at the end.
class MovedLocalAppData : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(moved_.ok()); }
  void TearDown() override { base::shutdown_logging(); }
  TempFolder folder_{L"shell-local-app-data"};
  kestrano::testing::MovedLocalAppData moved_{folder_.path() / L"Jürgen € 😀" / L"AppData" /
                                              L"Local"};
  const std::filesystem::path& local_ = moved_.path();
};

TEST_F(MovedLocalAppData, TheLogFileGoesIntoTheKnownFolder) {
  auto app = app_with_log_file();
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(*app->handle().app_data_dir(), local_ / L"com.zvk-software.kestrano");
  EXPECT_EQ(*app->handle().app_log_dir(), local_ / L"com.zvk-software.kestrano" / L"logs");
  EXPECT_TRUE(call(app->handle(), "plugin:log|log", {{"level", 5}, {"message", "failed"}}));
  base::flush_log();
  std::ifstream file(local_ / L"com.zvk-software.kestrano" / L"logs" / L"kestrano-client.log");
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  EXPECT_NE(text.find("[webview][ERROR] failed\n"), std::string::npos) << text;
}

TEST(WindowsCommandLine, IsSplitAndDecodedFromUtf16) {
  // Quotes, spaces, backslashes before quotes and at the end, an empty argument, a link and text
  // outside the basic plane, as CommandLineToArgvW splits them.
  const Finished run = run_fixture(
      L"args zvk-kestrano://host.example/?session=012345678&otp=abc \"two words\" "
      L"\"quote \\\"inside\\\"\" C:\\path\\ \"trailing\\\\\" \"\" Jürgen€😀");
  ASSERT_EQ(run.code, 0u) << run.output;
  EXPECT_EQ(
      nlohmann::json::parse(run.output),
      nlohmann::json::array({"zvk-kestrano://host.example/?session=012345678&otp=abc", "two words",
                             "quote \"inside\"", "C:\\path\\", "trailing\\", "", "Jürgen€😀"}));
}

TEST(WindowsExecutablePath, IsReadWhateverItsLength) {
  // A copy of the fixture under a folder of non-ASCII names, its path just short of MAX_PATH:
  // Wine starts no program from a longer path (CreateProcessW fails with error 3), so the path is
  // also read into a buffer that starts at 8 units and has to grow to take it.
  TempFolder folder(L"shell-exe-path");
  std::filesystem::path deep = folder.path();
  while (deep.native().size() < 200)
    deep /= L"Ordner-äöü-€";
  std::wstring name = L"k";
  while ((deep / (name + L".exe")).native().size() < MAX_PATH - 2)
    name += L"x";
  std::filesystem::create_directories(deep);
  const std::filesystem::path copy = deep / (name + L".exe");
  ASSERT_TRUE(std::filesystem::copy_file(fixture(), copy));
  const Finished run = run_process(copy, quoted(copy.native()) + L" exe-path");
  ASSERT_EQ(run.code, 0u) << run.output;
  const auto paths = nlohmann::json::parse(run.output);
  EXPECT_EQ(paths["path"], base::path_to_utf8(copy));
  EXPECT_EQ(paths["grown"], base::path_to_utf8(copy));
}

// Reads a text value of HKEY_CURRENT_USER\<key>; nothing when it is not there.
std::optional<std::wstring> user_value(const std::wstring& key, const wchar_t* name) {
  wchar_t data[2048] = {};
  DWORD size = sizeof data - sizeof(wchar_t);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, &type, data, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

TEST(WindowsDeepLink, RegistersTheSchemesInTheUsersClasses) {
  DeepLinkPlugin* deep_link = nullptr;
  auto app = app_with(std::make_unique<DeepLinkPlugin>(std::vector<std::string>{}), deep_link);
  ASSERT_TRUE(app);
  for (const wchar_t* scheme : {L"zvk-kestrano", L"davodiveze"})
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Classes\\") + scheme).c_str());
  const std::filesystem::path program = L"C:\\Program Files\\Kestrano Jürgen\\kestrano-client.exe";
  ASSERT_TRUE(deep_link->register_schemes(app->handle(), program));
  for (const wchar_t* scheme : {L"zvk-kestrano", L"davodiveze"}) {
    const std::wstring key = std::wstring(L"Software\\Classes\\") + scheme;
    EXPECT_EQ(user_value(key, nullptr), L"URL:ZVK Kestrano Desktop Client");
    EXPECT_EQ(user_value(key, L"URL Protocol"), L"");
    EXPECT_EQ(user_value(key + L"\\DefaultIcon", nullptr),
              L"C:\\Program Files\\Kestrano Jürgen\\kestrano-client.exe,0");
    EXPECT_EQ(user_value(key + L"\\shell\\open\\command", nullptr),
              L"\"C:\\Program Files\\Kestrano Jürgen\\kestrano-client.exe\" \"%1\"");
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  }
}

// The system's default handler of https while it lives: the fixture, which records each URL it is
// given in a file. Wine's shell reads the handlers of HKEY_CLASSES_ROOT only (not the user's
// classes), so the handler goes there; the old one is put back at the end.
class HttpsHandler : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kKey = L"https\\shell\\open\\command";
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kKey, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    old_.resize(2048);
    DWORD size = static_cast<DWORD>(old_.size() * sizeof(wchar_t));
    had_ = RegQueryValueExW(key_, nullptr, nullptr, &type_, reinterpret_cast<BYTE*>(old_.data()),
                            &size) == ERROR_SUCCESS;
    old_.resize(size / sizeof(wchar_t));
    const std::wstring command =
        quoted(fixture().native()) + L" record " + quoted(record_.native()) + L" \"%1\"";
    ASSERT_EQ(
        RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_ == nullptr)
      return;
    if (had_)
      RegSetValueExW(key_, nullptr, 0, type_, reinterpret_cast<const BYTE*>(old_.data()),
                     static_cast<DWORD>(old_.size() * sizeof(wchar_t)));
    RegCloseKey(key_);
  }
  std::vector<std::string> recorded() const {
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  TempFolder folder_{L"shell-opener"};
  std::filesystem::path record_ = folder_.path() / L"opened.txt";
  HKEY key_ = nullptr;
  std::wstring old_;
  DWORD type_ = REG_SZ;
  bool had_ = false;
};

TEST_F(HttpsHandler, OpenUrlHandsTheUrlToTheDefaultHandlerInOneArgument) {
  Builder builder;
  builder.plugin(std::make_unique<OpenerPlugin>());
  auto app = builder.build(test_context());
  ASSERT_TRUE(app);
  EXPECT_EQ(call(app->handle(), "plugin:opener|open_url", {{"url", "file:///C:/windows/win.ini"}})
                .error(),
            "Not allowed to open url file:///C:/windows/win.ini");
  const auto plain =
      call(app->handle(), "plugin:opener|open_url", {{"url", "https://example.org/help?x=1&y=ä"}});
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_TRUE(eventually([&] { return recorded().size() == 1; }));
  // A quote in the URL would end the handler's argument and begin another: it arrives encoded.
  const auto quote = call(app->handle(), "plugin:opener|open_url",
                          {{"url", "https://example.org/a\" --new-window \"b"}});
  ASSERT_TRUE(quote) << quote.error();
  ASSERT_TRUE(eventually([&] { return recorded().size() == 2; }));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"https://example.org/help?x=1&y=ä",
                                                  "https://example.org/a%22 --new-window %22b"}));
}

TEST(WindowsOpener, RevealShowsTheFolderInTheFileManager) {
  TempFolder folder(L"shell-reveal-Jürgen");
  const std::filesystem::path log = folder.path() / L"kestrano-client.log";
  const std::filesystem::path report = folder.path() / L"report.txt";
  std::ofstream(log) << "line\n";
  std::ofstream(report) << "line\n";
  Builder builder;
  builder.plugin(std::make_unique<OpenerPlugin>());
  auto app = builder.build(test_context());
  ASSERT_TRUE(app);
  EXPECT_EQ(call(app->handle(), "plugin:opener|reveal_item_in_dir", {{"paths", {"relative\\file"}}})
                .error(),
            "not an absolute path: relative\\file");
  EXPECT_EQ(
      call(app->handle(), "plugin:opener|reveal_item_in_dir", {{"paths", nlohmann::json::array()}})
          .error(),
      "no path to reveal");
  // Two files of one folder: one call of the shell, one window.
  const auto shown = call(app->handle(), "plugin:opener|reveal_item_in_dir",
                          {{"paths", {base::path_to_utf8(log), base::path_to_utf8(report)}}});
  ASSERT_TRUE(shown) << shown.error();
  // Wine's file manager shows the folder (it selects nothing); closing its window ends it.
  const std::wstring name = folder.path().filename().native();
  std::vector<TopLevel> windows;
  EXPECT_TRUE(eventually([&] { return !(windows = file_manager_windows(name)).empty(); }));
  EXPECT_TRUE(kestrano::testing::close_and_wait(windows));
}

}  // namespace
}  // namespace kestrano::shell
