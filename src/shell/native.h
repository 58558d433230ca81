// The native parts of the GTK event loop, page windows and tray icons. Private to the shell.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>

namespace kestrano::shell::detail {

struct AppCore;

// The main loop of GTK's default context, and the web context that the page windows share (made
// with the first window, dropped with the last).
struct MainLoop {
  GMainLoop* loop = nullptr;
  WebKitWebContext* web_context = nullptr;
};

struct NativeWindow {
  std::weak_ptr<AppCore> core;
  std::string label;
  std::string origin;  // scheme://host[:port] that the window may show
  bool own = true;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
};

struct Tray {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::filesystem::path folder;
};

}  // namespace kestrano::shell::detail
