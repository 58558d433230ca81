// The shell's event loop on GTK (the main loop of the default context) and the application's
// folders under $XDG_DATA_HOME.
#include "shell/app.h"

#include <gtk/gtk.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/app_core.h"
#include "shell/native.h"

namespace kestrano::shell {
namespace detail {

namespace {

struct DrainData {
  std::weak_ptr<AppCore> core;
};

gboolean drain_callback(gpointer data) {
  if (auto core = static_cast<DrainData*>(data)->core.lock())
    core->drain_jobs();
  return G_SOURCE_REMOVE;
}

void drain_destroy(gpointer data) {
  delete static_cast<DrainData*>(data);
}

}  // namespace

// The default main context exists before any loop runs it, so a drain scheduled before the loop
// waits there until the loop starts. Adding a source cannot fail.
base::Result<void, std::string> AppCore::wake_main_loop() {
  g_idle_add_full(G_PRIORITY_DEFAULT, drain_callback, new DrainData{weak_from_this()},
                  drain_destroy);
  return {};
}

void AppCore::open_main_loop() {
  if (!gtk_init_check(nullptr, nullptr))
    base::fatal("Failed to initialise GTK: cannot open the display");
  auto* made = new MainLoop{g_main_loop_new(nullptr, FALSE)};
  std::lock_guard lock(jobs_mutex);
  loop = made;
}

void AppCore::run_main_loop(const std::function<void()>& start) {
  // `start` runs before the drains that wait already: its source has the higher priority.
  struct Start {
    std::function<void()> start;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        static_cast<Start*>(data)->start();
        return G_SOURCE_REMOVE;
      },
      new Start{start}, [](gpointer data) { delete static_cast<Start*>(data); });
  g_main_loop_run(loop->loop);
}

void AppCore::quit_main_loop() {
  g_main_loop_quit(loop->loop);
}

void AppCore::close_main_loop() {
  MainLoop* closing = nullptr;
  {
    std::lock_guard lock(jobs_mutex);
    closing = std::exchange(loop, nullptr);
  }
  g_main_loop_unref(closing->loop);
  delete closing;
}

}  // namespace detail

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

}  // namespace kestrano::shell
