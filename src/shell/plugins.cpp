// The parts of the plugins that need nothing of the platform: the http plugin, the crash-report
// bridge, the deep-link plugin's current links and event, and the opener's scope check and page
// script. The rest is the platform's (plugins_linux.cpp).
#include "shell/plugins.h"

#include <algorithm>

#include "base/ascii.h"

namespace kestrano::shell {

// --- http -------------------------------------------------------------------------------------

base::Result<void, std::string> HttpPlugin::initialize(AppHandle&) {
  // Registers no command and needs no set-up.
  return {};
}

// --- sentry -----------------------------------------------------------------------------------

base::Result<void, std::string> CrashReportBridgePlugin::initialize(AppHandle& app) {
  // Each command keeps its own copy of the hook. An unset hook is found at call time, and the page
  // then gets a refusal.
  auto bind = [](std::function<CommandResult(const Json&)> hook) {
    return [hook](Invocation invocation) {
      if (!hook) {
        invocation.reject("crash reporting is not set up");
        return;
      }
      invocation.respond(hook(invocation.args()));
    };
  };
  app.add_command("plugin:sentry|envelope", bind(options_.envelope));
  app.add_command("plugin:sentry|breadcrumb", bind(options_.breadcrumb));
  return {};
}

std::vector<std::string> CrashReportBridgePlugin::page_scripts() const {
  // An empty script text means no page script at all, not an empty one.
  if (options_.page_script.empty())
    return {};
  return {options_.page_script};
}

// --- deep-link --------------------------------------------------------------------------------

base::Result<std::optional<std::vector<url::Url>>, std::string> DeepLinkPlugin::get_current()
    const {
  std::vector<url::Url> links;
  // Without arguments there are no links. An argument with no ':' (such as "--verbose") or whose
  // lowercased scheme is not registered is skipped without parsing.
  for (const std::string& argument : arguments_.value_or(std::vector<std::string>{})) {
    const auto colon = argument.find(':');
    if (colon == std::string::npos)
      continue;
    const std::string scheme = base::ascii_lowercase(std::string_view(argument).substr(0, colon));
    if (std::find(schemes_.begin(), schemes_.end(), scheme) == schemes_.end())
      continue;
    auto parsed = url::Url::parse(argument);
    // links.empty() marks the first link of a registered scheme; only that one turns a parse
    // failure into an error.
    if (!parsed) {
      if (!links.empty())
        continue;
      return base::unexpected("invalid link: " + std::string(url::url_error_text(parsed.error())));
    }
    links.push_back(std::move(*parsed));
  }
  // No links give an empty optional, which the page command answers with null.
  if (links.empty())
    return std::optional<std::vector<url::Url>>();
  return std::optional<std::vector<url::Url>>(std::move(links));
}

void DeepLinkPlugin::emit_new_urls(const AppHandle& app,
                                   const std::vector<std::string>& urls) const {
  // The texts are sent as given, not parsed or checked against the schemes.
  app.emit(kDeepLinkEvent, Json(urls));
}

// --- opener -----------------------------------------------------------------------------------

bool url_in_scopes(std::string_view url, const std::vector<const ScopeLists*>& scopes) {
  // An entry matches only when it is an object with a text "url" whose pattern compiles and
  // matches; anything else matches nothing.
  auto matches = [&](const Json& value) {
    if (!value.is_object() || !value.contains("url") || !value["url"].is_string())
      return false;
    auto pattern = GlobPattern::compile(value["url"].get<std::string>());
    return pattern && pattern->matches(url);
  };
  bool allowed = false;
  for (const ScopeLists* lists : scopes) {
    for (const Json& value : lists->deny)
      if (matches(value))
        return false;
    for (const Json& value : lists->allow)
      allowed = allowed || matches(value);
  }
  return allowed;
}

std::vector<std::string> OpenerPlugin::page_scripts() const {
  return {std::string(opener_click_script())};
}

}  // namespace kestrano::shell
