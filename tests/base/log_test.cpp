#include "base/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <unistd.h>

#include "base/fatal.h"

#ifdef _WIN32
// The C runtime of Windows names timegm _mkgmtime.
#define timegm _mkgmtime
#endif

namespace kestrano::base {
namespace {

// A path of its own for each test process, so that tests run in parallel do not share files.
std::filesystem::path temp_path(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("kestrano_" + std::to_string(::getpid()) + "_" + name);
}

LogConfig product_config() {
  LogConfig config;
  config.global_level = Level::Warn;
  config.target_levels = {
      {"libwebrtc", Level::Warn}, {"livekit", Level::Info}, {"kestrano_lib", Level::Info}};
  config.to_stdout = false;
  return config;
}

TEST(LogLevels, TargetSelectionFollowsLongestCoveringName) {
  auto config = product_config();
  config.target_levels.push_back({"kestrano_lib::client", Level::Error});
  struct Case {
    const char* target;
    Level expected;
  } cases[] = {
      {"kestrano_lib", Level::Info},
      {"kestrano_lib::argument_parser", Level::Info},
      {"kestrano_lib::client", Level::Error},
      {"kestrano_lib::client::capturer", Level::Error},
      {"kestrano_lib::clientele", Level::Info},  // "client" followed by letters is not covered
      {"kestrano_libx", Level::Warn},            // begins with the name but no "::"
      {"livekit", Level::Info},
      {"livekit::room", Level::Info},
      {"livekitten", Level::Warn},
      {"livekit:", Level::Warn},
      {"livekit::", Level::Info},
      {"libwebrtc", Level::Warn},
      {"other", Level::Warn},
      {"", Level::Warn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_for_target(config, c.target), c.expected) << c.target;
  }
}

TEST(LogLevels, RecordsAreWrittenAtOrAboveTheirTargetLevel) {
  auto dir = temp_path("log_levels");
  std::filesystem::remove_all(dir);
  auto config = product_config();
  config.file = dir / "nested" / "kestrano-client.log";
  ASSERT_TRUE(init_logging(config));
  log_info("kestrano_lib::argument_parser", "info of a module");
  log_debug("kestrano_lib", "debug output is visible");
  log_info("unconfigured", "info of an unconfigured target");
  log_warn("libwebrtc", "warn of webrtc");
  log_trace("livekit", "trace of livekit");
  log_error("unconfigured", "error of an unconfigured target");
  shutdown_logging();

  std::string text;
  {
    // Closed before the removal below: Windows cannot remove an open file.
    std::ifstream in(*config.file);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("[kestrano_lib::argument_parser][INFO] info of a module\n"), std::string::npos);
  EXPECT_EQ(text.find("debug output is visible"), std::string::npos);
  EXPECT_EQ(text.find("info of an unconfigured target"), std::string::npos);
  EXPECT_NE(text.find("[libwebrtc][WARN] warn of webrtc\n"), std::string::npos);
  EXPECT_EQ(text.find("trace of livekit"), std::string::npos);
  EXPECT_NE(text.find("[unconfigured][ERROR] error of an unconfigured target\n"),
            std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(LogLevels, OverallMaximumIsTheMostVerboseConfiguredLevel) {
  EXPECT_EQ(overall_max_level(product_config()), Level::Info);
  LogConfig config;
  config.global_level = Level::Debug;
  EXPECT_EQ(overall_max_level(config), Level::Debug);
}

TEST(LogFormat, LineHasUtcDateTimeTargetAndLevel) {
  // 2026-02-03 09:05:07 UTC
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  auto when = std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(999);
  std::string line = format_log_line(when, "kestrano_lib", Level::Info, "hello");
  const std::string prefix = "[2026-02-03][09:05:07][kestrano_lib][INFO] ";
  EXPECT_EQ(prefix.size(), 43u);
  EXPECT_EQ(line, prefix + "hello\n");
  EXPECT_EQ(format_log_line(when, "t", Level::Trace, ""), "[2026-02-03][09:05:07][t][TRACE] \n");
}

class LogFileSize : public ::testing::TestWithParam<std::pair<std::uint64_t, bool>> {};

TEST_P(LogFileSize, LargerFileIsReplacedAtStartOtherwiseContinued) {
  auto [size, continued] = GetParam();
  auto path = temp_path("log_size.log");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, 'x');
    for (std::uint64_t left = size; left > 0;) {
      auto n = std::min<std::uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  auto config = product_config();
  config.file = path;
  ASSERT_TRUE(init_logging(config));
  log_warn("kestrano_lib", "after start");
  shutdown_logging();
  auto line_size = format_log_line({}, "kestrano_lib", Level::Warn, "after start").size();
  EXPECT_EQ(std::filesystem::file_size(path), (continued ? size : 0) + line_size);
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Limit, LogFileSize,
                         ::testing::Values(std::pair<std::uint64_t, bool>{50'000'000, true},
                                           std::pair<std::uint64_t, bool>{50'000'001, false},
                                           std::pair<std::uint64_t, bool>{0, true}));

TEST(LogFile, GrowingPastTheLimitWhileRunningKeepsGrowing) {
  auto path = temp_path("log_grow.log");
  std::filesystem::remove(path);
  auto config = product_config();
  config.file = path;
  config.max_file_size = 100;
  ASSERT_TRUE(init_logging(config));
  for (int i = 0; i < 20; ++i)
    log_warn("kestrano_lib", "line ", i);
  shutdown_logging();
  EXPECT_GT(std::filesystem::file_size(path), 100u);
  std::filesystem::remove(path);
}

TEST(LogFile, LinesFromManyThreadsNeverInterleave) {
  auto path = temp_path("log_threads.log");
  std::filesystem::remove(path);
  auto config = product_config();
  config.file = path;
  ASSERT_TRUE(init_logging(config));
  std::vector<std::thread> threads;
  const std::string payload(300, 'p');
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        log_warn("kestrano_lib", "T", t, " ", payload);
    });
  }
  for (auto& t : threads)
    t.join();
  shutdown_logging();
  int count = 0;
  {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      ++count;
      ASSERT_EQ(line.substr(22), "[kestrano_lib][WARN] T" + line.substr(44, 1) + " " + payload);
    }
  }
  EXPECT_EQ(count, 1600);
  std::filesystem::remove(path);
}

TEST(LogCapture, SeesEveryLevelWhileAliveAndNothingAfter) {
  shutdown_logging();
  {
    ScopedLogCapture capture;
    log_debug("kestrano_lib", "secret-free debug");
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, Level::Debug);
    EXPECT_TRUE(capture.contains("[kestrano_lib][DEBUG] secret-free debug"));
  }
  EXPECT_FALSE(log_enabled(Level::Error, "kestrano_lib"));
}

TEST(Fatal, LogsWritesStandardErrorAndExits) {
  EXPECT_EXIT(fatal("Bug: broken invariant"), ::testing::ExitedWithCode(kFatalExitCode),
              "Bug: broken invariant");
}

}  // namespace
}  // namespace kestrano::base
