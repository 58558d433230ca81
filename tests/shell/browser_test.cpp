// The test pages in headless Chromium (Debian's, driven by playwright-core) against the loopback
// server: the real asset protocol, bridge and commands, seen by a second page engine.
#include <gtest/gtest.h>

#include <cstdio>

#include "loopback/loopback_server.h"
#include "shell/plugins.h"
#include "page_checks.h"
#include "shell_test_pages.h"

namespace kestrano::shell {
namespace {

TEST(Chromium, RunsThePagesAgainstTheRealCommands) {
  testing::TestPageCommands commands;
  Builder builder = commands.builder();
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
    SCOPED_TRACE(page);
    testing::expect_bridge_results(out[page]);
  }
  // The policy refuses an inline script that no hash names.
  EXPECT_EQ(out["dev"]["inlineScriptRan"], false);
  EXPECT_EQ(out["other"]["short"], "no bridge");
  EXPECT_EQ(out["other"]["internals"], "undefined");
  EXPECT_EQ(out["other"]["direct"], Json({{"error", "Command echo not allowed by ACL"}}));
  EXPECT_EQ(commands.report_count(), 2);
  EXPECT_EQ(commands.echoes(), 2);  // one per own page; the other origin's call never ran
}

}  // namespace
}  // namespace kestrano::shell
