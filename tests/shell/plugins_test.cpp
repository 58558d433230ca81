// The plugins' platform-independent parts: the crash-report bridge's commands and page script,
// and the opener's scope check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/plugins.h"
#include "shell_harness.h"

namespace kestrano::shell {
namespace {

TEST(CrashReportBridgePlugin, HandsThePagesReportsToItsHooks) {
  std::vector<std::string> seen;
  CrashReportBridgeOptions options;
  options.page_script = "window.crashReporterLoaded = true;";
  options.envelope = [&](const Json& args) -> CommandResult {
    seen.push_back("envelope " + args.dump());
    return Json();
  };
  Builder builder;
  builder.plugin(std::make_unique<CrashReportBridgePlugin>(options));
  auto app = builder.build(test_context());
  ASSERT_TRUE(app);
  EXPECT_TRUE(call(app->handle(), "plugin:sentry|envelope", {{"envelope", "{}\n"}}));
  // No hook for breadcrumbs here: the command fails instead of dropping them silently.
  EXPECT_EQ(
      call(app->handle(), "plugin:sentry|breadcrumb", {{"breadcrumb", {{"message", "m"}}}}).error(),
      "crash reporting is not set up");
  EXPECT_EQ(call(app->handle(), "plugin:sentry|event", {{"event", {}}}).error(),
            "Command plugin:sentry|event not allowed by ACL");
  EXPECT_EQ(seen, std::vector<std::string>{R"(envelope {"envelope":"{}\n"})"});
  const auto scripts = app->handle().injected_scripts();
  ASSERT_EQ(scripts.size(), 7u);  // bridge, five interface scripts, the crash reporter's
  EXPECT_EQ(scripts.back(), options.page_script);
}

TEST(OpenerScopes, AllowedAndDeniedPatterns) {
  ScopeLists group{{Json{{"url", "https://*"}}, Json{{"url", "mailto:*"}}},
                   {Json{{"url", "https://bad.example/*"}}}};
  EXPECT_TRUE(url_in_scopes("https://a/", {&group}));
  EXPECT_TRUE(url_in_scopes("mailto:a@b", {&group}));
  EXPECT_FALSE(url_in_scopes("https://bad.example/x", {&group}));
  EXPECT_FALSE(url_in_scopes("http://a/", {&group}));
  EXPECT_FALSE(url_in_scopes("https://a/", {}));
}

}  // namespace
}  // namespace kestrano::shell
