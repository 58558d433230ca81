// The program's failure window on the shell's Windows side, against the real Win32 API (under Wine
// in CI), with the program's own page commands and exit path: each request of the session client
// shows the native failure window with the texts of the client state that `get_client_state`
// answers for the session client's status, a second request focuses the same window without
// reading the state again, and closing the window, as the session's end does, ends the program
// with exit code 0.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/commands.h"
#include "app/exit.h"
#include "app/failure_window.h"
#include "async/cancellation.h"
#include "async/channel.h"
#include "base/log.h"
#include "base/utf.h"
#include "shell/native_windows.h"
#include "shell/run_harness.h"
#include "shell/shell_harness.h"
#include "shell/windows_page_window.h"
#include "win32/api.h"

namespace kestrano::app {
namespace {

using namespace std::chrono_literals;
using kestrano::testing::eventually;
namespace s = client::status;

const std::wstring kGenericTitle = L"Screen sharing could not start";
const std::wstring kGenericLine =
    L"Please contact your support team and provide them with the log file.";

// The program's shell, commands and shared state with the status and its run-event callback, for
// one run.
struct Program {
  explicit Program(client::SessionStatus status) {
    shell::Builder builder;
    add_page_commands(builder);
    auto built = builder.build(shell::test_context());
    if (!built) {
      ADD_FAILURE() << built.error();
      return;
    }
    app.emplace(std::move(*built));
    auto [tx, rx] = async::unbounded_channel<client::ParsedUrl>();
    receiver.emplace(std::move(rx));
    state = std::make_shared<client::SharedAppState>(client::AppState{std::move(status), tx});
    app->handle().manage(state);
  }

  // Runs the program; `body` runs beside it.
  shell::testing::Outcome run(std::function<void(shell::AppHandle)> body) {
    if (!app)
      return {};
    const shell::AppHandle handle = app->handle();
    return shell::testing::run_app(
        *app, body, [&](const shell::RunEvent& event) { on_run_event(handle, event, token); });
  }

  std::optional<shell::App> app;
  std::shared_ptr<client::SharedAppState> state;
  std::optional<client::ToClientReceiver> receiver;
  async::CancellationToken token;
};

// The program's one failure window, once its log-file section is there.
HWND shown_window() {
  HWND shown = nullptr;
  eventually([&] {
    const auto windows = kestrano::testing::page_windows(GetCurrentProcessId());
    shown = windows.size() == 1 && kestrano::testing::texts_of(windows[0]).size() == 5 &&
                    kestrano::testing::texts_of(windows[0])[0] != L"Failed to start"
                ? windows[0]
                : nullptr;
    return shown != nullptr;
  });
  return shown;
}

startlink::ApiServerAndOtp link() {
  return {*url::Url::parse("https://host.example/api/"), "012345678", "secret-otp"};
}

TEST(WindowsFailureWindow, ShowsTheTextsOfEachStatusAndClosingItEndsTheProgramWithCodeZero) {
  client::api::ApiErrorResponse expired;
  expired.success = false;
  expired.message = "The link has expired";
  expired.request_id = "rq-1";
  const std::wstring retry =
      L"Please try again from the web application.\nIf it still does not work, please contact "
      L"your support team and provide them with the log file.";
  struct Case {
    const char* name;
    std::function<client::SessionStatus()> status;
    std::wstring title;
    std::wstring lines;
  };
  const Case cases[] = {
      {"started by hand", [] { return s::NoStartLinkGiven{}; }, kGenericTitle,
       L"This application is launched exclusively from the browser when needed."},
      {"an expired link",
       [&] {
         return s::RoomCredentialsFailed{
             {client::api::ApiError::Response{"https://host.example/api/room", expired}}, link()};
       },
       kGenericTitle, retry},
      {"a failed join",
       [] { return s::ConsultantNotFound{"desktop-client-7"}; }, kGenericTitle, kGenericLine},
      {"an ended session", [] { return s::Ended{}; }, L"Session has ended", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(c.status());
    std::vector<std::wstring> texts;
    std::vector<std::string> look;
    // The window as the exit watcher shows it for a message of the session client. (The watcher
    // itself is not run here: when the window is closed, its exit request would come after the
    // event loop's end and end this process, as the program's process ends then.)
    const auto outcome = program.run([&](shell::AppHandle h) {
      show_failure_window(h);
      const HWND window = shown_window();
      if (window == nullptr) {
        ADD_FAILURE() << "no failure window";
        h.exit(1);
        return;
      }
      texts = kestrano::testing::texts_of(window);
      look = kestrano::testing::look_problems(window);
      // The user's close button.
      PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], c.title);
    EXPECT_EQ(texts[1], c.lines);
    EXPECT_EQ(texts[2], L"Log file");
    EXPECT_TRUE(texts[3].ends_with(L"\\com.zvk-software.kestrano\\logs\\kestrano-client.log"))
        << base::utf16_to_utf8(std::wstring_view(texts[3]));
    EXPECT_EQ(texts[4], L"Reveal log file");
    EXPECT_EQ(look, std::vector<std::string>{});
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"ready", "window-destroyed startup-failed",
                                                        "exit-requested none", "exit"}));
    EXPECT_EQ(outcome.code, 0);
    EXPECT_TRUE(program.token.is_cancelled());
  }
}

// A window of another thread of the test, with a message loop of its own, to take the foreground.
class OtherWindow {
 public:
  OtherWindow() {
    thread_ = std::thread([this] {
      hwnd_ = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 500,
                              200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      id_ = GetCurrentThreadId();
      made_ = true;
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
      DestroyWindow(hwnd_);
    });
    eventually([&] { return made_.load(); });
  }
  ~OtherWindow() {
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

 private:
  std::thread thread_;
  std::atomic<bool> made_{false};
  HWND hwnd_ = nullptr;
  DWORD id_ = 0;
};

TEST(WindowsFailureWindow, ASecondFailureFocusesTheSameWindowWithoutReadingTheStateAgain) {
  Program program(s::NoStartLinkGiven{});
  std::vector<std::wstring> first;
  std::vector<std::wstring> second;
  bool other_took_the_foreground = false;
  bool focused_again = false;
  std::size_t windows = 0;
  const auto outcome = program.run([&](shell::AppHandle h) {
    // The program's exit watcher, which shows the window for each message of the session client.
    auto [tx, rx] = async::unbounded_channel<client::FailureWindowMessage>();
    h.spawn(exit_watcher(h, program.token, std::move(rx)));
    // However the case ends, the session then ends too.
    const std::shared_ptr<void> end(nullptr, [&](void*) { program.token.cancel(); });
    ASSERT_TRUE(tx.send({}));
    const HWND window = shown_window();
    ASSERT_NE(window, nullptr);
    first = kestrano::testing::texts_of(window);
    {
      OtherWindow other;
      SetForegroundWindow(other.hwnd());
      other_took_the_foreground = eventually([&] { return GetForegroundWindow() == other.hwnd(); });
      // The session client's status changes, and it asks for the window once more.
      program.state->blocking_lock()->status = s::Ended{};
      ASSERT_TRUE(tx.send({}));
      const HWND button = kestrano::testing::controls_of(window).back().hwnd;
      focused_again = eventually([&] {
        return GetForegroundWindow() == window && kestrano::testing::focus_of(window) == button;
      });
    }
    second = kestrano::testing::texts_of(window);
    windows = kestrano::testing::page_windows(GetCurrentProcessId()).size();
  });
  EXPECT_TRUE(other_took_the_foreground);
  EXPECT_TRUE(focused_again);
  EXPECT_EQ(windows, 1u);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[1], L"This application is launched exclusively from the browser when needed.");
  EXPECT_EQ(second, first);
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"ready", "exit-requested 0", "exit"}));
  EXPECT_EQ(outcome.code, 0);
}

// A request that cannot reach the main thread (its wake-up cannot be posted) shows no window and
// says so, as a window that could not be made is said; the program goes on.
TEST(WindowsFailureWindow, ARequestThatCannotReachTheMainThreadIsLoggedAsNoWindow) {
  Program program(s::NoStartLinkGiven{});
  std::string logged;
  std::size_t windows = 1;
  const auto outcome = program.run([&](shell::AppHandle h) {
    base::ScopedLogCapture logs;
    shell::detail::fail_drain_posts_for_testing(true);
    show_failure_window(h);
    shell::detail::fail_drain_posts_for_testing(false);
    logged = logs.text();
    windows = kestrano::testing::page_windows(GetCurrentProcessId()).size();
    h.exit(0);
  });
  EXPECT_NE(logged.find("[kestrano_lib][ERROR] Could not get or create window 'startup-failed': "
                        "cannot post to the event loop's window"),
            std::string::npos)
      << logged;
  EXPECT_EQ(windows, 0u);
  EXPECT_EQ(outcome.code, 0);
}

}  // namespace
}  // namespace kestrano::app
