// The logging facade: records with a target and a level, selected by per-target levels, written as
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" (UTC) to standard output and one log file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kestrano::base {

// Severity, most severe first. Off selects nothing.
enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_text(Level level);

struct LogConfig {
  // Level of targets that no configured name covers.
  Level global_level = Level::Warn;
  // Per-target levels; a name covers the target it equals and every target it begins followed by
  // "::".
  std::vector<std::pair<std::string, Level>> target_levels;
  bool to_stdout = true;
  // The log file; its directory is created when missing.
  std::optional<std::filesystem::path> file;
  // A file larger than this when logging starts is removed and a new one started.
  std::uint64_t max_file_size = 50'000'000;
};

// The level that applies to a target: that of the longest configured name covering it, else global.
Level level_for_target(const LogConfig& config, std::string_view target);

// The highest (most verbose) level configured anywhere; records above it are dropped unformatted.
Level overall_max_level(const LogConfig& config);

// One line, ended by a line feed, with the date and time of `when` in UTC.
std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target,
                            Level level, std::string_view message);

// Starts logging with `config`, replacing any earlier configuration. Fails with a text when the log
// file's directory cannot be created or the file cannot be opened.
Result<void, std::string> init_logging(LogConfig config);

// Stops writing to the outputs (closes the log file); records are dropped afterwards.
void shutdown_logging();

// Whether a record of this level and target would be written (or captured by a test capture).
bool log_enabled(Level level, std::string_view target);

// The longest message a record keeps: a longer one (the debug form of a peer's message, say, which
// outside texts of any length can fill) is cut there and ends with how much was cut. The program's
// own lines stay far below it.
inline constexpr std::size_t kLogMessageLimit = 65536;

// Writes one record when its level is selected for its target, its message cut to
// kLogMessageLimit. Thread-safe; lines never interleave.
void log(Level level, std::string_view target, std::string_view message);

// Flushes both outputs.
void flush_log();

// Concatenates the parts with operator<<.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return std::move(out).str();
}

template <class... Parts>
void log_at(Level level, std::string_view target, const Parts&... parts) {
  if (log_enabled(level, target))
    log(level, target, cat(parts...));
}
template <class... Parts>
void log_error(std::string_view target, const Parts&... parts) {
  log_at(Level::Error, target, parts...);
}
template <class... Parts>
void log_warn(std::string_view target, const Parts&... parts) {
  log_at(Level::Warn, target, parts...);
}
template <class... Parts>
void log_info(std::string_view target, const Parts&... parts) {
  log_at(Level::Info, target, parts...);
}
template <class... Parts>
void log_debug(std::string_view target, const Parts&... parts) {
  log_at(Level::Debug, target, parts...);
}
template <class... Parts>
void log_trace(std::string_view target, const Parts&... parts) {
  log_at(Level::Trace, target, parts...);
}

struct LogRecord {
  Level level;
  std::string target;
  std::string message;
};

// For tests: while it lives, every record of every level is also kept here, whatever the
// configuration selects. Captures nest; each sees the records made during its lifetime.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // All captured messages, one "[target][LEVEL] message" line each.
  std::string text() const;
  bool contains(std::string_view needle) const;
  void clear();

  struct State;

 private:
  State* state_;
};

}  // namespace kestrano::base
