#include "shell/app.h"

#include <cxxabi.h>
#include <gtk/gtk.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/log_targets.h"
#include "shell/app_core.h"
#include "shell/native.h"

namespace kestrano::shell {

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

namespace detail {

void Reply::send(CommandResult result) {
  if (done.exchange(true))
    return;
  if (deliver)
    deliver(std::move(result));
}

Reply::~Reply() {
  if (!done.load())
    send(base::unexpected("command " + request.command + " returned no result"));
}

void AppCore::start_runtime(std::size_t threads) {
  work.emplace(io.get_executor());
  for (std::size_t i = 0; i < threads; ++i)
    workers.emplace_back([this] { io.run(); });
}

void AppCore::stop_runtime() {
  work.reset();
  io.stop();
  for (std::thread& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id())
      worker.detach();
    else if (worker.joinable())
      worker.join();
  }
  workers.clear();
}

namespace {

struct DrainData {
  std::weak_ptr<AppCore> core;
};

gboolean drain_callback(gpointer data) {
  if (auto core = static_cast<DrainData*>(data)->core.lock())
    core->drain_jobs();
  return G_SOURCE_REMOVE;
}

void drain_destroy(gpointer data) { delete static_cast<DrainData*>(data); }

}  // namespace

base::Result<void, std::string> AppCore::post_to_main(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex);
    if (loop_state == LoopState::Ended)
      return base::unexpected(std::string("the event loop has ended"));
    const bool here = std::this_thread::get_id() == main_thread && loop_state == LoopState::Running;
    if (!here) {
      jobs.push_back(std::move(job));
      if (!drain_scheduled) {
        drain_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_callback, new DrainData{weak_from_this()},
                        drain_destroy);
      }
      return {};
    }
  }
  job();
  return {};
}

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

void AppCore::deliver_run_event(RunEvent event) {
  if (on_event)
    on_event(handle(), event);
}

void AppCore::request_exit(std::optional<int> code) {
  if (exiting || !loop)
    return;
  bool prevented = false;
  RunEvent event{RunEvent::Kind::ExitRequested, code, {}};
  event.prevented_ = &prevented;
  deliver_run_event(event);
  if (prevented)
    return;
  exiting = true;
  exit_code = code.value_or(0);
  g_main_loop_quit(loop);
}

void AppCore::emit(std::string_view event, const Json& payload) {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(events_mutex);
    for (const auto& [id, listener] : listeners)
      if (listener.first == event)
        handlers.push_back(listener.second);
  }
  const Event delivered{std::string(event), payload.dump()};
  for (const EventHandler& handler : handlers)
    handler(delivered);
}

void AppCore::dispatch(Invocation::Request request, std::function<void(CommandResult)> reply) {
  auto admitted = context.access.admit(request.command, request.webview_label, request.window_label,
                                       request.origin);
  if (!admitted) {
    reply(base::unexpected(std::move(admitted.error())));
    return;
  }
  CommandHandler handler;
  {
    std::lock_guard lock(commands_mutex);
    if (auto it = commands.find(request.command); it != commands.end())
      handler = it->second;
  }
  if (!handler) {
    reply(base::unexpected("command " + request.command + " not found"));
    return;
  }
  auto shared = std::make_shared<Reply>();
  shared->request = std::move(request);
  shared->grants = std::move(*admitted);
  shared->core = shared_from_this();
  shared->deliver = std::move(reply);
  Invocation invocation;
  invocation.reply_ = shared;
  try {
    handler(std::move(invocation));
  } catch (const std::exception& error) {
    shared->send(base::unexpected("command " + shared->request.command + " failed: " + error.what()));
  }
}

}  // namespace detail

// --- Invocation -------------------------------------------------------------------------------

const std::string& Invocation::command() const { return reply_->request.command; }
const Json& Invocation::args() const { return reply_->request.args; }
const std::string& Invocation::window_label() const { return reply_->request.window_label; }
const std::string& Invocation::webview_label() const { return reply_->request.webview_label; }
const PageOrigin& Invocation::origin() const { return reply_->request.origin; }
const std::vector<CommandGrant>& Invocation::grants() const { return reply_->grants; }
AppHandle Invocation::app() const { return AppHandle(reply_->core); }

std::string Invocation::argument_error(std::string_view name, std::string_view detail) const {
  return "invalid args `" + std::string(name) + "` for command `" + command() + "`: " +
         std::string(detail);
}

std::string Invocation::state_error(std::string_view field) const {
  return "state not managed for field `" + std::string(field) + "` on command `" + command() +
         "`. You must call `.manage()` before using this command";
}

void* Invocation::find_state(const std::type_info& type) const { return reply_->core->states.find(type); }

void Invocation::resolve(Json value) const { reply_->send(std::move(value)); }
void Invocation::reject(std::string error) const { reply_->send(base::unexpected(std::move(error))); }
void Invocation::respond(CommandResult result) const { reply_->send(std::move(result)); }

// --- AppHandle --------------------------------------------------------------------------------

StateStore& AppHandle::states() const { return core_->states; }

std::vector<Plugin*> AppHandle::plugins() const {
  std::vector<Plugin*> out;
  for (const auto& plugin : core_->plugins)
    out.push_back(plugin.get());
  return out;
}

ListenerId AppHandle::listen(std::string event, EventHandler handler) const {
  std::lock_guard lock(core_->events_mutex);
  const ListenerId id = core_->next_listener++;
  core_->listeners.emplace(id, std::pair{std::move(event), std::move(handler)});
  return id;
}

void AppHandle::unlisten(ListenerId id) const {
  std::lock_guard lock(core_->events_mutex);
  core_->listeners.erase(id);
}

void AppHandle::emit(std::string_view event, const Json& payload) const { core_->emit(event, payload); }

boost::asio::any_io_executor AppHandle::executor() const { return core_->io.get_executor(); }

base::Result<void, std::string> AppHandle::run_on_main_thread(std::function<void()> job) const {
  return core_->post_to_main(std::move(job));
}

bool AppHandle::main_loop_ended() const {
  std::lock_guard lock(core_->jobs_mutex);
  return core_->loop_state == detail::LoopState::Ended;
}

bool AppHandle::on_main_thread() const { return std::this_thread::get_id() == core_->main_thread; }

PageWindowBuilder AppHandle::window_builder(std::string label, WindowPage page) const {
  WindowOptions options;
  options.label = std::move(label);
  options.page = std::move(page);
  return PageWindowBuilder(core_, std::move(options));
}

std::optional<PageWindow> AppHandle::get_window(std::string_view label) const {
  auto core = core_;
  auto found = run_on_main_thread_and_wait([core, name = std::string(label)] {
    return core->windows.contains(name);
  });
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
  return labels ? *labels : std::vector<std::string>{};
}

base::Result<void, std::string> AppHandle::create_tray_icon(TrayIconOptions options) const {
  auto core = core_;
  auto result = run_on_main_thread_and_wait([core, options = std::move(options)] {
    return core->build_tray(options);
  });
  if (!result)
    return base::unexpected(result.error());
  return *result;
}

namespace {

std::filesystem::path data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* entry = getpwuid(getuid()))
      home = entry->pw_dir;
  }
  if (!home || !*home)
    return {};
  return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace

base::Result<std::filesystem::path, std::string> AppHandle::app_data_dir() const {
  const std::filesystem::path base = data_home();
  if (base.empty())
    return base::unexpected(std::string("no home directory to hold the application data"));
  return base / core_->context.settings.identifier;
}

base::Result<std::filesystem::path, std::string> AppHandle::app_log_dir() const {
  auto data = app_data_dir();
  if (!data)
    return data;
  return *data / "logs";
}

void AppHandle::exit(int code) const {
  auto core = core_;
  auto queued = core->post_to_main([core, code] { core->request_exit(code); });
  if (!queued) {
    base::log_error(base::targets::kShell, "failed to exit: ", queued.error());
    base::flush_log();
    std::fflush(stdout);
    std::_Exit(code);
  }
}

const ApplicationContext& AppHandle::context() const { return core_->context; }
const Version& AppHandle::package_version() const { return core_->context.package.version; }
const image::RgbaImage& AppHandle::default_window_icon() const {
  return core_->context.default_window_icon;
}

void AppHandle::add_command(std::string name, CommandHandler handler) const {
  std::lock_guard lock(core_->commands_mutex);
  core_->commands.insert_or_assign(std::move(name), std::move(handler));
}

void AppHandle::invoke(Invocation::Request request, std::function<void(CommandResult)> reply) const {
  core_->dispatch(std::move(request), std::move(reply));
}

std::vector<std::string> AppHandle::injected_scripts(BridgeTransport transport) const {
  std::vector<std::string> scripts{bridge_script(transport)};
  if (core_->context.settings.with_global_interface)
    for (std::string_view script : core_->context.interface_scripts)
      scripts.emplace_back(script);
  for (const auto& plugin : core_->plugins)
    for (std::string& script : plugin->page_scripts())
      scripts.push_back(std::move(script));
  return scripts;
}

// --- App --------------------------------------------------------------------------------------

App::~App() {
  if (!core_)
    return;
  core_->stop_runtime();
  // Listeners, commands and plugins may hold handles of the application: let them go with it.
  std::lock_guard lock(core_->events_mutex);
  core_->listeners.clear();
}

int App::run_until_exit(RunEventHandler on_event) {
  auto core = core_;
  if (std::this_thread::get_id() != core->main_thread)
    base::fatal("Bug: the application must run on the thread that built it");
  if (!gtk_init_check(nullptr, nullptr))
    base::fatal("Failed to initialise GTK: cannot open the display");
  core->on_event = std::move(on_event);
  core->loop = g_main_loop_new(nullptr, FALSE);
  core->exiting = false;
  core->exit_code = 0;
  {
    std::lock_guard lock(core->jobs_mutex);
    core->loop_state = detail::LoopState::Running;
  }
  // The setup hook runs once the loop runs, before the first run event.
  struct Start {
    std::shared_ptr<detail::AppCore> core;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto core = static_cast<Start*>(data)->core;
        if (core->setup) {
          SetupHook hook = std::exchange(core->setup, nullptr);
          App app(core);
          auto result = hook(app);
          app.core_.reset();  // the running application is not torn down here
          if (!result)
            base::fatal("Failed to setup app: " + result.error());
        }
        core->deliver_run_event(RunEvent{RunEvent::Kind::Ready, std::nullopt, {}});
        return G_SOURCE_REMOVE;
      },
      new Start{core}, [](gpointer data) { delete static_cast<Start*>(data); });
  g_main_loop_run(core->loop);

  core->destroy_windows();
  core->destroy_trays();
  core->deliver_run_event(RunEvent{RunEvent::Kind::Exit, std::nullopt, {}});
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(core->jobs_mutex);
    core->loop_state = detail::LoopState::Ended;
    dropped.swap(core->jobs);
  }
  dropped.clear();
  g_main_loop_unref(core->loop);
  core->loop = nullptr;
  core->on_event = nullptr;
  return core->exit_code;
}

void App::run(RunEventHandler on_event) {
  const int code = run_until_exit(std::move(on_event));
  base::flush_log();
  std::fflush(stdout);
  std::_Exit(code);
}

// --- Builder ----------------------------------------------------------------------------------

struct Builder::Parts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<std::pair<std::string, CommandHandler>> commands;
  SetupHook setup;
  std::size_t threads = std::max(2u, std::thread::hardware_concurrency());
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::command(std::string name, SyncCommand handler) {
  parts_->commands.emplace_back(std::move(name), [handler = std::move(handler)](Invocation invocation) {
    invocation.respond(handler(invocation));
  });
  return *this;
}

namespace {

boost::asio::awaitable<void> run_async_command(AsyncCommand handler, Invocation invocation) {
  CommandResult result = co_await handler(invocation);
  invocation.respond(std::move(result));
}

}  // namespace

Builder& Builder::async_command(std::string name, AsyncCommand handler) {
  parts_->commands.emplace_back(std::move(name), [handler = std::move(handler)](Invocation invocation) {
    const AppHandle app = invocation.app();
    app.spawn(run_async_command(handler, std::move(invocation)));
  });
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::worker_threads(std::size_t count) {
  parts_->threads = std::max<std::size_t>(1, count);
  return *this;
}

namespace {

// "plugin:event|emit": events from pages reach the native listeners, except the shell's own.
void event_emit(Invocation invocation) {
  auto event = invocation.arg<std::string>("event");
  if (!event) {
    invocation.reject(event.error());
    return;
  }
  if (event->starts_with("deep-link://")) {
    invocation.reject("event `" + *event + "` is emitted by the shell only");
    return;
  }
  const Json& args = invocation.args();
  invocation.app().emit(*event, args.contains("payload") ? args.at("payload") : Json());
  invocation.resolve(Json());
}

}  // namespace

base::Result<App, std::string> Builder::build(ApplicationContext context) {
  auto core = std::make_shared<detail::AppCore>();
  core->context = std::move(context);
  core->main_thread = std::this_thread::get_id();
  core->setup = std::move(parts_->setup);
  core->plugins = std::move(parts_->plugins);
  core->start_runtime(parts_->threads);
  App app(core);
  AppHandle handle = app.handle();
  handle.add_command("plugin:event|emit", event_emit);
  for (auto& [name, command] : parts_->commands)
    handle.add_command(name, std::move(command));
  for (const auto& plugin : core->plugins) {
    if (auto result = plugin->initialize(handle); !result)
      return base::unexpected("plugin `" + std::string(plugin->name()) + "` failed to initialize: " +
                              result.error());
  }
  return app;
}

}  // namespace kestrano::shell
