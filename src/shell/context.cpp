/*
 * Assembles the program's application context from values compiled into the program: settings,
 * assets, package details, the resolved command access table, empty state stores and the default
 * window icon. Any fixed value that fails to parse or resolve ends the process instead of
 * returning an error. `build_context_on_thread` runs such a factory on a new thread with a larger
 * stack and waits for it. The caller gets the finished context only after the thread has been
 * joined.
 */
#include "shell/context.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <utility>

#include "base/fatal.h"
#include "base/log.h"
#include "shell/icon.h"
#include "shell/scripts.h"

#ifndef KESTRANO_VERSION
#error "KESTRANO_VERSION must be defined by the build"
#endif
#ifndef KESTRANO_COMPANY_NAME
#error "KESTRANO_COMPANY_NAME must be defined by the build"
#endif

namespace kestrano::shell {
namespace {

// These overloads let `must` format the error of either a text result or a URL parse result.
std::string error_text(const std::string& error) { return error; }
std::string error_text(url::UrlError error) { return std::string(url::url_error_text(error)); }

// Unwraps a parse result of a constant. A failure can only come from the built-in value, so it
// ends the process with the value's name and the error text.
template <class T, class E>
T must(base::Result<T, E> result, std::string_view what) {
  if (!result)
    base::fatal(base::cat("Bug: the application context's ", what, " does not parse: ",
                          error_text(result.error())));
  return std::move(result).value();
}

// Product name, identifier, development URL, page folder and packaging icons are fixed here.
// `version` and `content_security_policy` are left empty.
AppSettings program_settings() {
  AppSettings settings;
  settings.product_name = std::string(kProductName);
  settings.identifier = std::string(kIdentifier);
  settings.dev_url = must(url::Url::parse("http://127.0.0.1:1420/"), "development URL");
  settings.frontend_dist = "../../pages/dist";
  settings.with_global_interface = true;
  settings.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                              "icons/icon.icns", "icons/icon.ico"};
  // The deep-link plugin's configuration, as nested JSON {"desktop": {"schemes": [...]}}.
  settings.plugins.insert_or_assign(
      "deep-link", Json{{"desktop", {{"schemes", Json::array({"zvk-kestrano", "davodiveze"})}}}});
  return settings;
}

}  // namespace

ApplicationContext generated_context(const EmbeddedAssets& assets) {
  ApplicationContext context;
  context.settings = program_settings();
  context.assets = AssetProvider(assets);
  context.package.version = must(Version::parse(KESTRANO_VERSION), "version");
  context.package.name = std::string(kProductName);
  context.package.authors = KESTRANO_COMPANY_NAME;
  context.package.description = std::string(kProductName);
  context.package.package_name = std::string(kPackageName);
  // Resolves the permission manifests against the granted capabilities. An unresolvable
  // combination ends the process with the resolver's message.
  auto access = CommandAccessTable::resolve(all_manifests(), program_capabilities());
  if (!access)
    base::fatal("Bug: the command access table does not resolve: " + access.error());
  context.access = std::move(*access);
  context.access.app_commands_checked = false;
  // Creates one state store per scope number. try_emplace leaves an entry that already exists in
  // place.
  for (const auto& [number, lists] : context.access.command_scopes)
    context.scope_states.try_emplace(number, std::make_unique<StateStore>());
  context.group_scope_state = std::make_unique<StateStore>();
  // The default window icon is rendered at 32 pixels square while the context is built.
  context.default_window_icon = application_icon(32);
  for (std::string_view script : interface_scripts())
    context.interface_scripts.push_back(script);
  return context;
}

namespace {

// Shared between the caller and the worker thread. The worker fills `result`, and the caller reads
// it only after pthread_join, which orders the two accesses.
struct ThreadJob {
  std::function<ApplicationContext()> make;
  std::optional<ApplicationContext> result;
};

// An exception leaving a thread's start routine would terminate the process without a message. It
// is therefore caught here and reported through base::fatal with its text where one exists.
void* context_thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    job->result.emplace(job->make());
  } catch (const std::exception& error) {
    base::fatal(base::cat("creating the generated application context failed: ", error.what()));
  } catch (...) {
    base::fatal("creating the generated application context failed");
  }
  return nullptr;
}

}  // namespace

ApplicationContext build_context_on_thread(std::function<ApplicationContext()> make) {
  ThreadJob job{std::move(make), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // If the stack size cannot be set, the thread is not created and the same fatal message reports
  // the reason.
  int error = pthread_attr_setstacksize(&attributes, kContextThreadStackSize);
  pthread_t thread{};
  if (error == 0)
    error = pthread_create(&thread, &attributes, context_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0)
    base::fatal(base::cat("unable to create thread with 8MiB stack: ", std::strerror(error)));
  // The name "create-context" has 14 characters, within the 15 that Linux allows for a thread
  // name. It is set after creation, so the thread may start unnamed.
  pthread_setname_np(thread, "create-context");
  // Blocks until `make` has returned. This keeps `job`, which lives on this stack frame, valid for
  // the worker's whole life.
  pthread_join(thread, nullptr);
  // context_thread_main either fills the result or ends the process, so this check only guards the
  // move below.
  if (!job.result)
    base::fatal("creating the generated application context failed");
  return std::move(*job.result);
}

}  // namespace kestrano::shell
