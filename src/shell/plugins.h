// The shell's plugins, in the order the program registers them: http, log, crash-report bridge,
// deep link, opener. Each has a name (its command group) and registers its page commands as
// "plugin:" + name + "|" + command.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "shell/app.h"
#include "url/url.h"

namespace kestrano::shell {

// "http": the page-script interface of fetches. The program's grant denies `fetch` and grants
// none of the other commands, so the plugin runs no command for a page.
class HttpPlugin : public Plugin {
 public:
  std::string_view name() const override { return "http"; }
  base::Result<void, std::string> initialize(AppHandle& app) override;
};

// "log": starts the log facade with `config` (the file, when `file_name` is given, in the
// application's log directory, created when missing) and writes the pages' lines
// ("plugin:log|log" with level 1 trace to 5 error, message, location) under the target "webview",
// or "webview:" + the location.
struct LogPluginOptions {
  base::LogConfig config;
  std::optional<std::string> file_name;  // e.g. "kestrano-client.log"
};
class LogPlugin : public Plugin {
 public:
  explicit LogPlugin(LogPluginOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return "log"; }
  base::Result<void, std::string> initialize(AppHandle& app) override;
  // The log file in use, once initialised.
  const std::optional<std::filesystem::path>& file() const { return options_.config.file; }

 private:
  LogPluginOptions options_;
};

// "sentry": the crash-report bridge. Its page script (the crash reporter's browser script) goes
// into every page; its commands hand what the pages send to the crash reporter.
struct CrashReportBridgeOptions {
  std::string page_script;
  // The arguments of "plugin:sentry|envelope" and "plugin:sentry|breadcrumb", as the page sent
  // them; the program's crash reporter fills these in. Unset: the command fails.
  std::function<CommandResult(const Json& args)> envelope;
  std::function<CommandResult(const Json& args)> breadcrumb;
};
class CrashReportBridgePlugin : public Plugin {
 public:
  explicit CrashReportBridgePlugin(CrashReportBridgeOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return "sentry"; }
  base::Result<void, std::string> initialize(AppHandle& app) override;
  std::vector<std::string> page_scripts() const override;

 private:
  CrashReportBridgeOptions options_;
};

// "deep-link": the links the process was started with and the event "deep-link://new-url". The
// schemes come from the application context's plugin settings ("deep-link" -> desktop ->
// schemes). On Linux the browser starts a new process for every link, passing it as an argument;
// the schemes are registered as a desktop entry whose MIME types are "x-scheme-handler/" + scheme.
class DeepLinkPlugin : public Plugin {
 public:
  // The text of a link as the pages may see it ("plugin:deep-link|get_current"): links carry
  // secrets, so the program decides what of them a page gets. Without it the command refuses.
  using PageForm = std::function<std::string(const url::Url&)>;

  // The process's arguments after the program name; by default read from /proc/self/cmdline.
  explicit DeepLinkPlugin(std::optional<std::vector<std::string>> arguments = std::nullopt,
                          PageForm page_form = {})
      : arguments_(std::move(arguments)), page_form_(std::move(page_form)) {}
  std::string_view name() const override { return "deep-link"; }
  base::Result<void, std::string> initialize(AppHandle& app) override;

  const std::vector<std::string>& schemes() const { return schemes_; }
  // The arguments that are links of the registered schemes, in order; nothing when there are
  // none; an error text when the first such argument is no valid URL. A later one that is none is
  // left out: it cannot spoil the link that the process was started with.
  base::Result<std::optional<std::vector<url::Url>>, std::string> get_current() const;
  // Emits "deep-link://new-url" with the links as a JSON array of texts.
  void emit_new_urls(const AppHandle& app, const std::vector<std::string>& urls) const;

  // The desktop entry that registers the schemes for the program at `executable`.
  std::string desktop_entry(const std::filesystem::path& executable) const;
  // Writes it to $XDG_DATA_HOME/applications/<identifier>.desktop.
  base::Result<std::filesystem::path, std::string> register_schemes(const AppHandle& app) const;

 private:
  std::optional<std::vector<std::string>> arguments_;
  PageForm page_form_;
  std::vector<std::string> schemes_;
  std::string product_name_;
  std::string identifier_;
};

// "opener": `open_url` opens a URL with the system's default handler when the command's scopes
// allow it ("Not allowed to open url " + url otherwise); `reveal_item_in_dir` shows files in the
// file manager (org.freedesktop.FileManager1.ShowItems on the session bus, else the folder with the
// default handler). Its page script opens links meant for a new window with `open_url`.
class OpenerPlugin : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  base::Result<void, std::string> initialize(AppHandle& app) override;
  std::vector<std::string> page_scripts() const override;
};

// Whether the URL is allowed by the scope lists: it matches an allowed "url" pattern of one of them
// and no denied pattern of any.
bool url_in_scopes(std::string_view url, const std::vector<const ScopeLists*>& scopes);

// Asks the file manager on the session bus to show the files; an error text when none answers.
base::Result<void, std::string> show_items_in_file_manager(const std::vector<std::filesystem::path>& paths);

// The running program's path (/proc/self/exe), or an error text.
base::Result<std::filesystem::path, std::string> executable_path();

}  // namespace kestrano::shell
