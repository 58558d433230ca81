// The plugins' Linux parts without a display: deep links, the log file and the opener.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/log.h"
#include "base/log_targets.h"
#include "shell/app.h"
#include "shell/plugins.h"
#include "shell_harness.h"

namespace kestrano::shell {
namespace {

using namespace std::chrono_literals;

TEST(DeepLinkPlugin, CurrentLinksAreTheArgumentsOfItsSchemes) {
  // Only arguments whose scheme is one of the plugin's schemes count as links; "--verbose", the
  // https URL and "plain" are dropped.
  auto plugin = std::make_unique<DeepLinkPlugin>(std::vector<std::string>{
      "--verbose", "zvk-kestrano://host.example/?session=012345678&otp=abcdef", "https://not.ours/",
      "DAVODIVEZE://host.example/srv/session/1/otp/x", "plain"});
  DeepLinkPlugin* deep_link = plugin.get();
  Builder builder;
  builder.plugin(std::move(plugin));
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(deep_link->schemes(), (std::vector<std::string>{"zvk-kestrano", "davodiveze"}));
  const auto current = deep_link->get_current();
  // get_current returns a result that can fail, holding an optional list of links; both layers
  // must be set here.
  ASSERT_TRUE(current && *current);
  ASSERT_EQ((*current)->size(), 2u);
  EXPECT_EQ((**current)[0].href(), "zvk-kestrano://host.example/?session=012345678&otp=abcdef");
  EXPECT_EQ((**current)[1].scheme(), "davodiveze");
  // Without a page form the pages get no links: they may carry secrets.
  EXPECT_EQ(call(app->handle(), "plugin:deep-link|get_current").error(),
            "the current links are not shown to pages");
  EXPECT_EQ(app->handle().plugin<DeepLinkPlugin>(), deep_link);

  std::vector<std::string> payloads;
  // The listener records each event's raw payload string.
  app->handle().listen(std::string(kDeepLinkEvent), [&](const Event& e) { payloads.push_back(e.payload); });
  deep_link->emit_new_urls(app->handle(), {"zvk-kestrano://a/", "zvk-kestrano://b/"});
  // Both URLs arrive in one event whose payload is a JSON array of strings, not in one event per
  // URL.
  EXPECT_EQ(payloads, std::vector<std::string>{R"(["zvk-kestrano://a/","zvk-kestrano://b/"])"});

  // The path contains a space, so Exec must quote it; %u passes the opened link.
  const std::string entry = deep_link->desktop_entry("/opt/kestrano client/kestrano-client");
  EXPECT_NE(entry.find("Exec=\"/opt/kestrano client/kestrano-client\" %u\n"), std::string::npos);
  // The MimeType line has one x-scheme-handler entry per scheme, in scheme order, each ending in
  // ';'.
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/zvk-kestrano;x-scheme-handler/davodiveze;\n"), std::string::npos);
}

TEST(DeepLinkPlugin, PagesGetTheLinksInTheirPageForm) {
  // The given function maps each link to what pages receive, so the command answers pages instead
  // of refusing them.
  auto plugin = std::make_unique<DeepLinkPlugin>(
      std::vector<std::string>{"zvk-kestrano://host.example/?session=012345678&otp=abcdef",
                               "davodiveze://host.example/srv/session/1/otp/x"},
      [](const url::Url& link) { return "page form of " + link.scheme(); });
  Builder builder;
  builder.plugin(std::move(plugin));
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(*call(app->handle(), "plugin:deep-link|get_current"),
            Json::array({"page form of zvk-kestrano", "page form of davodiveze"}));
}

// An unparsable link among valid ones is dropped, and the valid ones keep their order.
TEST(DeepLinkPlugin, AnUnparsableLinkAfterAValidOneIsLeftOut) {
  auto plugin = std::make_unique<DeepLinkPlugin>(std::vector<std::string>{
      "zvk-kestrano://host.example/?session=012345678&otp=abcdef", "zvk-kestrano://ho st/",
      "davodiveze://host.example/srv/session/1/otp/x"});
  DeepLinkPlugin* deep_link = plugin.get();
  Builder builder;
  builder.plugin(std::move(plugin));
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  const auto current = deep_link->get_current();
  ASSERT_TRUE(current) << current.error();
  ASSERT_TRUE(*current);
  ASSERT_EQ((*current)->size(), 2u);
  EXPECT_EQ((**current)[0].href(), "zvk-kestrano://host.example/?session=012345678&otp=abcdef");
  EXPECT_EQ((**current)[1].scheme(), "davodiveze");
}

TEST(DeepLinkPlugin, NoLinksOrAnUnparsableOne) {
  // No arguments, or arguments with no scheme of the plugin ("a:b"), give success with no list. A
  // lone unparsable link of the plugin's scheme gives an error.
  for (auto [arguments, expect_error] :
       {std::pair{std::vector<std::string>{}, false}, std::pair{std::vector<std::string>{"--x", "a:b"}, false},
        std::pair{std::vector<std::string>{"zvk-kestrano://ho st/"}, true}}) {
    auto plugin = std::make_unique<DeepLinkPlugin>(arguments);
    DeepLinkPlugin* deep_link = plugin.get();
    Builder builder;
    builder.plugin(std::move(plugin));
    auto app = builder.build(test_context());
    ASSERT_TRUE(app);
    const auto current = deep_link->get_current();
    // !current is true exactly when get_current failed.
    EXPECT_EQ(!current, expect_error);
    if (current) {
      EXPECT_FALSE(*current);
    }
  }
}

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name combines the process id and the test name, so parallel runs and different
    // tests never share it.
    dir_ = std::filesystem::temp_directory_path() /
           ("shell-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Overwriting XDG_DATA_HOME and XDG_CONFIG_HOME sends the app's data and log directories, and
    // the desktop handler lookup, into the test directory.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    // Logging is shut down before the directory goes, because the log plugin's file lives under
    // it.
    base::shutdown_logging();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

using LogPluginTest = TempHome;

TEST_F(LogPluginTest, OpensTheFileInTheLogDirectoryAndWritesPageLines) {
  LogPluginOptions options;
  options.config.to_stdout = false;
  options.config.global_level = base::Level::Warn;
  options.file_name = "kestrano-client.log";
  Builder builder;
  builder.plugin(std::make_unique<LogPlugin>(options));
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  const auto log_dir = app->handle().app_log_dir();
  ASSERT_TRUE(log_dir);
  // The log directory is XDG_DATA_HOME, then the app identifier, then "logs".
  EXPECT_EQ(*log_dir, dir_ / "data" / "com.zvk-software.kestrano" / "logs");
  EXPECT_EQ(app->handle().plugin<LogPlugin>()->file(), *log_dir / "kestrano-client.log");

  base::ScopedLogCapture capture;
  // Page levels are numbers: 5 arrives as an Error record carrying a location, 3 as a lower level,
  // and 9 is refused.
  EXPECT_TRUE(call(app->handle(), "plugin:log|log", {{"level", 5}, {"message", "failed"}, {"location", "a.js:1:2"}}));
  EXPECT_TRUE(call(app->handle(), "plugin:log|log", {{"level", 3}, {"message", "info line"}}));
  EXPECT_EQ(call(app->handle(), "plugin:log|log", {{"level", 9}, {"message", "x"}}).error(),
            "invalid args `level` for command `plugin:log|log`: no log level 9");
  EXPECT_EQ(call(app->handle(), "plugin:log|log", {{"level", 3}}).error(),
            "invalid args `message` for command `plugin:log|log`: command plugin:log|log missing required key message");
  // The capture sees both accepted lines whatever the global level; only the file applies the Warn
  // threshold.
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  // A given location is appended to the "webview" target after a colon; without one the target is
  // just "webview".
  EXPECT_EQ(records[0].target, "webview:a.js:1:2");
  EXPECT_EQ(records[0].level, base::Level::Error);
  EXPECT_EQ(records[1].target, "webview");
  // Flushing first makes sure the written lines are in the file before it is read.
  base::flush_log();
  std::ifstream file(*log_dir / "kestrano-client.log");
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  // Only the error line passes the global level.
  EXPECT_NE(text.find("[webview:a.js:1:2][ERROR] failed\n"), std::string::npos);
  EXPECT_EQ(text.find("info line"), std::string::npos);
}

using OpenerPluginTest = TempHome;

TEST_F(OpenerPluginTest, OpensOnlyUrlsOfItsScopeWithTheDefaultHandler) {
  // A default handler for https that writes what it is given into a file.
  const auto opened = dir_ / "opened";
  std::filesystem::create_directories(dir_ / "data" / "applications");
  std::filesystem::create_directories(dir_ / "config");
  // This desktop entry runs a shell that appends its first argument, the opened URL, to the file
  // "opened".
  std::ofstream(dir_ / "data" / "applications" / "shell-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=sh -c 'echo \"$1\" >> " << opened.string()
      << "' sh %u\nMimeType=x-scheme-handler/https;\n";
  // mimeapps.list under XDG_CONFIG_HOME makes that entry the default https handler for this test.
  std::ofstream(dir_ / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=shell-test-opener.desktop\n";

  Builder builder;
  builder.plugin(std::make_unique<OpenerPlugin>());
  auto app = builder.build(test_context());
  ASSERT_TRUE(app);
  // file: and javascript: URLs fall outside the opener's scope and are refused before any handler
  // runs.
  EXPECT_EQ(call(app->handle(), "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).error(),
            "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(call(app->handle(), "plugin:opener|open_url", {{"url", "javascript:alert(1)"}}).error(),
            "Not allowed to open url javascript:alert(1)");
  const auto result = call(app->handle(), "plugin:opener|open_url", {{"url", "https://example.org/help?x=1"}});
  ASSERT_TRUE(result) << result.error();
  std::string text;
  // The handler runs as a separate process, so the file is polled up to 100 times at 50 ms, about
  // 5 seconds in all.
  for (int i = 0; i < 100 && text.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(opened);
    std::getline(in, text);
  }
  EXPECT_EQ(text, "https://example.org/help?x=1");
  // Paths to reveal must be absolute; a relative one fails before anything is opened.
  EXPECT_EQ(call(app->handle(), "plugin:opener|reveal_item_in_dir", {{"paths", {"relative/file"}}}).error(),
            "not an absolute path: relative/file");
}

TEST(Paths, ExecutablePathIsThisProgram) {
  const auto path = executable_path();
  ASSERT_TRUE(path);
  // The file name must match the name of this test binary.
  EXPECT_EQ(path->filename(), "shell_linux_plugin_tests");
}

}  // namespace
}  // namespace kestrano::shell
