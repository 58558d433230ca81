// Page windows under a private X server and session bus (see with-display): pages from the asset
// table with the bridge, a page of another origin without it, the sandboxed web process, the run
// events of the window's close, and the tray icon's title as the status area reads it over D-Bus.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "page_checks.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell/plugins.h"
#include "shell_test_pages.h"

namespace kestrano::shell {
namespace {

using namespace std::chrono_literals;

// Every application below is built from this context, which generated_context makes over the shell
// test pages, so each window can load failure.html and dev.html from its asset table.
ApplicationContext test_context() { return generated_context(testing::shell_test_pages()); }

// Runs the application on this thread; `body` runs on a thread of its own once the loop runs and
// asks for the exit when it is done. Gives the run events in order and the exit code.
struct Outcome {
  // Each run event in the text that describe gives it, in the order the handler received them, for
  // example ready, exit-requested 7, exit.
  std::vector<std::string> events;
  // Stays -1 until run_until_exit returns; from then on it holds that call's return value.
  int code = -1;
};

// Turns a run event into the single line that the tests compare. A destroyed window gets its
// label, and an exit request gets its code or "none" when it carries none, so handle.exit(7)
// appears as "exit-requested 7".
std::string describe(const RunEvent& event) {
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
  // Reached only for a kind that the switch does not name, so such an event shows up as "?" in the
  // compared list.
  return "?";
}

// The body's thread is started from the Ready event and joined only after the loop has returned,
// so the body must ask for the exit, or run_until_exit never returns.
Outcome run_app(App& app, std::function<void(AppHandle)> body) {
  Outcome outcome;
  std::thread driver;
  // The handler runs on this thread while the loop runs. It records every event, and on Ready it
  // starts the body with a copy of the handle. Outcome and driver are captured by reference, which
  // holds because both are locals that outlive the run.
  outcome.code = app.run_until_exit([&](const AppHandle& handle, const RunEvent& event) {
    outcome.events.push_back(describe(event));
    if (event.kind == RunEvent::Kind::Ready)
      driver = std::thread([handle, body] { body(handle); });
  });
  // If Ready never arrived, no thread was started, joinable is false, and nothing is joined.
  if (driver.joinable())
    driver.join();
  return outcome;
}

template <class T>
T wait_for(std::future<T>& future) {
  // On a timeout the whole process ends instead of returning, because get on a future that is not
  // ready would block, and the loop would never be asked to exit.
  if (future.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "timed out";
    std::_Exit(1);
  }
  return future.get();
}

TEST(PageWindow, ServesThePagesWithTheBridgeAndItsPolicy) {
  testing::TestPageCommands reports;
  int setup_calls = 0;
  std::vector<std::string> order;
  Builder builder = reports.builder();
  // The setup step builds the startup-failed window before the loop runs. A build error becomes
  // the setup's own error, which the death test below shows ending the process.
  builder.setup([&](App& app) -> base::Result<void, std::string> {
    ++setup_calls;
    order.push_back("setup");
    auto window = app.handle()
                      .window_builder("startup-failed", WindowPage::app("failure.html"))
                      .title("ZVK Kestrano 26.1.0")
                      .inner_size(400, 300)
                      .min_inner_size(300, 300)
                      .build();
    if (!window)
      return base::unexpected(window.error());
    return {};
  });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  // Both futures are taken before the run starts, so the body can wait on each page's report.
  auto failure = reports.report("failure");
  auto dev = reports.report("dev");
  const Outcome outcome = run_app(*app, [&](AppHandle handle) {
    const Json results = wait_for(failure);
    testing::expect_bridge_results(results);

    // A second window of that label is refused; the first stays and takes the focus.
    auto again = handle.window_builder("startup-failed", WindowPage::app("failure.html")).build();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "a window with label `startup-failed` already exists");
    auto found = handle.get_window("startup-failed");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->set_focus());
    EXPECT_EQ(*found->url(), "kestrano://localhost/failure.html");
    // A label that names no window gives an empty result, not an error.
    EXPECT_FALSE(handle.get_window("nothing"));

    // The second page: its policy refuses an inline script that no hash names.
    auto second = handle.window_builder("second", WindowPage::app("/dev.html")).build();
    ASSERT_TRUE(second) << second.error();
    const Json dev_results = wait_for(dev);
    EXPECT_EQ(dev_results["inlineScriptRan"], false);
    testing::expect_bridge_results(dev_results);

    // Navigation away from the program's pages is refused.
    EXPECT_TRUE(second->evaluate_script("location.href = 'https://example.invalid/'; return 1"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(*second->url(), "kestrano://localhost/dev.html");
    // A page that is not in the table is not served.
    EXPECT_EQ(*second->evaluate_script("return fetch('/nothing.html').then(() => 'served', () => 'refused')"),
              "\"refused\"");
    // The policy header on the served page is the one content_security_policy makes from the asset
    // table's hashes for /dev.html, compared as JSON text.
    EXPECT_EQ(*second->evaluate_script("return fetch('/dev.html').then((r) => r.headers.get('content-security-policy'))"),
              Json(content_security_policy(handle.context().assets.script_hashes("/dev.html"))).dump());
    // Because the exit is asked for from the body's thread, the run ends with exit-requested 7 and
    // exit, and run_until_exit returns 7.
    handle.exit(7);
  });
  // The setup step ran once, although the body built more windows afterwards.
  EXPECT_EQ(setup_calls, 1);
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"ready", "exit-requested 7", "exit"}));
  EXPECT_EQ(outcome.code, 7);
}

// Serves one fixed page to every request on a loopback port.
class LoopbackPage {
 public:
  // Binding to port 0 lets the system choose a free loopback port, and getsockname reads that port
  // back so that url() names it.
  explicit LoopbackPage(std::string html) : html_(std::move(html)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The serving thread handles one request per connection. It reads at most 4096 bytes without
    // looking at them, then sends the same page with its length and Connection: close.
    thread_ = std::thread([this] {
      for (;;) {
        const int client = accept(fd_, nullptr, nullptr);
        // accept fails once the destructor shuts the socket down. stopping_ also ends the loop for
        // a connection that accept returned after shutdown began.
        if (client < 0 || stopping_)
          break;
        char buffer[4096];
        (void)read(client, buffer, sizeof buffer);
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                     std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
        (void)write(client, response.data(), response.size());
        close(client);
      }
    });
  }
  // stopping_ is set before the shutdown wakes accept, so the thread sees it. join waits for the
  // thread before html_ and fd_ are destroyed.
  ~LoopbackPage() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  // Every path gets the same page, so the sandboxed frame's /frame.html in the test below is this
  // page too.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page.html"; }

 private:
  std::string html_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST(PageWindow, APageOfAnotherOriginGetsNoBridge) {
  LoopbackPage page(R"(<!doctype html><html><body><script>
    window.direct = fetch('kestrano://localhost/__kestrano/invoke', {method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({cmd: 'echo', args: {text: 'x'}})}).then((r) => r.text(), () => 'refused');
  </script></body></html>)");
  testing::TestPageCommands reports;
  auto app = reports.builder().build(test_context());
  ASSERT_TRUE(app) << app.error();
  const Outcome outcome = run_app(*app, [&](AppHandle handle) {
    auto window = handle.window_builder("remote", WindowPage::external(page.url())).build();
    ASSERT_TRUE(window) << window.error();
    std::string loaded;
    // Because evaluate_script returns JSON text, the expected value is the quoted string "<url>
    // complete". The loop polls every 50 ms, up to 200 times, which is 10 seconds.
    const std::string complete = Json(page.url() + " complete").dump();
    for (int i = 0; i < 200 && loaded != complete; ++i) {
      std::this_thread::sleep_for(50ms);
      loaded = window->evaluate_script("return location.href + ' ' + document.readyState").value_or("");
    }
    ASSERT_EQ(loaded, complete);
    EXPECT_EQ(*window->evaluate_script("return typeof window.__KESTRANO_INTERNALS__"), "\"undefined\"");
    EXPECT_EQ(*window->evaluate_script("return typeof window.__KESTRANO__"), "\"undefined\"");
    // Posting to the bridge's address directly gets nothing past admission, and the page of
    // another origin does not get to read the answer.
    const auto direct = window->evaluate_script("return window.direct");
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(*direct, "\"refused\"");
    // No echo command was run for the direct POST.
    EXPECT_EQ(reports.echoes(), 0);
    handle.exit(0);
  });
  EXPECT_EQ(outcome.code, 0);
}

// The program's grants and, for pages of the loopback servers, the log plugin's.
ApplicationContext context_with_remote_log_grant() {
  ApplicationContext context = test_context();
  std::vector<Capability> capabilities = program_capabilities();
  Capability remote;
  remote.windows = {"*"};
  remote.local = false;
  remote.remote_urls = {"http://127.0.0.1:*"};
  remote.permissions = {{"log:default", std::nullopt}};
  capabilities.push_back(std::move(remote));
  auto access = CommandAccessTable::resolve(all_manifests(), capabilities);
  EXPECT_TRUE(access) << access.error();
  context.access = std::move(access).value();
  return context;
}

TEST(PageWindow, ACommandIsAdmittedForTheFrameThatSentIt) {
  // The page (whose address the grant names) and, inside it, the same address in a sandboxed
  // frame, whose origin is therefore opaque: each logs a line through whatever way to native code
  // the engine offers it, and the frame tells the page when its attempt has been answered.
  LoopbackPage page(R"(<!doctype html><html><body><script>
    const send = (message) => {
      const body = JSON.stringify({cmd: 'plugin:log|log', args: {level: 3, message, location: 'test'}});
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestranoBridge;
      if (handler) return handler.postMessage(body);
      return fetch('kestrano://localhost/__kestrano/invoke', {
        method: 'POST', headers: {'Content-Type': 'application/json'}, body});
    };
    const settled = (promise) => promise.then(() => 'answered', () => 'refused');
    if (window.top === window) {
      window.addEventListener('message', (event) => { document.title = 'frame ' + event.data; });
      settled(send('line of the page')).then((outcome) => { window.pageOutcome = outcome; });
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.src = '/frame.html';
      document.body.append(frame);
    } else {
      settled(send('line of the sandboxed frame')).then((outcome) => parent.postMessage(outcome, '*'));
    }
  </script></body></html>)");
  // The capture collects the log lines written while the run lasts, so the lines that the pages
  // send can be searched for.
  base::ScopedLogCapture log;
  testing::TestPageCommands reports;
  auto app = reports.builder().build(context_with_remote_log_grant());
  ASSERT_TRUE(app) << app.error();
  const Outcome outcome = run_app(*app, [&](AppHandle handle) {
    auto window = handle.window_builder("remote", WindowPage::external(page.url())).build();
    ASSERT_TRUE(window) << window.error();
    std::string title;
    // Polls the title every 25 ms, up to 400 times, until it begins with "frame " (as JSON text,
    // after its opening quote). The frame sets the title through postMessage once its own attempt
    // has settled.
    for (int i = 0; i < 400 && title.rfind("\"frame ", 0) != 0; ++i) {
      std::this_thread::sleep_for(25ms);
      title = window->evaluate_script("return document.title").value_or("");
    }
    ASSERT_EQ(title.rfind("\"frame ", 0), 0u) << title;
    // The page's own line may reach the log after the frame has answered, so the log is polled for
    // that line separately.
    for (int i = 0; i < 400 && !log.contains("line of the page"); ++i)
      std::this_thread::sleep_for(25ms);
    // The line is logged with the location the page sent ("test") and level 3, which is shown as
    // INFO.
    EXPECT_TRUE(log.contains("[webview:test][INFO] line of the page")) << log.text();
    // The frame's attempt has already settled, so its line would already be in the log if it had
    // been admitted.
    EXPECT_FALSE(log.contains("line of the sandboxed frame")) << log.text();
    handle.exit(0);
  });
  EXPECT_EQ(outcome.code, 0);
}

// The web processes started for this process, found through /proc by their parents.
std::vector<int> web_processes() {
  std::map<int, int> parent;
  std::map<int, std::string> name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    // Only the numeric entries of /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name lies between the first '(' and the last ')'. The ')' is searched from the end
    // because a process name may itself contain ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    // close + 2 skips the ')' and the space after it; the next two fields are the state and the
    // parent pid.
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(pid)] = ppid;
    name[std::stoi(pid)] = line.substr(line.find('(') + 1, close - line.find('(') - 1);
  }
  std::vector<int> out;
  for (const auto& [pid, comm] : name) {
    // The name in stat is cut to 15 characters, hence the shortened match.
    if (comm.find("WebKitWebProces") == std::string::npos)
      continue;
    // Walks up through the parents until it reaches pid 1, or 0 for a pid the map lacks, since
    // operator[] then reads 0. A web process counts only when this process is one of its
    // ancestors.
    for (int p = parent[pid]; p > 1; p = parent[p])
      if (p == getpid()) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

TEST(PageWindow, WebProcessRunsSandboxed) {
  testing::TestPageCommands reports;
  auto app = reports.builder().build(test_context());
  ASSERT_TRUE(app) << app.error();
  auto failure = reports.report("failure");
  run_app(*app, [&](AppHandle handle) {
    ASSERT_TRUE(handle.window_builder("w", WindowPage::app("failure.html")).build());
    // Waiting for the page's report ensures a web process has started before /proc is read.
    wait_for(failure);
    const std::vector<int> pids = web_processes();
    ASSERT_FALSE(pids.empty());
    // Each web process lives in mount and process namespaces of its own (bubblewrap).
    for (const char* kind : {"mnt", "pid"}) {
      // Each namespace link names the namespace, so an equal target would mean the same namespace
      // as this process.
      const auto own = std::filesystem::read_symlink(std::string("/proc/self/ns/") + kind);
      for (int pid : pids) {
        std::error_code error;
        const auto theirs =
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error);
        ASSERT_FALSE(error) << kind << " of " << pid << ": " << error.message();
        EXPECT_NE(theirs, own) << kind << " of " << pid;
      }
    }
    handle.exit(0);
  });
}

TEST(PageWindowDeathTest, AFailingSetupStepEndsTheProcess) {
  // The threadsafe style runs the statement in a freshly started copy of the test program, which
  // is needed because the earlier tests started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Builder builder;
        builder.setup([](App&) -> base::Result<void, std::string> {
          return base::unexpected(std::string("no tray"));
        });
        auto app = builder.build(test_context());
        app->run_until_exit(nullptr);
      },
      ::testing::ExitedWithCode(base::kFatalExitCode), "Failed to setup app: no tray");
}

TEST(PageWindow, ClosingTheLastWindowEndsTheProcessWithCodeZero) {
  // A process of its own: App::run ends the process.
  FILE* child = popen(KESTRANO_SHELL_EXIT_FIXTURE " 2>/dev/null", "r");
  ASSERT_NE(child, nullptr);
  std::string text;
  char buffer[256];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, child)) > 0;)
    text.append(buffer, n);
  const int status = pclose(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Closing the only window destroys it, produces an exit request without a code, and ends the
  // process with code 0.
  EXPECT_EQ(text, "setup\nready\nwindow-destroyed startup-failed\nexit-requested none\nexit\n");
}

TEST(PageWindow, MainThreadJobsRunOnTheLoopThreadAlsoWhenQueuedBeforeIt) {
  testing::TestPageCommands reports;
  auto app = reports.builder().build(test_context());
  ASSERT_TRUE(app);
  const AppHandle handle = app->handle();
  const auto main = std::this_thread::get_id();
  std::vector<std::string> order;
  // Queued before run_until_exit starts; the job runs once the loop runs, so order gets exactly
  // one entry.
  ASSERT_TRUE(handle.run_on_main_thread([&] { order.push_back("queued before the loop"); }));
  run_app(*app, [&](AppHandle h) {
    // Blocks the body's thread until the loop thread has run the job, then gives back its result.
    const auto on_main = h.run_on_main_thread_and_wait([&] { return std::this_thread::get_id() == main; });
    ASSERT_TRUE(on_main);
    EXPECT_TRUE(*on_main);
    // From a task of the runtime, without blocking its thread.
    std::promise<bool> from_task;
    // The coroutine takes the handle and the thread id by value and the promise by reference.
    // from_task stays alive in the body until wait_for has seen set_value.
    h.spawn([](AppHandle h, std::thread::id main, std::promise<bool>& done) -> boost::asio::awaitable<void> {
      auto result = co_await h.main_thread_job([main] { return std::this_thread::get_id() == main; });
      done.set_value(result && *result);
    }(h, main, from_task));
    auto task_future = from_task.get_future();
    EXPECT_TRUE(wait_for(task_future));
    h.exit(0);
  });
  EXPECT_EQ(order, std::vector<std::string>{"queued before the loop"});
  // Once the loop has ended, jobs are refused, and an exit request ends the process at once.
  EXPECT_FALSE(handle.run_on_main_thread([] {}));
  EXPECT_FALSE(handle.run_on_main_thread_and_wait([] { return 1; }));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // After the loop, an exit request ends the process at once with its code, so it is checked in a
  // death test.
  EXPECT_EXIT(handle.exit(5), ::testing::ExitedWithCode(5), "");
}

// The tray icon's properties as a status area reads them: over the session bus, from another
// connection, at the object that AppIndicator exports.
std::string read_tray_title(const std::string& owner) {
  GError* error = nullptr;
  // A private connection is opened instead of the shared one, so the properties are read from a
  // connection other than the one that exports the icon.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // "no bus" can never match the expected title, so a missing bus shows up in the comparison.
  if (!bus)
    return "no bus";
  std::string title;
  // Retries up to 100 times, 50 ms apart, and each call may wait up to 2 seconds, because the
  // icon's object may not be exported yet.
  for (int attempt = 0; attempt < 100 && title.empty(); ++attempt) {
    GVariant* nodes = g_dbus_connection_call_sync(bus, owner.c_str(), "/org/ayatana/NotificationItem",
                                                  "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                  nullptr);
    if (nodes) {
      const char* xml = nullptr;
      g_variant_get(nodes, "(&s)", &xml);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      // Only the first child node under the path is read.
      if (info && info->nodes && info->nodes[0]) {
        const std::string path = std::string("/org/ayatana/NotificationItem/") + info->nodes[0]->path;
        GVariant* value = g_dbus_connection_call_sync(
            bus, owner.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (value) {
          GVariant* inner = nullptr;
          g_variant_get(value, "(v)", &inner);
          // The string is copied into title before inner and value are unreferenced.
          title = g_variant_get_string(inner, nullptr);
          g_variant_unref(inner);
          g_variant_unref(value);
        }
      }
      if (info)
        g_dbus_node_info_unref(info);
      g_variant_unref(nodes);
    }
    if (title.empty())
      std::this_thread::sleep_for(50ms);
  }
  g_object_unref(bus);
  return title;
}

TEST(TrayIcon, ShowsTheTooltipAsItsTitleOnTheBus) {
  Builder builder;
  builder.setup([](App& app) -> base::Result<void, std::string> {
    const AppHandle handle = app.handle();
    return handle.create_tray_icon(
        {"main", handle.default_window_icon(), "Kestrano v" + handle.package_version().to_string()});
  });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app);
  GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  // The unique name of this process's shared session connection is taken as the bus name that owns
  // the tray's object.
  const std::string owner = g_dbus_connection_get_unique_name(own);
  std::string title;
  run_app(*app, [&](AppHandle handle) {
    title = read_tray_title(owner);
    handle.exit(0);
  });
  g_object_unref(own);
  // The expected title is "Kestrano v" followed by package_version, so it follows the package
  // version, here 26.1.0.
  EXPECT_EQ(title, "Kestrano v26.1.0");
}

TEST(TrayIcon, WithoutAnImageIsRefused) {
  Builder builder;
  builder.setup([](App& app) -> base::Result<void, std::string> {
    // An empty image is refused. The setup step itself still succeeds and asks for the exit, so
    // run_until_exit returns 0.
    auto tray = app.handle().create_tray_icon({"main", {}, "x"});
    EXPECT_FALSE(tray);
    app.handle().exit(0);
    return {};
  });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->run_until_exit(nullptr), 0);
}

}  // namespace
}  // namespace kestrano::shell
