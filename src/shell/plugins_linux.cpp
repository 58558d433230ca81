// The plugins on Linux: the log file in the XDG data folder, deep links from the process's command
// line and a desktop entry, and the opener through GIO and the file manager on the session bus.
#include "shell/plugins.h"

#include <gio/gio.h>

#include <boost/asio/post.hpp>

#include <fstream>
#include <sstream>

#include "base/ascii.h"
#include "base/log_targets.h"

namespace kestrano::shell {

// --- log --------------------------------------------------------------------------------------

namespace {

// Maps the numeric levels 1 to 5 that the page script's log interface sends (trace 1 through error
// 5) onto base levels. Any other number yields nullopt, so page_log can reject it rather than
// guess a level.
std::optional<base::Level> page_level(int level) {
  switch (level) {
    case 1:
      return base::Level::Trace;
    case 2:
      return base::Level::Debug;
    case 3:
      return base::Level::Info;
    case 4:
      return base::Level::Warn;
    case 5:
      return base::Level::Error;
    default:
      return std::nullopt;
  }
}

// Reads level, message and the optional location in that order, and returns the first argument
// error unchanged. A present but unmapped level such as 7 becomes "invalid args `level` for
// command `...`: no log level 7". The entry goes to the webview target, with ":" and the location
// appended when the page passed one: location "app.js" gives kWebview + ":app.js". Success answers
// with an empty Json. The file, line and keyValues fields that the page may send are not read
// here.
CommandResult page_log(const Invocation& invocation) {
  auto level = invocation.arg<int>("level");
  if (!level)
    return base::unexpected(level.error());
  auto message = invocation.arg<std::string>("message");
  if (!message)
    return base::unexpected(message.error());
  // optional_arg yields a result that holds an optional. The outer check catches a malformed
  // value, and the inner one (*location) tells whether the page passed the argument at all.
  auto location = invocation.optional_arg<std::string>("location");
  if (!location)
    return base::unexpected(location.error());
  const auto mapped = page_level(*level);
  if (!mapped)
    return base::unexpected("invalid args `level` for command `" + invocation.command() +
                            "`: no log level " + std::to_string(*level));
  std::string target(base::targets::kWebview);
  if (*location)
    target += ":" + **location;
  base::log_at(*mapped, target, *message);
  return Json();
}

}  // namespace

// When a file name is configured, the log file path is resolved under the app's log folder before
// logging starts, because init_logging reads options_.config. Failing to find that folder, or
// failing to start logging, ends initialization before the log command is registered.
base::Result<void, std::string> LogPlugin::initialize(AppHandle& app) {
  if (options_.file_name) {
    auto dir = app.app_log_dir();
    if (!dir)
      return base::unexpected(dir.error());
    options_.config.file = *dir / *options_.file_name;
  }
  if (auto started = base::init_logging(options_.config); !started)
    return base::unexpected(started.error());
  // The handler runs page_log and passes its result, a value or an error text, back through
  // respond.
  app.add_command("plugin:log|log",
                  [](Invocation invocation) { invocation.respond(page_log(invocation)); });
  return {};
}

// --- deep-link --------------------------------------------------------------------------------

namespace {

// Reads the process's own arguments from /proc/self/cmdline, where they are separated by NUL
// bytes, and drops the first entry, the program itself. A missing or unreadable file yields an
// empty list.
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0'))
    arguments.push_back(argument);
  if (!arguments.empty())
    arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace

// Copies the product name and identifier for desktop_entry and register_schemes. If the settings
// hold a "deep-link" entry, desktop.schemes must be an array of strings, and each one is
// lowercased. Without that entry, schemes_ stays empty and initialization still succeeds. The
// get_current command rejects when page_form_ is unset, answers null when get_current holds no
// links, and otherwise returns an array mapped through page_form_.
base::Result<void, std::string> DeepLinkPlugin::initialize(AppHandle& app) {
  const ApplicationContext& context = app.context();
  product_name_ = context.settings.product_name;
  identifier_ = context.settings.identifier;
  // Cleared first so that a second initialize does not append the schemes again.
  schemes_.clear();
  if (auto it = context.settings.plugins.find("deep-link"); it != context.settings.plugins.end()) {
    const Json* schemes = nullptr;
    if (it->second.contains("desktop") && it->second["desktop"].contains("schemes"))
      schemes = &it->second["desktop"]["schemes"];
    if (!schemes || !schemes->is_array())
      return base::unexpected(std::string("the deep-link settings list no schemes"));
    for (const Json& scheme : *schemes) {
      if (!scheme.is_string())
        return base::unexpected(std::string("a deep-link scheme is not a text"));
      schemes_.push_back(base::ascii_lowercase(scheme.get<std::string>()));
    }
  }
  // Arguments set before initialize are kept; only an unset arguments_ falls back to the process's
  // own command line.
  if (!arguments_)
    arguments_ = process_arguments();
  app.add_command("plugin:deep-link|get_current", [this](Invocation invocation) {
    if (!page_form_) {
      invocation.reject("the current links are not shown to pages");
      return;
    }
    auto current = get_current();
    if (!current) {
      invocation.reject(current.error());
      return;
    }
    if (!*current) {
      invocation.resolve(Json());
      return;
    }
    Json links = Json::array();
    for (const url::Url& link : **current)
      links.push_back(page_form_(link));
    invocation.resolve(links);
  });
  return {};
}

// Builds the text of a hidden desktop entry that runs the executable with the link as %u and
// declares one x-scheme-handler MIME type per scheme, each ending in ';'. For schemes {"myapp"}
// and path /opt/a b/app, the lines are Exec="/opt/a b/app" %u and MimeType=x-scheme-handler/myapp;
// and with no schemes MimeType stays empty.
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

// Writes <identifier>.desktop into the "applications" folder that sits beside the app's data
// folder under the same parent. Missing folders are created, and the file's path is returned. The
// stream truncates, so a changed path or scheme list replaces the earlier entry.
base::Result<std::filesystem::path, std::string> DeepLinkPlugin::register_schemes(
    const AppHandle& app) const {
  auto exe = executable_path();
  if (!exe)
    return base::unexpected(exe.error());
  auto data = app.app_data_dir();
  if (!data)
    return base::unexpected(data.error());
  const std::filesystem::path folder = data->parent_path() / "applications";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return base::unexpected("cannot create " + folder.string() + ": " + error.message());
  const std::filesystem::path file = folder / (identifier_ + ".desktop");
  std::ofstream(file, std::ios::trunc) << desktop_entry(*exe);
  // The stream's own state is not checked: only a file that is absent after the write is reported.
  if (!std::filesystem::exists(file))
    return base::unexpected("cannot write " + file.string());
  return file;
}

// --- opener -----------------------------------------------------------------------------------

namespace {

// Asks GIO to open the URI with its default handler. On failure the GError's message, or "no
// handler" when GIO gave none, is wrapped as "cannot open <uri>: <text>", and the error is freed
// once.
base::Result<void, std::string> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return {};
  std::string text = error ? error->message : "no handler";
  if (error)
    g_error_free(error);
  return base::unexpected("cannot open " + uri + ": " + text);
}

// Converts a path to a file URI through GLib. On failure the error is freed and the result is an
// empty string. The GLib buffer is copied into the std::string before g_free.
std::string file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (error)
    g_error_free(error);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Only a URL allowed by the opener scopes granted to this invocation is passed on. Any other URL
// yields "Not allowed to open url <url>" and nothing is launched. The "with" argument that the
// page may send is not read.
CommandResult open_url(const Invocation& invocation) {
  auto url = invocation.arg<std::string>("url");
  if (!url)
    return base::unexpected(url.error());
  const auto scopes = invocation.app().context().access.scopes_for("opener", invocation.grants());
  if (!url_in_scopes(*url, scopes))
    return base::unexpected("Not allowed to open url " + *url);
  if (auto opened = launch_default(*url); !opened)
    return base::unexpected(opened.error());
  return Json();
}

// Rejects an empty list and any relative path before anything is shown, and normalizes each path
// lexically, so /a/./b/../c becomes /a/c. The file manager gets all paths in one call. If that
// call fails for any reason, only the folder of the first path is opened.
CommandResult reveal_item_in_dir(const Invocation& invocation) {
  auto paths = invocation.arg<std::vector<std::string>>("paths");
  if (!paths)
    return base::unexpected(paths.error());
  if (paths->empty())
    return base::unexpected(std::string("no path to reveal"));
  std::vector<std::filesystem::path> files;
  for (const std::string& path : *paths) {
    const std::filesystem::path file(path);
    if (!file.is_absolute())
      return base::unexpected("not an absolute path: " + path);
    files.push_back(file.lexically_normal());
  }
  if (auto shown = show_items_in_file_manager(files); shown)
    return Json();
  // No file manager on the bus: open the folder of the first item.
  if (auto opened = launch_default(file_uri(files.front().parent_path())); !opened)
    return base::unexpected(opened.error());
  return Json();
}

}  // namespace

// Asks the FileManager1 service on the session bus to show the items, passing their file URIs and
// an empty second string, and waits up to 5000 ms for the reply. The bus reference is released
// before the reply is checked. A missing bus or reply returns GLib's message, or a fixed text when
// GLib gave none.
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

// Each command is wrapped so that its handler only posts the work to the app's executor and
// returns at once. The command then runs on that executor and responds with its result, using the
// copy of the invocation captured by the posted lambda.
base::Result<void, std::string> OpenerPlugin::initialize(AppHandle& app) {
  // Both may wait for another process: run them on the runtime, not on the main thread.
  auto async = [](CommandResult (*command)(const Invocation&)) {
    return [command](Invocation invocation) {
      const AppHandle app = invocation.app();
      boost::asio::post(app.executor(),
                        [command, invocation] { invocation.respond(command(invocation)); });
    };
  };
  app.add_command("plugin:opener|open_url", async(open_url));
  app.add_command("plugin:opener|reveal_item_in_dir", async(reveal_item_in_dir));
  return {};
}

// Resolves the /proc/self/exe link to the running executable's path. A read failure yields the
// system error's message.
base::Result<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return base::unexpected("cannot read /proc/self/exe: " + error.message());
  return path;
}

}  // namespace kestrano::shell
