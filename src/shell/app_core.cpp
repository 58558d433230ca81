// The platform-independent part of the shell: the dispatcher with its access control, invocations,
// managed state, events, the asynchronous runtime, the plugins' start-up and the builder. The main
// loop, page windows and tray icon are the platform's (app.cpp, webview.cpp and tray.cpp on GTK).
#include "shell/app_core.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

namespace kestrano::shell {

// Asks the Itanium C++ ABI to demangle the name; when that fails (nonzero status or null buffer)
// the raw implementation name is used instead, and freeing the null buffer is then a no-op.
std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

namespace detail {

void Reply::send(CommandResult result) {
  // The atomic exchange lets only the first result through. Later resolve, reject or respond
  // calls, from any thread, are dropped, as is the error raised by the destructor.
  if (done.exchange(true))
    return;
  if (deliver)
    deliver(std::move(result));
}

// Runs when the last Invocation sharing this reply is gone. If no result was sent, the caller
// still gets an error instead of waiting forever.
Reply::~Reply() {
  if (!done.load())
    send(base::unexpected("command " + request.command + " returned no result"));
}

void AppCore::start_runtime(std::size_t threads) {
  // The work guard keeps io.run() from returning while the queue is empty. Each worker runs the
  // same io_context, so handlers may run on any of them at once.
  work.emplace(io.get_executor());
  for (std::size_t i = 0; i < threads; ++i)
    workers.emplace_back([this] { io.run(); });
}

// Dropping the guard and stopping the context makes every worker's run() return. A worker that
// ends up calling this cannot join itself, because std::thread::join would throw, so it is
// detached instead.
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

void AppCore::deliver_run_event(RunEvent event) {
  if (on_event)
    on_event(handle(), event);
}

void AppCore::emit(std::string_view event, const Json& payload) {
  // The handlers are copied under the lock and called after it is released. This lets a handler
  // listen, unlisten or emit without deadlocking, but a listener removed meanwhile may still get
  // this event. Names match exactly, and the payload is serialized once for all handlers.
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
  // Access control runs before the lookup, so a refused page gets the refusal even for a name that
  // is not registered.
  auto admitted = context.access.admit(request.command, request.webview_label, request.window_label,
                                       request.origin);
  if (!admitted) {
    reply(base::unexpected(std::move(admitted.error())));
    return;
  }
  // The handler is copied out so that it runs without commands_mutex held and may itself register
  // commands.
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
  // The reply is shared by every copy of the invocation. It holds the core, so the application
  // stays alive until the reply is gone, and it delivers to `reply` at most once.
  auto shared = std::make_shared<Reply>();
  shared->request = std::move(request);
  shared->grants = std::move(*admitted);
  shared->core = shared_from_this();
  shared->deliver = std::move(reply);
  Invocation invocation;
  invocation.reply_ = shared;
  // Only exceptions thrown while the handler is being called become a rejection. If the handler
  // had already replied, send ignores this.
  try {
    handler(std::move(invocation));
  } catch (const std::exception& error) {
    shared->send(
        base::unexpected("command " + shared->request.command + " failed: " + error.what()));
  }
}

}  // namespace detail

// --- Invocation -------------------------------------------------------------------------------

const std::string& Invocation::command() const {
  return reply_->request.command;
}
const Json& Invocation::args() const {
  return reply_->request.args;
}
const std::string& Invocation::window_label() const {
  return reply_->request.window_label;
}
const std::string& Invocation::webview_label() const {
  return reply_->request.webview_label;
}
const PageOrigin& Invocation::origin() const {
  return reply_->request.origin;
}
const std::vector<CommandGrant>& Invocation::grants() const {
  return reply_->grants;
}
AppHandle Invocation::app() const {
  return AppHandle(reply_->core);
}

// For example, name "path" and detail "missing" on command "fs|read" give "invalid args `path` for
// command `fs|read`: missing".
std::string Invocation::argument_error(std::string_view name, std::string_view detail) const {
  return "invalid args `" + std::string(name) + "` for command `" + command() +
         "`: " + std::string(detail);
}

std::string Invocation::state_error(std::string_view field) const {
  return "state not managed for field `" + std::string(field) + "` on command `" + command() +
         "`. You must call `.manage()` before using this command";
}

void* Invocation::find_state(const std::type_info& type) const {
  return reply_->core->states.find(type);
}

// resolve, reject and respond all go through Reply::send, so only the first of them reaches the
// caller.
void Invocation::resolve(Json value) const {
  reply_->send(std::move(value));
}
void Invocation::reject(std::string error) const {
  reply_->send(base::unexpected(std::move(error)));
}
void Invocation::respond(CommandResult result) const {
  reply_->send(std::move(result));
}

// --- AppHandle --------------------------------------------------------------------------------

StateStore& AppHandle::states() const {
  return core_->states;
}

// The pointers stay owned by the core and are valid as long as it lives.
std::vector<Plugin*> AppHandle::plugins() const {
  std::vector<Plugin*> out;
  for (const auto& plugin : core_->plugins)
    out.push_back(plugin.get());
  return out;
}

ListenerId AppHandle::listen(std::string event, EventHandler handler) const {
  std::lock_guard lock(core_->events_mutex);
  // Ids come from a counter that starts at 1 and are never reused. One event name may have any
  // number of listeners.
  const ListenerId id = core_->next_listener++;
  core_->listeners.emplace(id, std::pair{std::move(event), std::move(handler)});
  return id;
}

void AppHandle::unlisten(ListenerId id) const {
  std::lock_guard lock(core_->events_mutex);
  // An unknown or already removed id is ignored.
  core_->listeners.erase(id);
}

void AppHandle::emit(std::string_view event, const Json& payload) const {
  core_->emit(event, payload);
}

boost::asio::any_io_executor AppHandle::executor() const {
  return core_->io.get_executor();
}

const ApplicationContext& AppHandle::context() const {
  return core_->context;
}
const Version& AppHandle::package_version() const {
  return core_->context.package.version;
}
const image::RgbaImage& AppHandle::default_window_icon() const {
  return core_->context.default_window_icon;
}

void AppHandle::add_command(std::string name, CommandHandler handler) const {
  std::lock_guard lock(core_->commands_mutex);
  // A later registration under the same name replaces the earlier one. Since build adds the
  // built-in "plugin:event|emit" before the builder's commands, a builder command of that name
  // overrides it.
  core_->commands.insert_or_assign(std::move(name), std::move(handler));
}

void AppHandle::invoke(Invocation::Request request,
                       std::function<void(CommandResult)> reply) const {
  core_->dispatch(std::move(request), std::move(reply));
}

std::vector<std::string> AppHandle::injected_scripts() const {
  // The order is: the bridge script first, then the global interface scripts if enabled, then each
  // plugin's scripts in registration order.
  std::vector<std::string> scripts{bridge_script()};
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
  // A moved-from App has no core and tears nothing down.
  if (!core_)
    return;
  // The workers stop first, so no handler runs while the listeners are cleared.
  core_->stop_runtime();
  // Listeners, commands and plugins may hold handles of the application: let them go with it.
  std::lock_guard lock(core_->events_mutex);
  core_->listeners.clear();
}

// --- Builder ----------------------------------------------------------------------------------

struct Builder::Parts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<std::pair<std::string, CommandHandler>> commands;
  SetupHook setup;
  // hardware_concurrency may report 0, so at least two workers are the default.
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
  parts_->commands.emplace_back(std::move(name),
                                [handler = std::move(handler)](Invocation invocation) {
                                  // The result is sent on the thread that dispatched the command,
                                  // before dispatch returns.
                                  invocation.respond(handler(invocation));
                                });
  return *this;
}

namespace {

// The handler and invocation are taken by value so that they live in the coroutine frame across
// its suspensions.
boost::asio::awaitable<void> run_async_command(AsyncCommand handler, Invocation invocation) {
  CommandResult result = co_await handler(invocation);
  invocation.respond(std::move(result));
}

}  // namespace

Builder& Builder::async_command(std::string name, AsyncCommand handler) {
  parts_->commands.emplace_back(std::move(name),
                                [handler = std::move(handler)](Invocation invocation) {
                                  // The handle is copied before the invocation is moved into the
                                  // coroutine. Dispatch then returns at once, and the reply
                                  // follows when the coroutine finishes on the runtime.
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
  // A count of 0 becomes 1, so the runtime always has a worker.
  parts_->threads = std::max<std::size_t>(1, count);
  return *this;
}

namespace {

// "plugin:event|emit": events from pages reach the native listeners, except the shell's own.
void event_emit(Invocation invocation) {
  // A missing or unreadable "event" argument rejects with the argument's own error.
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
  // A missing payload is emitted as a null Json value.
  invocation.app().emit(*event, args.contains("payload") ? args.at("payload") : Json());
  invocation.resolve(Json());
}

}  // namespace

base::Result<App, std::string> Builder::build(ApplicationContext context) {
  // The main thread is recorded here, so run_until_exit must later be called on the thread that
  // builds.
  auto core = std::make_shared<detail::AppCore>();
  core->context = std::move(context);
  core->main_thread = std::this_thread::get_id();
  core->setup = std::move(parts_->setup);
  core->plugins = std::move(parts_->plugins);
  // The runtime starts before the plugins initialize, so a plugin may already post work to it.
  core->start_runtime(parts_->threads);
  App app(core);
  AppHandle handle = app.handle();
  handle.add_command("plugin:event|emit", event_emit);
  for (auto& [name, command] : parts_->commands)
    handle.add_command(name, std::move(command));
  for (const auto& plugin : core->plugins) {
    // Plugins after the one that fails are not initialized. The returned error drops `app`, whose
    // destructor stops the runtime.
    if (auto result = plugin->initialize(handle); !result)
      return base::unexpected("plugin `" + std::string(plugin->name()) +
                              "` failed to initialize: " + result.error());
  }
  return app;
}

}  // namespace kestrano::shell
