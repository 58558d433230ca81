/*
 * Tests the logging module through its public calls. They cover how a target's level is chosen
 * from the configured names, which records reach the log file, and the line format. They also
 * cover what happens at start to an existing file larger than the limit, concurrent writers, the
 * in-memory capture and how it cuts long messages, non-ASCII paths, and the fatal path for
 * explicit calls and uncaught exceptions. File tests call init_logging, log, then shutdown_logging
 * before they read the file. The death tests run the fatal path in a child process, and the parent
 * reads the child's log file after it exits.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include "base/fatal.h"

#ifdef _WIN32
// The C runtime of Windows names timegm _mkgmtime.
#define timegm _mkgmtime
#endif

namespace kestrano::base {
namespace {

// A path of its own for each test process, so that tests run in parallel do not share files.
std::filesystem::path temp_path(const std::string& name) {
  // For example kestrano_1234_log_levels for process 1234; a death-test child that is started
  // again gets another id, which is why fatal_log_path passes its path through the environment.
  return std::filesystem::temp_directory_path() /
         ("kestrano_" + std::to_string(::getpid()) + "_" + name);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Targets that are not named get Warn; livekit and kestrano_lib, and the names below them, get
// Info. Output to stdout is off, so only the file or a capture sees records.
LogConfig product_config() {
  LogConfig config;
  config.global_level = Level::Warn;
  config.target_levels = {
      {"libwebrtc", Level::Warn}, {"livekit", Level::Info}, {"kestrano_lib", Level::Info}};
  config.to_stdout = false;
  return config;
}

// A name covers a target when the target equals it or continues with "::"; the longest covering
// name wins. kestrano_lib::client::capturer is covered by kestrano_lib (Info) and
// kestrano_lib::client (Error), so it gets Error. "livekit::" is covered, but "livekit:" and
// "livekitten" fall back to the global Warn.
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
  // The directory is removed first, so the successful init_logging below shows that the missing
  // parent directories are created.
  std::filesystem::remove_all(dir);
  auto config = product_config();
  config.file = dir / "nested" / "kestrano-client.log";
  ASSERT_TRUE(init_logging(config));
  log_info("kestrano_lib::argument_parser", "info of a module");
  // Hidden even though the message says otherwise: kestrano_lib is at Info, so Debug is below its
  // level.
  log_debug("kestrano_lib", "debug output is visible");
  log_info("unconfigured", "info of an unconfigured target");
  log_warn("libwebrtc", "warn of webrtc");
  log_trace("livekit", "trace of livekit");
  // An unconfigured target uses the global Warn, so its Info record above is dropped but this
  // Error record is written.
  log_error("unconfigured", "error of an unconfigured target");
  shutdown_logging();

  std::string text;
  {
    // Closed before the removal below: Windows cannot remove an open file.
    std::ifstream in(*config.file);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("[kestrano_lib::argument_parser][INFO] info of a module\n"),
            std::string::npos);
  EXPECT_EQ(text.find("debug output is visible"), std::string::npos);
  EXPECT_EQ(text.find("info of an unconfigured target"), std::string::npos);
  EXPECT_NE(text.find("[libwebrtc][WARN] warn of webrtc\n"), std::string::npos);
  EXPECT_EQ(text.find("trace of livekit"), std::string::npos);
  EXPECT_NE(text.find("[unconfigured][ERROR] error of an unconfigured target\n"),
            std::string::npos);
  std::filesystem::remove_all(dir);
}

// The result is the most verbose of the global level and all target levels: Warn globally with
// Info for some targets gives Info, and Debug globally with no targets gives Debug.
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
  // timegm reads tm as UTC. The extra 999 ms checks that milliseconds are dropped rather than
  // rounded up: the line still shows 09:05:07.
  auto when = std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(999);
  std::string line = format_log_line(when, "kestrano_lib", Level::Info, "hello");
  const std::string prefix = "[2026-02-03][09:05:07][kestrano_lib][INFO] ";
  // 43 is 12 for "[2026-02-03]", 10 for "[09:05:07]", 14 for "[kestrano_lib]" and 7 for "[INFO] ".
  EXPECT_EQ(prefix.size(), 43u);
  EXPECT_EQ(line, prefix + "hello\n");
  // An empty message still leaves the space after the level and the newline.
  EXPECT_EQ(format_log_line(when, "t", Level::Trace, ""), "[2026-02-03][09:05:07][t][TRACE] \n");
}

// Each parameter is the size of the file that exists before start, and whether that file should be
// kept and appended to.
class LogFileSize : public ::testing::TestWithParam<std::pair<std::uint64_t, bool>> {};

TEST_P(LogFileSize, LargerFileIsReplacedAtStartOtherwiseContinued) {
  auto [size, continued] = GetParam();
  auto path = temp_path("log_size.log");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The file is filled in blocks of 1 MiB so that 50 MB never has to be held in one string.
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
  // The date and time fields have a fixed width, so a line formatted at the epoch is as long as
  // the one actually written at start.
  auto line_size = format_log_line({}, "kestrano_lib", Level::Warn, "after start").size();
  EXPECT_EQ(std::filesystem::file_size(path), (continued ? size : 0) + line_size);
  std::filesystem::remove(path);
}

// 50,000,000 bytes is kept and 50,000,001 is replaced, so an existing file exactly at the limit is
// continued. An empty file is continued as well.
INSTANTIATE_TEST_SUITE_P(Limit, LogFileSize,
                         ::testing::Values(std::pair<std::uint64_t, bool>{50'000'000, true},
                                           std::pair<std::uint64_t, bool>{50'000'001, false},
                                           std::pair<std::uint64_t, bool>{0, true}));

// The limit of 100 bytes is applied only when logging starts: twenty lines written while running
// go past it, and the file is neither cut nor replaced.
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

// Eight threads each write 200 lines of more than 300 bytes, so records that were split or mixed
// would show as extra or malformed lines among the 1600.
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
      // The offsets follow from the fixed prefix: 22 is the length of the date and time brackets,
      // and 44 is the thread digit right after "T". That is 22 plus 21 for "[kestrano_lib][WARN]
      // ", plus 1 for the "T" itself.
      ASSERT_EQ(line.substr(22), "[kestrano_lib][WARN] T" + line.substr(44, 1) + " " + payload);
    }
  }
  EXPECT_EQ(count, 1600);
  std::filesystem::remove(path);
}

// With no logging set up, a live capture still receives Debug. Once it is destroyed, not even
// Error is enabled.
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

// A message of any length becomes a line of bounded length, which says how much was cut.
TEST(LogCapture, AnOverlongMessageIsCutAndSaysHowMuch) {
  shutdown_logging();
  ScopedLogCapture capture;
  // The bound falls on the second byte of the three-byte "€", so the whole character is cut along
  // with the y's: 3 + 7,000,000 = 7,000,003 bytes.
  log_warn("kestrano_lib", std::string(kLogMessageLimit - 1, 'x'), "\xE2\x82\xAC",
           std::string(7'000'000, 'y'));
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  const std::string& message = records[0].message;
  EXPECT_EQ(message, std::string(kLogMessageLimit - 1, 'x') + "... (7000003 bytes cut)");
}

// The cut of an escaped message keeps each escape whole: where the bound falls inside one, the cut
// comes before it; a run of escaped backslashes is cut between its pairs.
TEST(LogCapture, AnOverlongMessageIsCutBetweenEscapes) {
  shutdown_logging();
  ScopedLogCapture capture;
  const std::string tail(100, 'y');
  const auto cut_of = [&](const std::string& message) {
    // The capture is cleared for each call, so at(0) is the record of this message only.
    capture.clear();
    log_warn("kestrano_lib", message);
    return capture.records().at(0).message;
  };
  for (const std::string escape : {"\\u{2028}", "\\u{10ffff}", "\\x{ff}", "\\n", "\\\\", "\\\""}) {
    // The message holds limit − inside x's, so the bound falls inside bytes into the escape. Only
    // when inside equals the escape's size does the escape end exactly at the bound and stay. For
    // example, "\n" with inside 1 keeps limit − 1 x's and cuts 2 + 100 = 102 bytes.
    for (std::size_t inside = 0; inside <= escape.size(); ++inside) {
      SCOPED_TRACE(escape + " with " + std::to_string(inside) + " bytes before the bound");
      const std::string before(kLogMessageLimit - inside, 'x');
      const std::string kept = inside == escape.size() ? before + escape : before;
      EXPECT_EQ(cut_of(before + escape + tail),
                kept + "... (" + std::to_string(before.size() + escape.size() + tail.size() -
                                                kept.size()) +
                    " bytes cut)");
    }
  }
  const std::string before(kLogMessageLimit - 2, 'x');
  // The limit − 2 x's leave room for one escaped pair. Four backslashes keep the first pair and
  // cut the second pair plus the tail (102 bytes). Three backslashes keep one pair and cut the
  // lone one plus the tail (101 bytes).
  EXPECT_EQ(cut_of(before + "\\\\\\\\" + tail), before + "\\\\... (102 bytes cut)");
  EXPECT_EQ(cut_of(before + "\\\\\\" + tail), before + "\\\\... (101 bytes cut)");
}

TEST(LogFile, APathWithCharactersOutsideAsciiOpensAndNamesItself) {
  // The u8 literal gives the path's name as UTF-8 on every platform, so the same name reaches
  // init_logging and the error text checked below.
  const auto dir = temp_path("log_utf8") / std::filesystem::path(u8"Jürgen Ærø 日本");
  std::filesystem::remove_all(dir.parent_path());
  auto config = product_config();
  config.file = dir / "kestrano-client.log";
  ASSERT_TRUE(init_logging(config));
  log_warn("kestrano_lib", "written");
  shutdown_logging();
  const std::string content = read_text(*config.file);
  EXPECT_NE(content.find("[kestrano_lib][WARN] written\n"), std::string::npos);

  // An error names the path in UTF-8: here its directory is a file.
  auto blocked = config;
  // The log file made above is now used as a directory, so opening a file inside it fails.
  blocked.file = *config.file / "inner.log";
  auto failed = init_logging(blocked);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Jürgen Ærø 日本"), std::string::npos) << failed.error();
  std::filesystem::remove_all(dir.parent_path());
}

// Keeps the file from being removed while it stays writable, as another instance of the program
// that holds it open does on Windows.
class FileHeld {
 public:
  // On Windows the handle is opened without FILE_SHARE_DELETE, which blocks removal while still
  // allowing writes through other handles.
  explicit FileHeld(const std::filesystem::path& path) {
#ifdef _WIN32
    handle_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    held_ = handle_ != INVALID_HANDLE_VALUE;
#else
    // The nearest on Linux: an immutable directory keeps its entries (even for root).
    dir_path_ = path.parent_path();
    dir_ = ::open(dir_path_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    // Setting FS_IMMUTABLE_FL needs a capability; when the ioctl fails, held_ stays false and the
    // fallback below is tried.
    if (dir_ >= 0 && ::ioctl(dir_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      held_ = ::ioctl(dir_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!held_) {
      // Without the capability: a directory without write permission, which holds for others.
      held_ = ::geteuid() != 0 && ::chmod(dir_path_.c_str(), 0555) == 0;
      chmoded_ = held_;
    }
#endif
  }
  ~FileHeld() {
#ifdef _WIN32
    if (held_)
      CloseHandle(handle_);
#else
    int flags = 0;
    // Only the flag set by the constructor is cleared: the current flags are read again and every
    // other bit is kept.
    if (dir_ >= 0 && !chmoded_ && ::ioctl(dir_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(dir_, FS_IOC_SETFLAGS, &flags);
    }
    if (chmoded_)
      ::chmod(dir_path_.c_str(), 0755);
    if (dir_ >= 0)
      ::close(dir_);
#endif
  }
  FileHeld(const FileHeld&) = delete;
  FileHeld& operator=(const FileHeld&) = delete;
  bool held() const {
    return held_;
  }

 private:
  bool held_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int dir_ = -1;
  // Records that the fallback was used, so the destructor restores the mode instead of clearing
  // the immutable flag.
  bool chmoded_ = false;
  std::filesystem::path dir_path_;
#endif
};

// The 200-byte file is over the limit of 100, so it would be replaced at start. While it cannot be
// removed, logging instead keeps the old bytes, logs a warning and appends after them.
TEST(LogFile, AnOversizedFileThatCannotBeRemovedIsContinuedWithAWarning) {
  const auto dir = temp_path("log_held");
  std::filesystem::create_directories(dir);
  const auto path = dir / "kestrano-client.log";
  { std::ofstream(path, std::ios::binary) << std::string(200, 'x'); }
  auto config = product_config();
  config.file = path;
  config.max_file_size = 100;
  {
    FileHeld held(path);
    if (!held.held())
      GTEST_SKIP() << "this machine cannot keep a file from being removed";
    ScopedLogCapture capture;
    ASSERT_TRUE(init_logging(config));
    log_warn("kestrano_lib", "after start");
    shutdown_logging();
    EXPECT_TRUE(capture.contains("[kestrano_lib][WARN] Could not remove the log file "))
        << capture.text();
  }
  const std::string content = read_text(path);
  // The first 200 bytes are still the old content, so the new lines were appended rather than
  // written over it.
  EXPECT_EQ(content.substr(0, 200), std::string(200, 'x'));
  EXPECT_NE(content.find("][kestrano_lib][WARN] Could not remove the log file "),
            std::string::npos);
  EXPECT_NE(content.find("][kestrano_lib][WARN] after start\n"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// The death tests' child writes its log where the parent reads it afterwards. The parent's path
// reaches a child that re-runs the test (Windows, "threadsafe" style) through the environment.
std::filesystem::path fatal_log_path(const std::string& name) {
  // The first process that needs the path stores it under this variable. A child that runs the
  // test again reads the stored value instead of making a new path from its own process id.
  const std::string variable = "KESTRANO_FATAL_TEST_LOG_" + name;
  if (const char* set = std::getenv(variable.c_str()))
    return set;
  auto path = temp_path(name + ".log");
#ifdef _WIN32
  _putenv_s(variable.c_str(), path.string().c_str());
#else
  ::setenv(variable.c_str(), path.c_str(), 1);
#endif
  return path;
}

void start_logging_to(const std::filesystem::path& path) {
  auto config = product_config();
  config.file = path;
  // Aborting gives a different exit status from kFatalExitCode, so a failed start makes the death
  // test fail.
  if (!init_logging(config))
    std::abort();
  // The hook prints every field of the cause to standard error, so the death test's pattern can
  // check kind, text, exception type and what().
  set_fatal_hook([](const FatalCause& cause) {
    std::fprintf(stderr, "hook: kind %d, text <%.*s>, type <%.*s>, what <%.*s>\n",
                 static_cast<int>(cause.kind), static_cast<int>(cause.text.size()),
                 cause.text.data(), static_cast<int>(cause.exception_type.size()),
                 cause.exception_type.data(), static_cast<int>(cause.exception_what.size()),
                 cause.exception_what.data());
  });
}

TEST(Fatal, LogsWritesStandardErrorCallsTheHookAndExits) {
  const auto path = fatal_log_path("fatal");
  std::filesystem::remove(path);
  // The pattern requires the fatal text and then the hook's line, separated by whitespace. This
  // shows that the message goes to standard error before the hook runs, with kind 0 for a direct
  // fatal call.
  EXPECT_EXIT(
      {
        start_logging_to(path);
        fatal("kestrano_lib::client", "Bug: broken invariant");
      },
      ::testing::ExitedWithCode(kFatalExitCode),
      "Bug: broken invariant\\s+"
      "hook: kind 0, text <Bug: broken invariant>, type <>, what <>");
  // The parent reads the file after the child has exited, so the ERROR record must already be in
  // the file when the process ends.
  EXPECT_NE(read_text(path).find("][kestrano_lib::client][ERROR] Bug: broken invariant\n"),
            std::string::npos)
      << read_text(path);
  std::filesystem::remove(path);
}

// Each case names a different cause of std::terminate. A std::exception gives its type and what(),
// a thrown int gives only its type, and a terminate without an exception gives neither; all three
// report kind 1.
TEST(Fatal, AnUncaughtExceptionTakesTheFatalPath) {
  struct Case {
    const char* name;
    void (*thrower)();
    const char* text;
    const char* hook;
  } cases[] = {
      {"runtime_error", [] { throw std::runtime_error("the worker gave up"); },
       "Uncaught exception std::runtime_error: the worker gave up",
       "hook: kind 1, text <Uncaught exception std::runtime_error: the worker gave up>, "
       "type <std::runtime_error>, what <the worker gave up>"},
      {"int", [] { throw 42; }, "Uncaught exception int",
       "hook: kind 1, text <Uncaught exception int>, type <int>, what <>"},
      {"no_exception", [] { std::terminate(); },
       "std::terminate called without an active exception",
       "hook: kind 1, text <std::terminate called without an active exception>, type <>, what <>"},
  };
  for (const auto& c : cases) {
    // Each case has its own log file and environment variable, so a child started again for one
    // case finds that case's path.
    const auto path = fatal_log_path(std::string("terminate_") + c.name);
    std::filesystem::remove(path);
    EXPECT_EXIT(
        {
          start_logging_to(path);
          install_terminate_handler();
          // Escaping a thread's function is what calls std::terminate.
          std::thread(c.thrower).join();
        },
        ::testing::ExitedWithCode(kFatalExitCode), std::string(c.text) + "\\s+" + c.hook)
        << c.name;
    EXPECT_NE(read_text(path).find(std::string("][kestrano_lib][ERROR] ") + c.text + "\n"),
              std::string::npos)
        << c.name << ": " << read_text(path);
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace kestrano::base
