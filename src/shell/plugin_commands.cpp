// The log, deep-link and opener plugins' set-up and commands, written once over the platform's
// parts (plugins_linux.cpp, plugins_windows.cpp): the log folder, the process's arguments, the
// default handler and the file manager.
#include <boost/asio/post.hpp>

#include "base/ascii.h"
#include "base/log_targets.h"
#include "base/utf.h"
#include "shell/plugins.h"

namespace kestrano::shell {

// --- log --------------------------------------------------------------------------------------

namespace {

// Any number other than 1 to 5, such as 0 or 6, gets no level, and the command fails.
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

// Reads level, message and the optional location in that order, returning the first argument
// error. A level of 7 fails with "... no log level 7". On success it writes the line and answers
// JSON null.
CommandResult page_log(const Invocation& invocation) {
  auto level = invocation.arg<int>("level");
  if (!level)
    return base::unexpected(level.error());
  auto message = invocation.arg<std::string>("message");
  if (!message)
    return base::unexpected(message.error());
  auto location = invocation.optional_arg<std::string>("location");
  if (!location)
    return base::unexpected(location.error());
  const auto mapped = page_level(*level);
  if (!mapped)
    return base::unexpected("invalid args `level` for command `" + invocation.command() +
                            "`: no log level " + std::to_string(*level));
  std::string target(base::targets::kWebview);
  // Only a present location extends the target; for example, "app.js" gives the webview target +
  // ":app.js".
  if (*location)
    target += ":" + **location;
  base::log_at(*mapped, target, *message);
  return Json();
}

}  // namespace

base::Result<void, std::string> LogPlugin::initialize(AppHandle& app) {
  if (options_.file_name) {
    auto dir = app.app_log_dir();
    if (!dir)
      return base::unexpected(dir.error());
    // The log file's path is settled before logging starts. A failure to get the log directory
    // returns before logging starts and before the command is registered.
    options_.config.file = *dir / *options_.file_name;
  }
  if (auto started = base::init_logging(options_.config); !started)
    return base::unexpected(started.error());
  app.add_command("plugin:log|log",
                  [](Invocation invocation) { invocation.respond(page_log(invocation)); });
  return {};
}

// --- deep-link --------------------------------------------------------------------------------

base::Result<void, std::string> DeepLinkPlugin::initialize(AppHandle& app) {
  const ApplicationContext& context = app.context();
  product_name_ = context.settings.product_name;
  identifier_ = context.settings.identifier;
  // Cleared so that a second initialize does not add the schemes twice.
  schemes_.clear();
  // Without a "deep-link" settings entry the plugin has no schemes, so get_current finds no links.
  // An entry without a desktop schemes array, or with a non-text scheme, fails the set-up.
  if (auto it = context.settings.plugins.find("deep-link"); it != context.settings.plugins.end()) {
    const Json* schemes = nullptr;
    if (it->second.contains("desktop") && it->second["desktop"].contains("schemes"))
      schemes = &it->second["desktop"]["schemes"];
    if (!schemes || !schemes->is_array())
      return base::unexpected(std::string("the deep-link settings list no schemes"));
    for (const Json& scheme : *schemes) {
      if (!scheme.is_string())
        return base::unexpected(std::string("a deep-link scheme is not a text"));
      // Lowercased because get_current lowercases each argument's scheme before comparing.
      schemes_.push_back(base::ascii_lowercase(scheme.get<std::string>()));
    }
  }
  // Arguments given to the constructor are kept; otherwise they are read from the process.
  if (!arguments_)
    arguments_ = command_line_arguments();
  // The handler captures this, so the plugin must live as long as the command can be called. It
  // refuses before reading any link when no page form is set, and it answers JSON null rather than
  // an empty array when there are no links.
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

// --- opener -----------------------------------------------------------------------------------

namespace {

CommandResult open_url(const Invocation& invocation) {
  auto url = invocation.arg<std::string>("url");
  if (!url)
    return base::unexpected(url.error());
  // Only the scopes that the invocation's grants give the opener group count, and the URL is
  // checked before anything is opened.
  const auto scopes = invocation.app().context().access.scopes_for("opener", invocation.grants());
  if (!url_in_scopes(*url, scopes))
    return base::unexpected("Not allowed to open url " + *url);
  if (auto opened = open_with_default_handler(*url); !opened)
    return base::unexpected(opened.error());
  return Json();
}

CommandResult reveal_item_in_dir(const Invocation& invocation) {
  auto paths = invocation.arg<std::vector<std::string>>("paths");
  if (!paths)
    return base::unexpected(paths.error());
  // An empty list fails. Then every path must be absolute, and the first one that is not fails the
  // command before any file is shown.
  if (paths->empty())
    return base::unexpected(std::string("no path to reveal"));
  std::vector<std::filesystem::path> files;
  for (const std::string& path : *paths) {
    const std::filesystem::path file = base::path_from_utf8(path);
    if (!file.is_absolute())
      return base::unexpected("not an absolute path: " + path);
    // This is normalised without touching the disk: "/home/a/../b/f.txt" becomes "/home/b/f.txt".
    files.push_back(file.lexically_normal());
  }
  if (auto shown = reveal_in_file_manager(files); !shown)
    return base::unexpected(shown.error());
  return Json();
}

}  // namespace

base::Result<void, std::string> OpenerPlugin::initialize(AppHandle& app) {
  // Both may wait for another process: run them on the runtime, not on the main thread.
  auto async = [](CommandResult (*command)(const Invocation&)) {
    // The wrapper posts a task that holds the invocation and command by value, so the task keeps
    // what it needs after the handler returns; the answer is sent from the executor.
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

}  // namespace kestrano::shell
