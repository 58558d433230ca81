// The application shell: a builder with plugins, the page-command dispatcher with its access
// control, managed state, events, page windows, the tray icon, run-on-main-thread jobs, exit
// requests and run events. The event loop runs on the thread that builds and runs the application
// (the main thread): on Linux the GTK main loop with WebKitGTK page windows and an AppIndicator
// tray icon, on Windows the thread's message loop with a Shell_NotifyIconW tray icon and, in place
// of WebView2, a native window with the failure page's content as its only page window. Commands
// and tasks run on the shell's asynchronous runtime, a pool of worker threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/channel.h"
#include "async/spawn.h"
#include "base/fatal.h"
#include "base/result.h"
#include "image/rgba_image.h"
#include "shell/acl.h"
#include "shell/context.h"
#include "shell/scripts.h"
#include "shell/state.h"

namespace kestrano::shell {

class App;
class AppHandle;
class PageWindow;

namespace detail {
struct AppCore;
struct Reply;
}  // namespace detail

using CommandResult = base::Result<Json, std::string>;

// --- page commands ---------------------------------------------------------------------------

// One invocation of a page command: what the page sent, where it came from and the one reply.
class Invocation {
 public:
  const std::string& command() const;
  const Json& args() const;  // a JSON object
  const std::string& window_label() const;
  const std::string& webview_label() const;
  const PageOrigin& origin() const;
  // The grants under which the command was admitted (none for the program's own commands).
  const std::vector<CommandGrant>& grants() const;
  AppHandle app() const;

  // The named argument as T. The shell's errors: "invalid args `uri` for command `join_session`:
  // command join_session missing required key uri" and "...: invalid type: expected string".
  template <class T>
  base::Result<T, std::string> arg(std::string_view name) const;
  // The named argument when present and not null.
  template <class T>
  base::Result<std::optional<T>, std::string> optional_arg(std::string_view name) const;
  // The managed state of type T for the command's field `field`. The shell's error: "state not
  // managed for field `state` on command `get_client_state`. You must call `.manage()` before
  // using this command".
  template <class T>
  base::Result<std::reference_wrapper<T>, std::string> state(
      std::string_view field = "state") const;

  // The reply; the first one counts. An invocation dropped without a reply answers with an error.
  void resolve(Json value) const;
  void reject(std::string error) const;
  void respond(CommandResult result) const;

  // What a transport hands to the shell.
  struct Request {
    std::string command;
    Json args = Json::object();
    std::string window_label;
    std::string webview_label;
    PageOrigin origin;
  };

 private:
  friend struct detail::AppCore;
  std::string argument_error(std::string_view name, std::string_view detail) const;
  std::string state_error(std::string_view field) const;
  void* find_state(const std::type_info& type) const;
  std::shared_ptr<detail::Reply> reply_;
};

using CommandHandler = std::function<void(Invocation)>;
using SyncCommand = std::function<CommandResult(const Invocation&)>;
using AsyncCommand = std::function<boost::asio::awaitable<CommandResult>(Invocation)>;

// --- events -----------------------------------------------------------------------------------

struct Event {
  std::string name;
  std::string payload;  // JSON text
};
using EventHandler = std::function<void(const Event&)>;
using ListenerId = std::uint64_t;

// The deep-link plugin's event: the payload is a JSON array of URL strings.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// --- run events -------------------------------------------------------------------------------

struct RunEvent {
  enum class Kind {
    Ready,            // the event loop runs (after the setup hook)
    WindowDestroyed,  // a page window is gone; `window_label` names it
    ExitRequested,    // `code` is absent when the last window was closed
    Exit,             // the last event, just before the process ends
  };
  Kind kind;
  std::optional<int> code;
  std::string window_label;
  // Only for ExitRequested: keeps the event loop running.
  void prevent_exit() const {
    if (prevented_)
      *prevented_ = true;
  }
  bool* prevented_ = nullptr;
};
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;

// --- windows and tray ------------------------------------------------------------------------

// What a page window shows: a page of the asset table ("failure.html") or any other address.
struct WindowPage {
  bool own = true;
  std::string location;
  static WindowPage app(std::string key) { return {true, std::move(key)}; }
  static WindowPage external(std::string url) { return {false, std::move(url)}; }
};

struct WindowOptions {
  std::string label;
  WindowPage page;
  std::string title;
  double width = 800, height = 600;                   // inner size, logical pixels
  std::optional<std::pair<double, double>> min_size;  // minimum inner size
  bool visible = true;
};

// A page window, named by its label. Every operation runs on the main thread (forwarded and
// waited for when called from another thread) and fails once the window is gone.
class PageWindow {
 public:
  const std::string& label() const { return label_; }
  base::Result<void, std::string> set_focus() const;
  base::Result<void, std::string> show() const;
  base::Result<void, std::string> close() const;
  // The address the window's page has now.
  base::Result<std::string, std::string> url() const;
  // Runs a function body in the page ("return document.title"), waits for the promise it may
  // return, and gives the result as JSON text, or the script's error. Not on the main thread.
  base::Result<std::string, std::string> evaluate_script(std::string script) const;

 private:
  friend struct detail::AppCore;
  friend class AppHandle;
  friend class PageWindowBuilder;
  PageWindow(std::shared_ptr<detail::AppCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}
  std::shared_ptr<detail::AppCore> core_;
  std::string label_;
};

class PageWindowBuilder {
 public:
  PageWindowBuilder& title(std::string title);
  PageWindowBuilder& inner_size(double width, double height);
  PageWindowBuilder& min_inner_size(double width, double height);
  PageWindowBuilder& visible(bool visible);
  // Fails with "a window with label `startup-failed` already exists" for a label in use, and on
  // Windows for every page but the program's "failure.html" (which a native window shows), with
  // "page windows need WebView2, which this build of the program does not include".
  base::Result<PageWindow, std::string> build() const;

 private:
  friend class AppHandle;
  PageWindowBuilder(std::shared_ptr<detail::AppCore> core, WindowOptions options)
      : core_(std::move(core)), options_(std::move(options)) {}
  std::shared_ptr<detail::AppCore> core_;
  WindowOptions options_;
};

struct TrayIconOptions {
  std::string id;
  image::RgbaImage icon;
  // On Windows the icon's tooltip (cut to the 127 UTF-16 units it holds). AppIndicator has no
  // tooltip of its own: the text is the indicator's title, which the desktop's status area shows
  // as the tooltip.
  std::string tooltip;
};

// --- plugins ---------------------------------------------------------------------------------

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once while the application is built, in registration order; registers the plugin's
  // commands. An error fails the build.
  virtual base::Result<void, std::string> initialize(AppHandle& app) = 0;
  // Scripts put into the program's pages after the bridge and the page-script interface.
  virtual std::vector<std::string> page_scripts() const { return {}; }
};

// --- the handle -------------------------------------------------------------------------------

// A handle of the running application: cheap to copy, usable from any thread.
class AppHandle {
 public:
  // Managed state: the first value of a type stays; a later one is dropped (false).
  template <class T>
  bool manage(T value) const {
    return states().set<T>(std::move(value));
  }
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return states().set_shared<T>(std::move(value));
  }
  // The managed value of type T; ends the process with "state() called before manage() for " +
  // the type's name when there is none.
  template <class T>
  T& state() const {
    if (T* value = states().try_get<T>())
      return *value;
    base::fatal("state() called before manage() for " + type_name(typeid(T)));
  }
  template <class T>
  T* try_state() const {
    return states().try_get<T>();
  }

  // Events: listeners run on the emitting thread, in the order of registration.
  ListenerId listen(std::string event, EventHandler handler) const;
  void unlisten(ListenerId id) const;
  void emit(std::string_view event, const Json& payload) const;

  // The asynchronous runtime. A spawned task runs on its own; an exception that escapes it ends
  // the process through the fatal path.
  boost::asio::any_io_executor executor() const;
  void spawn(boost::asio::awaitable<void> task) const {
    async::spawn_detached(executor(), std::move(task));
  }

  // Runs the job on the main thread: at once when called there, else queued to the event loop
  // (also before it starts). Fails once the event loop has ended, and when the loop cannot be
  // woken for the job (a full message queue on Windows); the job is then dropped unrun.
  base::Result<void, std::string> run_on_main_thread(std::function<void()> job) const;
  // The same, waiting for the job's result (from the main thread it runs at once).
  template <class F>
  auto run_on_main_thread_and_wait(F job) const
      -> base::Result<std::invoke_result_t<F>, std::string>;
  // The same for a task of the runtime: waits without blocking its thread. (The session client
  // creates the overlay engine on the main thread this way.)
  template <class F>
  auto main_thread_job(F job) const
      -> boost::asio::awaitable<base::Result<std::invoke_result_t<F>, std::string>>;
  bool on_main_thread() const;

  // Page windows.
  PageWindowBuilder window_builder(std::string label, WindowPage page) const;
  std::optional<PageWindow> get_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // The tray icon; it stays until the process ends.
  base::Result<void, std::string> create_tray_icon(TrayIconOptions options) const;

  // The user's local application-data folder + the identifier, and its folder "logs": on Linux
  // $XDG_DATA_HOME (default ~/.local/share), on Windows the known folder LocalAppData.
  base::Result<std::filesystem::path, std::string> app_data_dir() const;
  base::Result<std::filesystem::path, std::string> app_log_dir() const;

  // Asks the event loop to exit with the code: the run events ExitRequested (with the code) and,
  // unless prevented, Exit follow, and the process ends with the code. Once the loop has ended,
  // "failed to exit: " and the reason are logged and the process ends at once.
  void exit(int code) const;

  const ApplicationContext& context() const;
  const Version& package_version() const;
  const image::RgbaImage& default_window_icon() const;
  template <class P>
  P* plugin() const {
    for (Plugin* candidate : plugins())
      if (auto* p = dynamic_cast<P*>(candidate))
        return p;
    return nullptr;
  }

  // Registers a command handler under its full name ("plugin:log|log" or "get_log_file").
  void add_command(std::string name, CommandHandler handler) const;
  // The entry of every transport: admits the request by the command access table, then runs the
  // command; `reply` gets exactly one result, on any thread.
  void invoke(Invocation::Request request, std::function<void(CommandResult)> reply) const;
  // The scripts every page of the program gets, in order: the bridge, the page-script interface
  // (when enabled) and the plugins' page scripts.
  std::vector<std::string> injected_scripts() const;

 private:
  friend class App;
  friend class Invocation;
  friend class PageWindowBuilder;
  friend struct detail::AppCore;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  StateStore& states() const;
  std::vector<Plugin*> plugins() const;
  bool main_loop_ended() const;
  std::shared_ptr<detail::AppCore> core_;
};

// --- the application and its builder ---------------------------------------------------------

class App {
 public:
  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;
  ~App();

  AppHandle handle() const { return AppHandle(core_); }

  // Runs the event loop on this thread: the setup hook once, then the run events. Never returns:
  // the process ends with the exit code, after `before_exit` (if any) has run on this thread.
  [[noreturn]] void run(RunEventHandler on_event, std::function<void()> before_exit = {});
  // The same, returning the exit code instead of ending the process.
  int run_until_exit(RunEventHandler on_event);

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::AppCore> core_;
};

using SetupHook = std::function<base::Result<void, std::string>(App&)>;

class Builder {
 public:
  Builder();
  Builder(Builder&&) noexcept;
  ~Builder();

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // The program's own commands, dispatched by exact name.
  Builder& command(std::string name, SyncCommand handler);
  Builder& async_command(std::string name, AsyncCommand handler);
  Builder& setup(SetupHook hook);
  // Threads of the asynchronous runtime (default: the number of cores, at least 2).
  Builder& worker_threads(std::size_t count);

  // Starts the runtime and initialises the plugins in registration order. Fails with
  // "plugin `log` failed to initialize: " + the plugin's error.
  base::Result<App, std::string> build(ApplicationContext context);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// --- templates --------------------------------------------------------------------------------

template <class T>
base::Result<T, std::string> Invocation::arg(std::string_view name) const {
  const Json& all = args();
  const auto it = all.is_object() ? all.find(std::string(name)) : all.end();
  if (it == all.end())
    return base::unexpected(argument_error(
        name, "command " + command() + " missing required key " + std::string(name)));
  try {
    return it->template get<T>();
  } catch (const nlohmann::json::exception& error) {
    return base::unexpected(argument_error(name, std::string("invalid type: ") + error.what()));
  }
}

template <class T>
base::Result<std::optional<T>, std::string> Invocation::optional_arg(std::string_view name) const {
  const Json& all = args();
  const auto it = all.is_object() ? all.find(std::string(name)) : all.end();
  if (it == all.end() || it->is_null())
    return std::optional<T>();
  try {
    return std::optional<T>(it->template get<T>());
  } catch (const nlohmann::json::exception& error) {
    return base::unexpected(argument_error(name, std::string("invalid type: ") + error.what()));
  }
}

template <class T>
base::Result<std::reference_wrapper<T>, std::string> Invocation::state(
    std::string_view field) const {
  if (void* value = find_state(typeid(T)))
    return std::ref(*static_cast<T*>(value));
  return base::unexpected(state_error(field));
}

template <class F>
auto AppHandle::run_on_main_thread_and_wait(F job) const
    -> base::Result<std::invoke_result_t<F>, std::string> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) {
    if (main_loop_ended())
      return base::unexpected(std::string("the event loop has ended"));
    if constexpr (std::is_void_v<R>) {
      job();
      return {};
    } else {
      return job();
    }
  }
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  auto queued = run_on_main_thread([promise, job = std::move(job)]() mutable {
    if constexpr (std::is_void_v<R>) {
      job();
      promise->set_value();
    } else {
      promise->set_value(job());
    }
  });
  if (!queued)
    return base::unexpected(queued.error());
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::future_error&) {  // the job was dropped when the event loop ended
    return base::unexpected(std::string("the event loop has ended"));
  }
}

template <class F>
auto AppHandle::main_thread_job(F job) const
    -> boost::asio::awaitable<base::Result<std::invoke_result_t<F>, std::string>> {
  using R = std::invoke_result_t<F>;
  using Message = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto channel = async::oneshot_channel<Message>();
  auto receiver = std::move(channel.second);
  // A job dropped unrun (the event loop ended) drops the sender: the receiver then sees nothing.
  auto sender = std::make_shared<async::OneshotSender<Message>>(std::move(channel.first));
  auto queued = run_on_main_thread([sender, job = std::move(job)]() mutable {
    if constexpr (std::is_void_v<R>) {
      job();
      (void)std::move(*sender).send(std::monostate{});
    } else {
      (void)std::move(*sender).send(job());
    }
  });
  sender.reset();
  if (!queued)
    co_return base::unexpected(queued.error());
  std::optional<Message> message = co_await receiver.recv();
  if (!message)
    co_return base::unexpected(std::string("the event loop has ended"));
  if constexpr (std::is_void_v<R>)
    co_return base::Result<void, std::string>{};
  else
    co_return std::move(*message);
}

}  // namespace kestrano::shell
