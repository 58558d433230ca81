// The plugins' Linux parts: the process's arguments from /proc/self/cmdline, the desktop entry that
// registers the start-link schemes, and the opener through GIO and the file manager on the session
// bus.
#include <gio/gio.h>

#include <fstream>
#include <sstream>

#include "shell/plugins.h"

namespace kestrano::shell {

// --- deep-link --------------------------------------------------------------------------------

std::vector<std::string> command_line_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0'))
    arguments.push_back(argument);
  if (!arguments.empty())
    arguments.erase(arguments.begin());
  return arguments;
}

std::string DeepLinkPlugin::desktop_entry(const std::filesystem::path& executable) const {
  std::ostringstream out;
  std::string exec = executable.string();
  // Exec quoting of the desktop entry specification: quote the path, escape its specials.
  std::string quoted = "\"";
  for (char c : exec) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  out << "[Desktop Entry]\nType=Application\nName=" << product_name_ << "\nExec=" << quoted
      << " %u\nTerminal=false\nNoDisplay=true\nMimeType=";
  for (const std::string& scheme : schemes_)
    out << "x-scheme-handler/" << scheme << ";";
  out << "\n";
  return out.str();
}

base::Result<void, std::string> DeepLinkPlugin::register_schemes(
    const AppHandle& app, const std::filesystem::path& executable) const {
  auto data = app.app_data_dir();
  if (!data)
    return base::unexpected(data.error());
  const std::filesystem::path folder = data->parent_path() / "applications";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return base::unexpected("cannot create " + folder.string() + ": " + error.message());
  const std::filesystem::path file = folder / (identifier_ + ".desktop");
  std::ofstream out(file, std::ios::trunc);
  out << desktop_entry(executable);
  out.close();
  if (!out)
    return base::unexpected("cannot write " + file.string());
  return {};
}

// --- opener -----------------------------------------------------------------------------------

namespace {

std::string file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (error)
    g_error_free(error);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Asks the file manager on the session bus to show the files; an error text when none answers.
base::Result<void, std::string> show_items_in_file_manager(
    const std::vector<std::filesystem::path>& paths) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    if (error)
      g_error_free(error);
    return base::unexpected(text);
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : paths)
    g_variant_builder_add(&uris, "s", file_uri(path).c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string text = error ? error->message : "no reply";
    if (error)
      g_error_free(error);
    return base::unexpected(text);
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace

base::Result<void, std::string> open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
    return {};
  std::string text = error ? error->message : "no handler";
  if (error)
    g_error_free(error);
  return base::unexpected("cannot open " + url + ": " + text);
}

base::Result<void, std::string> reveal_in_file_manager(
    const std::vector<std::filesystem::path>& paths) {
  if (auto shown = show_items_in_file_manager(paths); shown)
    return {};
  // No file manager on the bus: open the folder of the first item.
  return open_with_default_handler(file_uri(paths.front().parent_path()));
}

base::Result<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return base::unexpected("cannot read /proc/self/exe: " + error.message());
  return path;
}

}  // namespace kestrano::shell
