// The application context: the asset table generated from the test pages, its script hashes, the
// permission manifests, the resolved command access table, admission, versions and the record.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "shell/context.h"
#include "shell/icon.h"
#include "shell/perfect_hash.h"
#include "shell_test_pages.h"

namespace kestrano::shell {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector rather
// than an exception, so a missing test page shows up as a content mismatch in the caller's
// comparison.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The size of the calling thread's stack: on Windows its reserved range.
std::size_t current_thread_stack_size() {
#ifdef _WIN32
  // Both bounds start at zero and the stack grows down from high, so high minus low is the size in
  // bytes.
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
#else
  // pthread_getattr_np fills a fresh attribute object describing the running thread, and it must
  // be destroyed afterwards. The return codes are not checked: if the size cannot be read, stack
  // stays 0 and the caller's lower-bound expectation fails instead of passing by accident.
  pthread_attr_t attributes;
  pthread_getattr_np(pthread_self(), &attributes);
  std::size_t stack = 0;
  pthread_attr_getstacksize(&attributes, &stack);
  pthread_attr_destroy(&attributes);
  return stack;
#endif
}

// The six table keys in byte order: "/assets/..." sorts before "/dev.html", which sorts before
// "/failure.html". Later tests rely on this order, taking indices 0 to 2 as the three scripts.
const std::vector<std::string> kPageKeys = {"/assets/dev-DpCFX57D.js",
                                            "/assets/failure-CGaSf6bX.js",
                                            "/assets/failure-CjLpXTYo.js",
                                            "/assets/failure-DRMHMF9u.css",
                                            "/dev.html",
                                            "/failure.html"};

// get answers the plain content, compared byte for byte with the page file on disk. Each miss
// differs from a real key by one thing (leading slash, case, suffix, trailing space, emptiness,
// doubled slash), so lookup must compare keys exactly and never normalize them.
TEST(AssetTable, FindsEveryKeyWithItsContentAndOnlyExactKeys) {
  const AssetTable& table = testing::shell_test_pages().table;
  // Checking the count first stops the test before the per-key loop when the table has an extra or
  // a missing entry.
  ASSERT_EQ(table.size(), kPageKeys.size());
  for (const std::string& key : kPageKeys) {
    const auto content = table.get(key);
    ASSERT_TRUE(content) << key;
    // The leading slash is dropped because joining an absolute path with operator/ would replace
    // the test pages directory instead of appending to it.
    EXPECT_EQ(*content, read_file(fs::path(KESTRANO_SHELL_TEST_PAGES) / key.substr(1))) << key;
  }
  for (std::string_view miss :
       {"failure.html", "/Failure.html", "/FAILURE.HTML", "/failure.htm", "/failure.html ", "", "/",
        "/assets/DEV-DpCFX57D.js", "//failure.html"})
    EXPECT_FALSE(table.get(miss)) << miss;
}

// Each entry must sit at the slot its own key hashes to. Recomputing displaced_slot from the
// table's hash key and displacements must give back the loop index, and the set proves each key
// appears exactly once.
TEST(AssetTable, EntriesAreInSlotOrderAndEachKeyLandsOnItsOwn) {
  const AssetTable& table = testing::shell_test_pages().table;
  std::set<std::string> seen;
  for (std::size_t slot = 0; slot < table.size(); ++slot) {
    const auto& entry = table.entries()[slot];
    seen.insert(std::string(entry.key));
    EXPECT_EQ(displaced_slot(key_hashes(table.map().hash_key(), entry.key),
                             table.map().displacements(), table.size()),
              slot);
  }
  EXPECT_EQ(seen, std::set<std::string>(kPageKeys.begin(), kPageKeys.end()));
  // Worked number: 6 keys at that ratio need ceil(6 / 5) = 2 displacement values.
  EXPECT_EQ(table.map().displacements().size(), 2u);  // five keys per bucket
}

// entry.value is the stored compressed stream, while get answers the decoded content.
TEST(AssetTable, StoredStreamsUseA4MiBWindow) {
  for (const auto& entry : testing::shell_test_pages().table.entries()) {
    // An empty stream would make value[0] read out of range, so the test stops there instead.
    ASSERT_FALSE(entry.value.empty());
    // The stream header: WBITS 22 is written as the four bits 1011.
    EXPECT_EQ(entry.value[0] & 0x0f, 0x0b) << entry.key;
  }
}

// The brotli command-line tool is a Linux program, which the Windows build's tests cannot start.
#ifndef _WIN32
TEST(AssetTable, StoredStreamsDecodeWithTheBrotliTool) {
  const AssetTable& table = testing::shell_test_pages().table;
  // The process id keeps concurrent test processes from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("shell-brotli-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const auto& entry : table.entries()) {
    const fs::path stored = dir / "stored.br";
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before the tool reads the file.
    std::ofstream(stored, std::ios::binary)
        .write(reinterpret_cast<const char*>(entry.value.data()), entry.value.size());
    // With -f the tool overwrites the previous entry's output, so one file name serves every
    // entry.
    const std::string command =
        "brotli -d -f -o '" + (dir / "out").string() + "' '" + stored.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << entry.key;
    // The tool's output must equal what get answers, which ties the stored stream to the served
    // content.
    EXPECT_EQ(read_file(dir / "out"), *table.get(entry.key)) << entry.key;
  }
  // Only reached when every ASSERT passed; an early failure returns and leaves the directory
  // behind.
  fs::remove_all(dir);
}
#endif

// Each hash is a policy source: a quote, "sha256-", the base64 form of the 32-byte digest, and a
// quote. Worked number: 32 bytes encode to 44 base64 characters ending in one '=' pad, so 1 + 7 +
// 44 + 1 = 53 characters ending in "='".
TEST(AssetTable, ScriptHashesAreTheScriptsSha256InKeyOrder) {
  const EmbeddedAssets& assets = testing::shell_test_pages();
  ASSERT_EQ(assets.script_hashes.size(), 3u);
  const std::vector<std::string> scripts = {kPageKeys[0], kPageKeys[1], kPageKeys[2]};
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const auto content = read_file(fs::path(KESTRANO_SHELL_TEST_PAGES) / scripts[i].substr(1));
    EXPECT_EQ(assets.script_hashes[i].text, sha256_source(content)) << scripts[i];
    EXPECT_EQ(assets.script_hashes[i].text.size(), 53u);
    EXPECT_TRUE(assets.script_hashes[i].text.starts_with("'sha256-"));
    EXPECT_TRUE(assets.script_hashes[i].text.ends_with("='"));
  }
  // Every page, and a key that is not in the table, has exactly these.
  const AssetProvider provider(assets);
  // The provider answers the same three hashes for every page, even a key missing from the table,
  // so the hashes are not chosen per page.
  for (std::string_view page : {"/failure.html", "/dev.html", "/nothing.html"}) {
    const auto hashes = provider.script_hashes(page);
    ASSERT_EQ(hashes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(hashes[i].text, assets.script_hashes[i].text);
  }
  // The policy starts from default-src 'none', allows scripts from 'self' plus each listed hash,
  // and carries no 'unsafe-' keyword.
  const std::string csp = content_security_policy(provider.script_hashes("/failure.html"));
  EXPECT_TRUE(csp.starts_with("default-src 'none'; script-src 'self' 'sha256-"));
  for (const ScriptHash& hash : assets.script_hashes)
    EXPECT_NE(csp.find(hash.text), std::string::npos);
  EXPECT_EQ(csp.find("unsafe"), std::string::npos);
}

// A default-constructed map has no slots. find must answer nullptr for any key, the empty key
// included.
TEST(AssetTable, EmptyMapAnswersNothing) {
  const PerfectHashMap<int> empty;
  EXPECT_EQ(empty.find("/failure.html"), nullptr);
  EXPECT_EQ(empty.find(""), nullptr);
}

// The 300 keys are distinct because i * 7919 differs for each i. Worked number: 300 keys at five
// per bucket give 60 displacements. Three hundred distinct slots means no two keys share one.
TEST(PerfectHash, PlacesLargerKeySetsAndRefusesDuplicates) {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i)
    keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
  const auto hash = build_perfect_hash(keys);
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->displacements.size(), 60u);
  std::set<std::size_t> slots(hash->slots.begin(), hash->slots.end());
  EXPECT_EQ(slots.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(displaced_slot(key_hashes(hash->hash_key, keys[i]), hash->displacements, keys.size()),
              hash->slots[i]);
  // A repeated key can never get its own slot, and an empty key list has nothing to place, so both
  // builds fail.
  EXPECT_FALSE(build_perfect_hash(std::vector<std::string>{"/a", "/b", "/a"}));
  EXPECT_FALSE(build_perfect_hash(std::vector<std::string>{}));
}

// A version is three dot-separated numbers, with optional pre-release identifiers after '-' and
// build identifiers after '+', each split on dots.
TEST(Version, ParsesSemanticVersions) {
  const auto v = Version::parse("26.1.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 26u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_TRUE(v->build.empty());
  const auto full = Version::parse("1.0.0-alpha.1+exp.sha.5114f85");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre, (std::vector<std::string>{"alpha", "1"}));
  EXPECT_EQ(full->build, (std::vector<std::string>{"exp", "sha", "5114f85"}));
  EXPECT_EQ(full->to_string(), "1.0.0-alpha.1+exp.sha.5114f85");
  // The refused forms: missing or extra core parts, leading zeros in numbers, empty identifiers,
  // '_', letters in the core, a 'v' prefix, a trailing space, and a 20-digit major above the
  // uint64 maximum of 18446744073709551615.
  for (std::string_view bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                               "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "a.b.c", "1.2.-3",
                               "v1.2.3", "1.2.3 ", "99999999999999999999.0.0"})
    EXPECT_FALSE(Version::parse(bad)) << bad;
  // Leading zeros are only refused in purely numeric pre-release identifiers, so "0a" and "--"
  // pass. Build identifiers such as "001" have no such rule.
  EXPECT_TRUE(Version::parse("1.2.3-0.0a.--"));
  EXPECT_TRUE(Version::parse("0.0.0+001"));
}

// Precedence rules: a pre-release sorts below its release, numeric identifiers compare as numbers
// (beta.2 before beta.11), numeric identifiers sort before alphanumeric ones (alpha.1 before
// alpha.beta), and a shorter identifier list that is a prefix of a longer one sorts first (alpha
// before alpha.1).
TEST(Version, OrdersByPrecedence) {
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                              "1.1.0",       "2.0.0",         "26.1.0"};
  for (std::size_t i = 1; i < ascending.size(); ++i)
    EXPECT_LT(*Version::parse(ascending[i - 1]), *Version::parse(ascending[i])) << ascending[i];
  // Build identifiers take no part in comparison.
  EXPECT_EQ(*Version::parse("1.0.0+a"), *Version::parse("1.0.0+b"));
}

// Groups come out in byte order of their names. Each group has a default set with an empty
// description, no other sets and no global scope schema.
TEST(Manifests, FifteenGroupsWith349PermissionsInByteOrder) {
  const ManifestMap manifests = all_manifests();
  std::vector<std::string> groups;
  std::size_t permissions = 0;
  for (const auto& [name, manifest] : manifests) {
    groups.push_back(name);
    permissions += manifest.permissions.size();
    ASSERT_TRUE(manifest.default_set) << name;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_TRUE(manifest.sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema);
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                              "core:menu", "core:path", "core:resources",
                                              "core:tray", "core:webview", "core:window",
                                              "deep-link", "http", "log", "opener", "sentry"}));
  // Worked number: the per-group counts below add up to 0 + 28 + 8 + 10 + 44 + 16 + 2 + 22 + 36 +
  // 152 + 8 + 8 + 2 + 7 + 6 = 349.
  EXPECT_EQ(permissions, 349u);

  const std::map<std::string, std::size_t> counts = {
      {"core", 0},          {"core:app", 28},     {"core:event", 8},     {"core:image", 10},
      {"core:menu", 44},    {"core:path", 16},    {"core:resources", 2}, {"core:tray", 22},
      {"core:webview", 36}, {"core:window", 152}, {"deep-link", 8},      {"http", 8},
      {"log", 2},           {"opener", 7},        {"sentry", 6}};
  for (const auto& [name, count] : counts)
    EXPECT_EQ(manifests.at(name).permissions.size(), count) << name;

  const auto& core = manifests.at("core");
  EXPECT_EQ(core.default_set->members.size(), 9u);
  EXPECT_EQ(core.default_set->members.front(), "core:path:default");
  EXPECT_EQ(core.default_set->members.back(), "core:tray:default");

  // Permission ids iterate in byte order. "allow-remove" precedes "allow-remove-at" because a
  // prefix sorts first. "allow-text" at index 21 is directly followed by "deny-append", so the
  // allow entries fill indices 0 to 21.
  std::vector<std::string> menu;
  for (const auto& [id, permission] : manifests.at("core:menu").permissions)
    menu.push_back(id);
  const auto remove = std::find(menu.begin(), menu.end(), "allow-remove");
  ASSERT_NE(remove, menu.end());
  EXPECT_EQ(*(remove + 1), "allow-remove-at");
  const auto text = std::find(menu.begin(), menu.end(), "allow-text");
  ASSERT_NE(text, menu.end());
  EXPECT_EQ(*(text + 1), "deny-append");
  EXPECT_EQ(menu[21], "allow-text");

  // "allow-default-urls" sorts first among opener permissions. It grants no commands, only a URL
  // scope.
  const auto& opener = manifests.at("opener");
  EXPECT_EQ(opener.permissions.begin()->first, "allow-default-urls");
  const Permission& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.allowed_scope);
  EXPECT_EQ(Json(*urls.allowed_scope).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_FALSE(urls.denied_scope);
  // Default set members keep their declared order, not byte order: "allow-default-urls" comes last
  // here.
  EXPECT_EQ(opener.default_set->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));

  // "allow-event" exists but is not in the default set, which is why a later case refuses
  // plugin:sentry|event.
  const auto& sentry = manifests.at("sentry");
  EXPECT_TRUE(sentry.permissions.contains("allow-event"));
  EXPECT_EQ(sentry.default_set->members,
            (std::vector<std::string>{"allow-envelope", "allow-breadcrumb"}));

  // The pair rule: "allow-x" allows x alone, "deny-x" denies it alone, no scopes.
  const Permission& title = manifests.at("core:window").permissions.at("allow-set-title");
  EXPECT_EQ(title.allowed_commands, std::vector<std::string>{"set_title"});
  EXPECT_TRUE(title.denied_commands.empty());
  const Permission& deny = manifests.at("core:window").permissions.at("deny-set-title");
  EXPECT_EQ(deny.denied_commands, std::vector<std::string>{"set_title"});
  EXPECT_FALSE(deny.allowed_scope);
}

// Resolved once per process as a function-local static. value() throws if resolution fails, which
// fails the first test that asks for the table.
const CommandAccessTable& program_table() {
  static const CommandAccessTable table =
      std::move(CommandAccessTable::resolve(all_manifests(), program_capabilities()).value());
  return table;
}

// Keys have the form "plugin:<group>|<command>". Taking the text up to and including '|' gives the
// group prefix; core groups lose their "core:" part.
TEST(CommandAccessTable, ResolvesTheProgramsGrant) {
  const CommandAccessTable& table = program_table();
  EXPECT_EQ(table.allowed.size(), 94u);
  std::map<std::string, std::size_t> per_group;
  for (const auto& [key, grants] : table.allowed) {
    per_group[key.substr(0, key.find('|') + 1)]++;
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_FALSE(grants[0].scope);
    ASSERT_EQ(grants[0].windows.size(), 1u);
    EXPECT_EQ(grants[0].windows[0].text(), "*");
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_TRUE(grants[0].origin.local);
  }
  // Worked number: 7 + 1 + 4 + 5 + 1 + 22 + 2 + 8 + 1 + 2 + 11 + 4 + 26 = 94, the full allowed
  // count.
  EXPECT_EQ(per_group, (std::map<std::string, std::size_t>{{"plugin:app|", 7},
                                                           {"plugin:deep-link|", 1},
                                                           {"plugin:event|", 4},
                                                           {"plugin:image|", 5},
                                                           {"plugin:log|", 1},
                                                           {"plugin:menu|", 22},
                                                           {"plugin:opener|", 2},
                                                           {"plugin:path|", 8},
                                                           {"plugin:resources|", 1},
                                                           {"plugin:sentry|", 2},
                                                           {"plugin:tray|", 11},
                                                           {"plugin:webview|", 4},
                                                           {"plugin:window|", 26}}));
  EXPECT_EQ(table.allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_TRUE(table.allowed.contains("plugin:app|shell_version"));
  EXPECT_EQ(std::prev(table.allowed.end())->first, "plugin:window|title");

  // The only denial is the HTTP fetch command, and its grant points to command scope 1, which
  // holds two allow entries.
  ASSERT_EQ(table.denied.size(), 1u);
  const auto& [denied_key, denied_grants] = *table.denied.begin();
  EXPECT_EQ(denied_key, "plugin:http|fetch");
  ASSERT_EQ(denied_grants.size(), 1u);
  EXPECT_EQ(denied_grants[0].scope, std::optional<std::uint64_t>(1));
  EXPECT_TRUE(denied_grants[0].origin.local);

  ASSERT_EQ(table.command_scopes.size(), 1u);
  EXPECT_EQ(table.command_scopes.begin()->first, 1u);
  EXPECT_EQ(table.command_scopes.at(1).allow.size(), 2u);
  EXPECT_TRUE(table.command_scopes.at(1).deny.empty());
  ASSERT_EQ(table.group_scopes.size(), 1u);
  EXPECT_EQ(Json(table.group_scopes.at("opener").allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_FALSE(table.app_commands_checked);
}

// admit takes the command, two window labels (the same label is passed for both here) and the page
// origin. It answers the grants or an error naming the command.
TEST(CommandAccessTable, AdmitsAndRefusesInvocations) {
  const CommandAccessTable& table = program_table();
  const PageOrigin local = PageOrigin::own("kestrano://localhost/failure.html");
  const PageOrigin remote = PageOrigin::remote("https://attacker.example/");
  struct Case {
    std::string command;
    std::string window;
    PageOrigin origin;
    bool admitted;
  };
  // The window labels vary because the program's grants name window "*", which matches any label.
  const std::vector<Case> cases = {
      {"plugin:http|fetch", "startup-failed", local, false},
      {"plugin:http|fetch_send", "startup-failed", local, false},
      {"plugin:deep-link|register", "startup-failed", local, false},
      {"plugin:opener|open_path", "startup-failed", local, false},
      {"plugin:sentry|event", "startup-failed", local, false},
      {"plugin:log|log", "startup-failed", local, true},
      {"plugin:log|log", "any-other-label", local, true},
      {"plugin:opener|reveal_item_in_dir", "startup-failed", local, true},
      {"plugin:opener|reveal_item_in_dir", "x", local, true},
      {"plugin:sentry|envelope", "startup-failed", local, true},
      {"plugin:sentry|breadcrumb", "w", local, true},
      {"plugin:deep-link|get_current", "startup-failed", local, true},
      {"plugin:opener|open_url", "startup-failed", local, true},
      {"get_client_state", "startup-failed", local, true},
      {"get_log_file", "elsewhere", local, true},
      {"join_session", "startup-failed", local, true},
      // Pages of another origin reach nothing, the program's own commands included.
      {"plugin:log|log", "startup-failed", remote, false},
      {"plugin:deep-link|get_current", "startup-failed", remote, false},
      {"get_client_state", "startup-failed", remote, false},
      {"join_session", "startup-failed", remote, false},
      {"get_log_file", "startup-failed", remote, false},
      // Keys are compared exactly.
      {"plugin:Log|log", "startup-failed", local, false},
      {"plugin:log|Log", "startup-failed", local, false},
      {"plugin:log|log ", "startup-failed", local, false},
      {"plugin:core:log|log", "startup-failed", local, false},
      {"plugin:window|set_title", "startup-failed", local, false},
      {"plugin:window|title", "startup-failed", local, true},
  };
  for (const Case& c : cases) {
    const auto result = table.admit(c.command, c.window, c.window, c.origin);
    EXPECT_EQ(result.has_value(), c.admitted) << c.command << " from " << c.origin.url;
    if (!c.admitted) {
      EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
    }
  }
  // Grants from admit feed scopes_for, which for the opener group answers the group scope with its
  // four URL patterns.
  const auto grants =
      table.admit("plugin:opener|open_url", "startup-failed", "startup-failed", local);
  ASSERT_TRUE(grants);
  const auto scopes = table.scopes_for("opener", *grants);
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes[0]->allow.size(), 4u);
}

// A remote capability admits only when the window label matches "main-*" and the remote URL
// matches its pattern. The local origin is refused because the capability's local flag is false.
TEST(CommandAccessTable, RemoteGrantsMatchTheirPatternOnly) {
  Capability remote;
  remote.windows = {"main-*"};
  remote.local = false;
  remote.remote_urls = {"https://*.example.org/*"};
  remote.permissions = {{"log:allow-log", std::nullopt}};
  const auto table = CommandAccessTable::resolve(all_manifests(), {remote});
  ASSERT_TRUE(table);
  EXPECT_TRUE(
      table->admit("plugin:log|log", "", "main-1", PageOrigin::remote("https://a.example.org/p")));
  EXPECT_FALSE(
      table->admit("plugin:log|log", "", "other", PageOrigin::remote("https://a.example.org/p")));
  EXPECT_FALSE(
      table->admit("plugin:log|log", "", "main-1", PageOrigin::remote("https://example.com/")));
  EXPECT_FALSE(table->admit("plugin:log|log", "", "main-1", PageOrigin::own()));
  // Resolution fails for a permission id that no manifest defines, and for a window pattern made
  // of a single backslash, which escapes nothing.
  EXPECT_FALSE(CommandAccessTable::resolve(
      all_manifests(), {Capability{{"*"}, {}, true, {}, {{"log:allow-nothing", {}}}}}));
  EXPECT_FALSE(
      CommandAccessTable::resolve(all_manifests(), {Capability{{"\\"}, {}, true, {}, {}}}));
}

// Matching covers the whole text and is case-sensitive. '?' takes exactly one character, '*' takes
// any run including an empty one, and a backslash makes the next character literal. "*.js" refuses
// "x.js.map" because the pattern must end where the text ends.
TEST(GlobPattern, MatchesWholeTexts) {
  struct Case {
    std::string pattern, text;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{{"*", "", true},
                                         {"*", "startup-failed", true},
                                         {"https://*", "https://a/b", true},
                                         {"https://*", "http://a", false},
                                         {"mailto:*", "MAILTO:x", false},
                                         {"a?c", "abc", true},
                                         {"a?c", "ac", false},
                                         {"*.js", "x.js.map", false},
                                         {"a*b*c", "aXbYbZc", true},
                                         {"\\*", "*", true},
                                         {"\\*", "x", false}}) {
    // compile's result is dereferenced unchecked, so every pattern in this list must compile.
    EXPECT_EQ(GlobPattern::compile(c.pattern)->matches(c.text), c.matches)
        << c.pattern << " " << c.text;
  }
}

// build_context_on_thread runs the builder on its own thread and answers its result. The lambda
// checks the stack from inside that thread.
TEST(ApplicationContext, HoldsTheProgramsConfiguration) {
  const ApplicationContext context = build_context_on_thread([] {
    // The builder runs on a thread whose stack is at least 8 MiB.
    EXPECT_GE(current_thread_stack_size(), kContextThreadStackSize);
    return generated_context(testing::shell_test_pages());
  });
  EXPECT_EQ(context.settings.product_name, "ZVK Kestrano Desktop Client");
  // Worked number: the name's words of 3, 8, 7 and 6 characters plus three spaces make 27 bytes,
  // so no extra bytes are present.
  EXPECT_EQ(context.settings.product_name.size(), 27u);
  EXPECT_EQ(context.settings.identifier, "com.zvk-software.kestrano");
  EXPECT_FALSE(context.settings.version);
  EXPECT_FALSE(context.settings.content_security_policy);
  EXPECT_EQ(context.settings.dev_url.href(), "http://127.0.0.1:1420/");
  EXPECT_EQ(context.settings.packaging_icons.size(), 5u);
  ASSERT_EQ(context.settings.plugins.size(), 1u);
  EXPECT_EQ(context.settings.plugins.at("deep-link").dump(),
            R"({"desktop":{"schemes":["zvk-kestrano","davodiveze"]}})");
  EXPECT_EQ(context.package.version, *Version::parse("26.1.0"));
  EXPECT_TRUE(context.package.version.pre.empty());
  EXPECT_EQ(context.package.package_name, "kestrano-client");
  EXPECT_EQ(context.package.name, "ZVK Kestrano Desktop Client");
  EXPECT_EQ(context.default_window_icon.width, 32u);
  EXPECT_EQ(context.default_window_icon.height, 32u);
  // Worked number: 32 x 32 RGBA pixels at 4 bytes each are 4096 bytes.
  EXPECT_EQ(context.default_window_icon.pixels.size(), 4096u);
  EXPECT_EQ(context.default_window_icon, application_icon(32));
  EXPECT_FALSE(context.app_icon);
  EXPECT_FALSE(context.tray_icon);
  EXPECT_EQ(context.scope_states.size(), 1u);
  EXPECT_TRUE(context.scope_states.contains(1));
  ASSERT_TRUE(context.group_scope_state);
  EXPECT_EQ(context.group_scope_state->size(), 0u);
  EXPECT_EQ(context.interface_scripts.size(), 5u);
  // The same 94 allowed keys as the resolved program table, and the six asset keys of kPageKeys.
  EXPECT_EQ(context.access.allowed.size(), 94u);
  EXPECT_EQ(context.assets.iterate().size(), 6u);
  EXPECT_TRUE(context.assets.get("/failure.html"));
}

// The corners are fully transparent and a point inside the shape is fully opaque. Worked number:
// the 256 size holds 256 x 256 x 4 = 262144 bytes.
TEST(ApplicationIcon, IsOpaqueInsideAndClearAtTheCorners) {
  const image::RgbaImage icon = application_icon(32);
  EXPECT_EQ(icon.pixel(0, 0)[3], 0);
  EXPECT_EQ(icon.pixel(31, 31)[3], 0);
  EXPECT_EQ(icon.pixel(16, 4)[3], 255);
  const image::RgbaImage large = application_icon(256);
  EXPECT_EQ(large.pixels.size(), 256u * 256 * 4);
}

}  // namespace
}  // namespace kestrano::shell
