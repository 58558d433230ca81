// The generated application context: every value the shell needs about this program, fixed when the
// program is built and assembled once at start-up on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/rgba_image.h"
#include "shell/acl.h"
#include "shell/assets.h"
#include "shell/semver.h"
#include "shell/state.h"
#include "url/url.h"

namespace kestrano::shell {

struct AppSettings {
  std::string product_name;
  std::optional<std::string> version;  // absent: the version is the package's
  std::string identifier;
  url::Url dev_url;
  std::filesystem::path frontend_dist;
  std::optional<std::string> content_security_policy;  // none configured; see the asset protocol
  bool with_global_interface = true;
  std::vector<std::string> packaging_icons;
  std::map<std::string, Json> plugins;
};

struct PackageDetails {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct ApplicationContext {
  AppSettings settings;
  AssetProvider assets;
  image::RgbaImage default_window_icon;
  std::optional<image::RgbaImage> app_icon;
  std::optional<image::RgbaImage> tray_icon;
  PackageDetails package;
  CommandAccessTable access;
  // One empty state store per scope number of the command scopes, and one for the group scopes.
  std::map<std::uint64_t, std::unique_ptr<StateStore>> scope_states;
  std::unique_ptr<StateStore> group_scope_state;
  std::vector<std::string_view> interface_scripts;
};

inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;
inline constexpr std::string_view kProductName = "ZVK Kestrano Desktop Client";
inline constexpr std::string_view kIdentifier = "com.zvk-software.kestrano";
inline constexpr std::string_view kPackageName = "kestrano-client";
// The command of `core:app` that returns the version of the shell layer itself.
inline constexpr std::string_view kShellVersionCommand = "shell_version";

// The fifteen permission manifests, `core` first and `sentry` last.
ManifestMap all_manifests();
// What the program grants its pages: every window, local pages only, the default sets of `core`,
// `deep-link`, `log`, `opener` and `sentry`, and `fetch` of `http` denied.
std::vector<Capability> program_capabilities();

// Builds the whole record with the program's pages. A stored value that does not parse ends the
// process (a build defect).
ApplicationContext generated_context(const EmbeddedAssets& assets);

// Runs `make` on a new thread with an 8 MiB stack and gives back its result. Ends the process with
// "unable to create thread with 8MiB stack: " + the reason when the thread cannot be started.
ApplicationContext build_context_on_thread(std::function<ApplicationContext()> make);

}  // namespace kestrano::shell
