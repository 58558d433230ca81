// The shared state behind App and AppHandle. Private to the shell.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/deadlock.h"
#include "shell/app.h"

// The GTK stand-in's main loop and web context; opaque to the rest of the shell.
typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;

namespace kestrano::shell::detail {

struct Reply {
  Invocation::Request request;
  std::vector<CommandGrant> grants;
  std::shared_ptr<AppCore> core;
  std::function<void(CommandResult)> deliver;
  std::atomic<bool> done{false};

  void send(CommandResult result);
  ~Reply();
};

struct NativeWindow;  // the GTK window with its web view (webview.cpp)
struct Tray;          // an AppIndicator (tray.cpp)
// A page window or tray icon is freed by the function its platform code gave it, so that the
// platform-independent part of the shell never needs their types.
template <class T>
using NativePtr = std::unique_ptr<T, void (*)(T*)>;
template <class T>
NativePtr<T> make_native() {
  return NativePtr<T>(new T(), [](T* native) { delete native; });
}

enum class LoopState { NotStarted, Running, Ended };

struct AppCore : std::enable_shared_from_this<AppCore> {
  ApplicationContext context;
  StateStore states;
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;

  // Commands by full name.
  base::Mutex commands_mutex;
  std::map<std::string, CommandHandler, std::less<>> commands;

  // Events.
  base::Mutex events_mutex;
  ListenerId next_listener = 1;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners;

  // The runtime.
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;

  // The main thread and its queue of jobs.
  std::thread::id main_thread;
  base::Mutex jobs_mutex;
  std::deque<std::function<void()>> jobs;
  bool drain_scheduled = false;
  LoopState loop_state = LoopState::NotStarted;  // guarded by jobs_mutex

  // Main-thread only.
  GMainLoop* loop = nullptr;
  RunEventHandler on_event;
  bool exiting = false;
  int exit_code = 0;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, NativePtr<NativeWindow>, std::less<>> windows;
  std::vector<NativePtr<Tray>> trays;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  void start_runtime(std::size_t threads);
  void stop_runtime();

  base::Result<void, std::string> post_to_main(std::function<void()> job);
  void drain_jobs();

  void dispatch(Invocation::Request request, std::function<void(CommandResult)> reply);
  void deliver_run_event(RunEvent event);
  void request_exit(std::optional<int> code);
  void emit(std::string_view event, const Json& payload);

  // webview.cpp
  base::Result<void, std::string> build_window(const WindowOptions& options);
  void window_destroyed(const std::string& label);
  void destroy_windows();
  // tray.cpp
  base::Result<void, std::string> build_tray(const TrayIconOptions& options);
  void destroy_trays();
};

}  // namespace kestrano::shell::detail
