// Command access control: the permission manifests of the shell's command groups, the command
// access table resolved from them, and the admission of a page's command invocation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kestrano::shell {

// Objects keep their keys in the order written: a command's result reaches the page as built.
using Json = nlohmann::ordered_json;

// Every map below is a std::map over std::string: keys in byte order, a key that begins another
// sorting first.
struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<Json>> allowed_scope;
  std::optional<std::vector<Json>> denied_scope;
  std::optional<std::string> description;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // in declared order
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::optional<Json> global_scope_schema;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

using ManifestMap = std::map<std::string, Manifest>;

// A glob over a whole text: '*' matches any run of characters, '?' one character, '\' makes the
// next character literal. Compiled once.
class GlobPattern {
 public:
  static base::Result<GlobPattern, std::string> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  enum class Kind { Literal, AnyOne, AnyRun };
  struct Token {
    Kind kind;
    char c;
  };
  std::string text_;
  std::vector<Token> tokens_;
};

// Where the invoking page came from: the program's own pages (served by the shell from its asset
// table) or any other address.
struct PageOrigin {
  bool local = false;
  std::string url;  // the page's address; for information on local pages
  static PageOrigin own(std::string url = {}) { return {true, std::move(url)}; }
  static PageOrigin remote(std::string url) { return {false, std::move(url)}; }
};

struct GrantOrigin {
  bool local = true;
  std::optional<GlobPattern> url_pattern;  // for a remote grant
};

struct CommandGrant {
  std::optional<std::uint64_t> scope;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  GrantOrigin origin;
};

struct ScopeLists {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// One permission or permission set granted by a capability, optionally with a scope of its own.
struct CapabilityPermission {
  std::string identifier;  // "group:permission" or "group:set"
  std::optional<ScopeLists> scope;
};

// What the program grants: to the windows and webviews whose labels match, for pages of local
// origin (or of remote addresses matching `remote_urls`).
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<CapabilityPermission> permissions;
};

// The key of command `command` of group `group`: "plugin:" + group (without a leading "core:") +
// "|" + command.
std::string command_key(std::string_view group, std::string_view command);

struct CommandAccessTable {
  ManifestMap manifests;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> group_scopes;
  // Whether commands without the "plugin:" prefix are looked up in the maps too.
  bool app_commands_checked = false;

  // Resolves the capabilities against the manifests. Fails with a text for a permission that no
  // manifest has, a set that names itself, or a pattern that does not compile.
  static base::Result<CommandAccessTable, std::string> resolve(ManifestMap manifests,
                                                               const std::vector<Capability>& capabilities);

  // The grants under which command `command` may run for a page of `origin` in the webview and
  // window so labelled, or the refusal text "Command " + command + " not allowed by ACL".
  //
  // Commands without the "plugin:" prefix (the program's own) need no grant, but like every other
  // command they run only for the program's own pages: a page of any other origin never reaches
  // native code.
  base::Result<std::vector<CommandGrant>, std::string> admit(std::string_view command,
                                                             std::string_view webview_label,
                                                             std::string_view window_label,
                                                             const PageOrigin& origin) const;

  // The scope lists that a running command may read: those its grants name, then its group's.
  std::vector<const ScopeLists*> scopes_for(std::string_view group,
                                            const std::vector<CommandGrant>& grants) const;
};

std::string not_allowed_text(std::string_view command);

}  // namespace kestrano::shell
