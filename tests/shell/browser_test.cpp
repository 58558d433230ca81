// The test pages in headless Chromium (Debian's, driven by playwright-core) against the loopback
// server: the real asset protocol, bridge and commands, seen by a second page engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "loopback/loopback_server.h"
#include "shell/plugins.h"
#include "shell_test_pages.h"

namespace kestrano::shell {
namespace {

TEST(Chromium, RunsThePagesAgainstTheRealCommands) {
  std::mutex mutex;
  std::vector<Json> reports;
  int echoes = 0;
  Builder builder;
  builder.plugin(std::make_unique<LogPlugin>(LogPluginOptions{}))
      .command("echo",
               [&](const Invocation& invocation) -> CommandResult {
                 auto text = invocation.arg<std::string>("text");
                 if (!text)
                   return base::unexpected(text.error());
                 std::lock_guard lock(mutex);
                 ++echoes;
                 return Json(*text);
               })
      .command("fail", [](const Invocation&) -> CommandResult {
        return base::unexpected(std::string("failed on purpose"));
      })
      .command("report", [&](const Invocation& invocation) -> CommandResult {
        std::lock_guard lock(mutex);
        reports.push_back(invocation.args().value("results", Json()));
        return Json();
      });
  auto app = builder.build(generated_context(testing::shell_test_pages()));
  ASSERT_TRUE(app) << app.error();
  testing::LoopbackServer server(app->handle());
  const std::string other = "http://localhost:" + std::to_string(server.port());
  const std::string command = "cd '" KESTRANO_SHELL_BROWSER_DIR "' && node page_test.mjs '" + server.origin() +
                              "' '" + other + "'";
  FILE* node = popen(command.c_str(), "r");
  ASSERT_NE(node, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, node)) > 0;)
    text.append(buffer, n);
  ASSERT_EQ(pclose(node), 0) << text;
  const Json out = Json::parse(text, nullptr, false);
  ASSERT_TRUE(out.is_object()) << text;

  for (const char* page : {"failure", "dev"}) {
    const Json& results = out[page];
    EXPECT_EQ(results["echo"], Json({{"ok", "grüße \"quoted\""}})) << page;
    EXPECT_EQ(results["fail"], Json({{"error", "failed on purpose"}})) << page;
    EXPECT_EQ(results["missing"]["error"],
              "invalid args `text` for command `echo`: command echo missing required key text");
    EXPECT_EQ(results["unknown"]["error"], "command no_such_command not found");
    EXPECT_EQ(results["denied"]["error"], "Command plugin:http|fetch not allowed by ACL");
    EXPECT_EQ(results["log"], Json({{"ok", nullptr}}));
    EXPECT_EQ(results["forged"]["error"], "event `deep-link://new-url` is emitted by the shell only");
    EXPECT_EQ(results["globalObject"], true);
  }
  // The policy refuses an inline script that no hash names.
  EXPECT_EQ(out["dev"]["inlineScriptRan"], false);
  EXPECT_EQ(out["other"]["short"], "no bridge");
  EXPECT_EQ(out["other"]["internals"], "undefined");
  EXPECT_EQ(out["other"]["direct"], Json({{"error", "Command echo not allowed by ACL"}}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_EQ(echoes, 2);  // one per own page; the other origin's call never ran
}

}  // namespace
}  // namespace kestrano::shell
