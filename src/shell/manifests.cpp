// The permission manifests of the shell's command groups and the program's grant. Each command c of
// a group has the permissions "allow-c" and "deny-c" (with '-' for '_'), each naming c alone.
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "startlink/allowed_hosts.h"

namespace kestrano::shell {
namespace {

// One command group as the manifest builder reads it: the group's name, the commands that each get
// an allow and a deny permission, and the identifiers that make up the group's "default" set. The
// views must point at data that outlives the specs.
struct GroupSpec {
  std::string_view name;
  std::vector<std::string_view> commands;
  std::vector<std::string_view> default_members;
};

// Turns a command name into its permission form by replacing each '_' with '-'. For example,
// "remove_data_store" becomes "remove-data-store", so its permissions are
// "allow-remove-data-store" and "deny-remove-data-store".
std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_')
      c = '-';
  return out;
}

// Builds a group's manifest: a "default" set made of the spec's default members, plus an allow and
// a deny permission for each command. For "core:event", "emit_to" yields "allow-emit-to" and
// "deny-emit-to". A group with no commands, such as "core", gets only its default set.
Manifest pair_manifest(const GroupSpec& spec) {
  Manifest manifest;
  PermissionSet set;
  set.identifier = "default";
  // The members are copied as written. They may name this group's own permissions ("allow-listen")
  // or another group's set ("core:path:default"), and nothing here checks that they exist.
  set.members.assign(spec.default_members.begin(), spec.default_members.end());
  manifest.default_set = std::move(set);
  for (std::string_view command : spec.commands) {
    Permission allow;
    allow.identifier = "allow-" + dashed(command);
    allow.allowed_commands = {std::string(command)};
    Permission deny;
    deny.identifier = "deny-" + dashed(command);
    deny.denied_commands = {std::string(command)};
    // Each permission is keyed by its identifier, so a command listed twice in a group still
    // leaves one allow and one deny entry instead of failing.
    manifest.permissions.insert_or_assign(allow.identifier, std::move(allow));
    manifest.permissions.insert_or_assign(deny.identifier, std::move(deny));
  }
  return manifest;
}

// The specs are built once, on the first call, and the same table is returned to every later call.
const std::vector<GroupSpec>& group_specs() {
  // This is declared before the table so that it is initialised first, and the view of it in the
  // core:app defaults points at a live string. It gives the shell's version command its "allow-"
  // name the same way pair_manifest does.
  static const std::string shell_version_permission = "allow-" + dashed(kShellVersionCommand);
  static const std::vector<GroupSpec> specs = {
      {"core", {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
        "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
        "set_app_theme", "set_dock_visibility", kShellVersionCommand, "version"},
       {"allow-version", "allow-name", shell_version_permission, "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"},
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
        "allow-remove-at", "allow-items", "allow-get", "allow-popup", "allow-create-default",
        "allow-set-as-app-menu", "allow-set-as-window-menu", "allow-text", "allow-set-text",
        "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
        "webview_position", "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
        "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
        "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
        "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
        "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
        "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
        "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
        "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
        "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
        "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
        "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable",
        "allow-is-visible", "allow-is-enabled", "allow-title", "allow-current-monitor",
        "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position", "allow-theme", "allow-is-always-on-top",
        "allow-internal-toggle-maximize"}},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"allow-get-current"}},
      {"http", {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"},
       {"allow-fetch", "allow-fetch-cancel", "allow-fetch-read-body", "allow-fetch-send"}},
      {"log", {"log"}, {"allow-log"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"},
       {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"sentry", {"breadcrumb", "envelope", "event"}, {"allow-envelope", "allow-breadcrumb"}},
  };
  return specs;
}

// Builds a scope entry of the form {"url": pattern}, which is the shape url_in_scopes reads. For
// example, url_scope("tel:*") gives {"url": "tel:*"}.
Json url_scope(std::string_view pattern) { return Json{{"url", std::string(pattern)}}; }

}  // namespace

// Maps each group name ("core:app", "http", and so on) to its manifest, built from the spec table
// in table order.
ManifestMap all_manifests() {
  ManifestMap manifests;
  for (const GroupSpec& spec : group_specs()) {
    Manifest manifest = pair_manifest(spec);
    // The opener group's default set names "allow-default-urls", which pair_manifest does not make
    // because it is not a command. It is added here as a permission with no commands, whose
    // allowed scope is four URL patterns.
    if (spec.name == "opener") {
      Permission urls;
      urls.identifier = "allow-default-urls";
      urls.allowed_scope = std::vector<Json>{url_scope("mailto:*"), url_scope("tel:*"),
                                             url_scope("http://*"), url_scope("https://*")};
      manifest.permissions.insert_or_assign(urls.identifier, std::move(urls));
    }
    // Every group name appears once in the table, so no manifest replaces another.
    manifests.insert_or_assign(std::string(spec.name), std::move(manifest));
  }
  return manifests;
}

// The program's single capability, for the window pattern "*". Each permission joins a group name
// to one of that group's identifiers; for example, "http:deny-fetch" is the deny permission that
// pair_manifest makes for the http group's "fetch".
std::vector<Capability> program_capabilities() {
  Capability capability;
  capability.windows = {"*"};
  capability.local = true;
  // The production API and web-application hosts, as in the start links' allowed hosts. They are
  // the scope of a denied command and therefore take effect nowhere.
  ScopeLists fetch_scope;
  fetch_scope.allow = {url_scope("https://" + std::string(startlink::kAllowedHosts[0])),
                       url_scope("https://" + std::string(startlink::kAllowedHosts[1]))};
  // std::nullopt gives a permission no scope of its own; only the http entry carries one.
  capability.permissions = {{"core:default", std::nullopt},   {"deep-link:default", std::nullopt},
                            {"log:default", std::nullopt},    {"opener:default", std::nullopt},
                            {"sentry:default", std::nullopt}, {"http:deny-fetch", fetch_scope}};
  return {capability};
}

}  // namespace kestrano::shell
