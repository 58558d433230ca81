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

// The platform's parts, opaque here: the event loop (app.cpp on GTK, app_windows.cpp on Windows),
// a page window (webview.cpp) and a tray icon (tray.cpp, tray_windows.cpp).
struct MainLoop;
struct NativeWindow;
struct Tray;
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
  // The platform's event loop while it exists; made and dropped on the main thread with
  // jobs_mutex held, so that wake_main_loop may read it from any thread under that lock.
  MainLoop* loop = nullptr;

  // Main-thread only.
  RunEventHandler on_event;
  bool exiting = false;
  int exit_code = 0;
  std::map<std::string, NativePtr<NativeWindow>, std::less<>> windows;
  std::vector<NativePtr<Tray>> trays;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  void start_runtime(std::size_t threads);
  void stop_runtime();

  // Queues the job for the main thread (runs it at once there while the loop runs). Fails once the
  // loop has ended, and when the loop cannot be woken for it: the job is then dropped unrun.
  base::Result<void, std::string> post_to_main(std::function<void()> job);
  void drain_jobs();

  void dispatch(Invocation::Request request, std::function<void(CommandResult)> reply);
  void deliver_run_event(RunEvent event);
  void request_exit(std::optional<int> code);
  void emit(std::string_view event, const Json& payload);

  // The platform's event loop (app.cpp, app_windows.cpp). open_main_loop makes it (a failure
  // ends the process), run_main_loop calls `start` once it runs and returns when quit_main_loop
  // was called, close_main_loop drops it. wake_main_loop is called with jobs_mutex held, from any
  // thread, when jobs wait for a drain: the loop calls drain_jobs soon. A loop that does not exist
  // yet drains the waiting jobs once it runs. The error says why no drain is coming (a full
  // message queue on Windows).
  void open_main_loop();
  void run_main_loop(const std::function<void()>& start);
  void quit_main_loop();
  void close_main_loop();
  base::Result<void, std::string> wake_main_loop();
  // webview.cpp, webview_windows.cpp
  base::Result<void, std::string> build_window(const WindowOptions& options);
  void destroy_windows();
  // Whether the window's native parts are still there, and the clean-up of a record that is
  // dropped once they are gone.
  static bool window_alive(const NativeWindow& window);
  static void release_window(NativeWindow& window);
  // The platform's window is gone (app_loop.cpp): its record is dropped, then, unless the
  // application exits, the run event and, after the last window, the exit request.
  void window_destroyed(const std::string& label);
  // tray.cpp, tray_windows.cpp
  base::Result<void, std::string> build_tray(const TrayIconOptions& options);
  void destroy_trays();
};

// Runs `action` with the native parts of the window so labelled on the main thread (forwarded
// there and waited for), or fails once the window is gone. For the platform's page windows.
template <class F>
auto on_window(const std::shared_ptr<AppCore>& core, const std::string& label, F action)
    -> base::Result<typename std::invoke_result_t<F, NativeWindow&>::value_type, std::string> {
  using R = std::invoke_result_t<F, NativeWindow&>;
  auto result = core->handle().run_on_main_thread_and_wait([core, label, action]() -> R {
    auto it = core->windows.find(label);
    if (it == core->windows.end() || !AppCore::window_alive(*it->second))
      return base::unexpected("no window with label `" + label + "`");
    return action(*it->second);
  });
  if (!result)
    return base::unexpected(result.error());
  return std::move(*result);
}

}  // namespace kestrano::shell::detail
