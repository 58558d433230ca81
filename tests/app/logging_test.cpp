// The program's log configuration: which targets reach the outputs, and the one-file rotation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/build_info.h"
#include "app/logging.h"
#include "base/log.h"

namespace kestrano::app {
namespace {

// Each case names a level, a target and whether a line of that level from that target is written.
// A line passes when its level compares at or below the ceiling that level_for_target finds for
// the target, so Warn passes a warn ceiling and Info does not.
TEST(LogConfiguration, LevelsPerTarget) {
  const base::LogConfig config = log_plugin_options().config;
  struct Case {
    base::Level level;
    const char* target;
    bool written;
  };
  const Case cases[] = {
      {base::Level::Info, "kestrano_lib::argument_parser", true},
      {base::Level::Info, "kestrano_lib", true},
      {base::Level::Debug, "kestrano_lib",
       false},  // "debug output is visible" never reaches a file
      {base::Level::Info, "kestrano_shell", false},  // no configured name covers it: warn
      {base::Level::Warn, "kestrano_shell", true},
      {base::Level::Warn, "libwebrtc", true},
      {base::Level::Info, "libwebrtc", false},
      {base::Level::Info, "livekit::room", true},
      {base::Level::Info, "livekitx", false},  // begins with the letters, not with "livekit::"
      {base::Level::Info, "webview:failure.html", false},
      {base::Level::Error, "webview:failure.html", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.level <= base::level_for_target(config, c.target), c.written) << c.target;
  // Info is the highest ceiling across all targets, so Debug lines fall under it for every target.
  EXPECT_EQ(base::overall_max_level(config), base::Level::Info);
  EXPECT_EQ(config.max_file_size, 50'000'000u);
  EXPECT_TRUE(config.to_stdout);
  EXPECT_EQ(log_plugin_options().file_name, "kestrano-client.log");
}

TEST(LogConfiguration, LineFormat) {
  using namespace std::chrono;
  const auto when = sys_days{year{2026} / 2 / 3} + hours{9} + minutes{5} + seconds{7};
  const std::string line = base::format_log_line(when, "kestrano_lib", base::Level::Info, "Exit");
  EXPECT_EQ(line, "[2026-02-03][09:05:07][kestrano_lib][INFO] Exit\n");
  // The prefix is fixed width: twelve characters for the bracketed date, ten for the bracketed
  // time, fourteen for [kestrano_lib] and seven for "[INFO] ". The message therefore starts at 12
  // + 10 + 14 + 7 = 43.
  EXPECT_EQ(line.find("Exit"), 43u);
}

// Runs twice, once with a file over the limit and once with a file at it.
TEST(LogConfiguration, AFileOverTheLimitIsReplacedAtStartAndOneAtTheLimitContinued) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kestrano-log-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  // A file one byte over the configured limit is replaced when logging starts, so it ends holding
  // only the new line. A file exactly at the limit is kept and the line is appended.
  for (const std::uintmax_t size : {std::uintmax_t{50'000'001}, std::uintmax_t{50'000'000}}) {
    const auto file = dir / "logs" / "kestrano-client.log";
    std::filesystem::create_directories(file.parent_path());
    { std::ofstream(file, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(file, size);
    base::LogConfig config = log_plugin_options().config;
    config.to_stdout = false;
    config.file = file;
    ASSERT_TRUE(base::init_logging(config));
    base::log(base::Level::Info, "kestrano_lib", "line");
    // Flushing and shutting down before measuring puts the line on disk.
    base::flush_log();
    base::shutdown_logging();
    // The 22 adds the bracketed date and time (12 + 10 characters) to the target, level and
    // message part.
    const auto expected_line = std::string("[kestrano_lib][INFO] line\n").size() + 22;
    EXPECT_EQ(std::filesystem::file_size(file),
              size > 50'000'000 ? expected_line : size + expected_line);
  }
  std::filesystem::remove_all(dir);
}

TEST(BuildInfo, BannerAndTooltip) {
  const BuildInfo& info = build_info();
  EXPECT_EQ(info.version, "26.1.0");
  // The commit is a seven-character lowercase hexadecimal abbreviation.
  EXPECT_EQ(info.commit.size(), 7u);
  EXPECT_TRUE(info.commit.find_first_not_of("0123456789abcdef") == std::string_view::npos)
      << info.commit;
  EXPECT_TRUE(info.built_time.ends_with(" +0000")) << info.built_time;
  EXPECT_EQ(info.built_time.size(), std::string_view("Thu, 01 Jan 2026 12:00:00 +0000").size());
  EXPECT_EQ(banner_text(
                {"26.1.0", "abc1234", "Thu, 01 Jan 2026 12:00:00 +0000", "x86_64-pc-windows-msvc"}),
            "v26.1.0 (commit abc1234) built on Thu, 01 Jan 2026 12:00:00 +0000 for "
            "x86_64-pc-windows-msvc");
  EXPECT_EQ(tray_tooltip(info), "Kestrano v26.1.0");
}

}  // namespace
}  // namespace kestrano::app
