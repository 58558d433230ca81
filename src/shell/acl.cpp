/*
 * Compiles glob patterns, expands the permission identifiers that capabilities name into command
 * grants, and checks command invocations against the resulting table. `resolve` compiles each
 * capability's window, webview and remote-URL globs and expands each permission or nested set
 * through `expand`. It then files one grant per origin under every allowed or denied command key
 * and appends the permission's scope lists to its group. `admit` checks the denied keys first,
 * then keeps the allowed grants whose origin and labels match. `scopes_for` collects the scope
 * lists those grants name, plus the group's.
 */
#include "shell/acl.h"

#include <functional>
#include <set>

namespace kestrano::shell {

base::Result<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.text_ = std::string(pattern);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      // Consecutive stars collapse into one AnyRun token: "a**b" compiles to Literal a, AnyRun,
      // Literal b, so matching remembers one star instead of two.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Kind::AnyRun)
        glob.tokens_.push_back({Kind::AnyRun, 0});
    } else if (c == '?') {
      glob.tokens_.push_back({Kind::AnyOne, 0});
    } else if (c == '\\') {
      // A pattern ending in a single backslash has nothing to escape and fails to compile.
      if (++i == pattern.size())
        return base::unexpected("invalid pattern `" + std::string(pattern) + "`: dangling escape");
      glob.tokens_.push_back({Kind::Literal, pattern[i]});
    } else {
      glob.tokens_.push_back({Kind::Literal, c});
    }
  }
  return glob;
}

bool GlobPattern::matches(std::string_view text) const {
  // Greedy matching with one remembered star: linear for patterns without nested ambiguity.
  std::size_t t = 0, p = 0;
  std::size_t star = std::string::npos, star_text = 0;
  while (t < text.size()) {
    // Trace of "a*c" against "abc": `a` matches, the star at p=1 is remembered with star_text=1,
    // and Literal c against 'b' falls to the backtrack branch. That branch retries from p=2 with
    // t=2, where c matches.
    if (p < tokens_.size() && tokens_[p].kind == Kind::AnyRun) {
      star = p++;
      star_text = t;
    } else if (p < tokens_.size() &&
               (tokens_[p].kind == Kind::AnyOne || tokens_[p].c == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // Only the latest star is retried; it absorbs one more character of text on each retry.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  // Leftover stars match the empty rest, so "ab*" matches "ab"; an empty pattern matches only
  // empty text.
  while (p < tokens_.size() && tokens_[p].kind == Kind::AnyRun)
    ++p;
  return p == tokens_.size();
}

std::string command_key(std::string_view group, std::string_view command) {
  constexpr std::string_view core = "core:";
  // command_key("core:event", "listen") gives "plugin:event|listen"; command_key("log", "log")
  // gives "plugin:log|log".
  if (group.substr(0, core.size()) == core)
    group.remove_prefix(core.size());
  return "plugin:" + std::string(group) + "|" + std::string(command);
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

namespace {

std::pair<std::string, std::string> split_identifier(std::string_view identifier) {
  // The last colon splits: "core:event:default" gives group "core:event" and name "default".
  // Without a colon the group is empty.
  const auto colon = identifier.rfind(':');
  if (colon == std::string_view::npos)
    return {"", std::string(identifier)};
  return {std::string(identifier.substr(0, colon)), std::string(identifier.substr(colon + 1))};
}

using Granted = std::vector<std::pair<std::string, const Permission*>>;

base::Result<void, std::string> expand(const ManifestMap& manifests, const std::string& group,
                                       const std::string& name, std::set<std::string>& visiting,
                                       Granted& out) {
  const std::string full = group + ":" + name;
  const auto manifest = manifests.find(group);
  if (manifest == manifests.end())
    return base::unexpected("Permission " + full + " not found");
  const PermissionSet* set = nullptr;
  // The name "default" takes the manifest's default set when it has one; otherwise it is looked up
  // like any other set or permission name.
  if (name == "default" && manifest->second.default_set)
    set = &*manifest->second.default_set;
  else if (auto it = manifest->second.sets.find(name); it != manifest->second.sets.end())
    set = &it->second;
  if (set) {
    // `visiting` holds only the sets on the current expansion path, since each is erased once
    // finished. A set reached twice through separate branches is expanded twice, and only
    // re-entering a set still being expanded fails.
    if (!visiting.insert(full).second)
      return base::unexpected("Permission set " + full + " includes itself");
    for (const std::string& member : set->members) {
      auto [member_group, member_name] =
          member.find(':') == std::string::npos ? std::pair{group, member} : split_identifier(member);
      if (auto result = expand(manifests, member_group, member_name, visiting, out); !result)
        return result;
    }
    visiting.erase(full);
    return {};
  }
  const auto permission = manifest->second.permissions.find(name);
  if (permission == manifest->second.permissions.end())
    return base::unexpected("Permission " + full + " not found");
  out.emplace_back(group, &permission->second);
  return {};
}

base::Result<std::vector<GlobPattern>, std::string> compile_all(const std::vector<std::string>& patterns) {
  std::vector<GlobPattern> out;
  for (const std::string& pattern : patterns) {
    auto glob = GlobPattern::compile(pattern);
    if (!glob)
      return base::unexpected(glob.error());
    out.push_back(std::move(*glob));
  }
  return out;
}

}  // namespace

base::Result<CommandAccessTable, std::string> CommandAccessTable::resolve(
    ManifestMap manifests, const std::vector<Capability>& capabilities) {
  CommandAccessTable table;
  // Scope ids count from 1 across all capabilities, so each scoped entry gets its own
  // `command_scopes` slot, even when two scopes are equal.
  std::uint64_t next_scope = 1;
  for (const Capability& capability : capabilities) {
    auto windows = compile_all(capability.windows);
    auto webviews = compile_all(capability.webviews);
    // Both lists are compiled first; a window pattern error is reported before a webview one.
    if (!windows)
      return base::unexpected(windows.error());
    if (!webviews)
      return base::unexpected(webviews.error());
    std::vector<GrantOrigin> origins;
    // With `local` false and no remote URLs there are no origins: the permissions then add no
    // command grants, but their scope lists still reach `group_scopes`.
    if (capability.local)
      origins.push_back(GrantOrigin{true, std::nullopt});
    for (const std::string& url : capability.remote_urls) {
      auto pattern = GlobPattern::compile(url);
      if (!pattern)
        return base::unexpected(pattern.error());
      origins.push_back(GrantOrigin{false, std::move(*pattern)});
    }
    for (const CapabilityPermission& entry : capability.permissions) {
      std::optional<std::uint64_t> scope;
      if (entry.scope) {
        scope = next_scope++;
        table.command_scopes[*scope] = *entry.scope;
      }
      auto [group, name] = split_identifier(entry.identifier);
      Granted granted;
      std::set<std::string> visiting;
      if (auto result = expand(manifests, group, name, visiting, granted); !result)
        return base::unexpected(result.error());
      for (const auto& [permission_group, permission] : granted) {
        for (const GrantOrigin& origin : origins) {
          const CommandGrant grant{scope, *windows, *webviews, origin};
          for (const std::string& command : permission->allowed_commands)
            table.allowed[command_key(permission_group, command)].push_back(grant);
          for (const std::string& command : permission->denied_commands)
            table.denied[command_key(permission_group, command)].push_back(grant);
        }
        // Permission-level scopes are shared by the whole group, keyed by the group as the
        // manifest map names it, without the "core:" stripping of command keys.
        if (permission->allowed_scope || permission->denied_scope) {
          ScopeLists& lists = table.group_scopes[permission_group];
          if (permission->allowed_scope)
            lists.allow.insert(lists.allow.end(), permission->allowed_scope->begin(),
                               permission->allowed_scope->end());
          if (permission->denied_scope)
            lists.deny.insert(lists.deny.end(), permission->denied_scope->begin(),
                              permission->denied_scope->end());
        }
      }
    }
  }
  table.manifests = std::move(manifests);
  return table;
}

base::Result<std::vector<CommandGrant>, std::string> CommandAccessTable::admit(
    std::string_view command, std::string_view webview_label, std::string_view window_label,
    const PageOrigin& origin) const {
  const bool plugin = command.substr(0, 7) == "plugin:";
  // Unless app commands are checked, a command without the prefix is admitted with no grants for
  // local pages and refused for any other origin.
  if (!plugin && !app_commands_checked) {
    if (origin.local)
      return std::vector<CommandGrant>{};
    return base::unexpected(not_allowed_text(command));
  }
  const std::string key(command);
  // One deny entry from any capability refuses the command for every page, whatever its origin or
  // labels.
  if (denied.contains(key))
    return base::unexpected(not_allowed_text(command));
  std::vector<CommandGrant> applying;
  if (auto it = allowed.find(key); it != allowed.end()) {
    for (const CommandGrant& grant : it->second) {
      // A local grant matches only local pages; a remote grant needs a remote page whose URL its
      // pattern matches.
      const bool origin_matches =
          grant.origin.local ? origin.local
                             : !origin.local && grant.origin.url_pattern &&
                                   grant.origin.url_pattern->matches(origin.url);
      if (!origin_matches)
        continue;
      // The grant applies when any webview or window pattern matches; a grant with both lists
      // empty never applies.
      bool label_matches = false;
      for (const GlobPattern& pattern : grant.webviews)
        label_matches = label_matches || pattern.matches(webview_label);
      for (const GlobPattern& pattern : grant.windows)
        label_matches = label_matches || pattern.matches(window_label);
      if (label_matches)
        applying.push_back(grant);
    }
  }
  if (applying.empty())
    return base::unexpected(not_allowed_text(command));
  return applying;
}

std::vector<const ScopeLists*> CommandAccessTable::scopes_for(
    std::string_view group, const std::vector<CommandGrant>& grants) const {
  std::vector<const ScopeLists*> out;
  // Grant-named scope lists come first, in grant order; the group's list is appended last.
  for (const CommandGrant& grant : grants) {
    if (!grant.scope)
      continue;
    if (auto it = command_scopes.find(*grant.scope); it != command_scopes.end())
      out.push_back(&it->second);
  }
  if (auto it = group_scopes.find(std::string(group)); it != group_scopes.end())
    out.push_back(&it->second);
  return out;
}

}  // namespace kestrano::shell
