#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/debug_text.h"
#include "base/log_targets.h"
#include "base/utf.h"

namespace kestrano::base {

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Off:
      return "OFF";
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "?";
}

Level level_for_target(const LogConfig& config, std::string_view target) {
  std::size_t best_length = 0;
  std::optional<Level> best;
  for (const auto& [name, level] : config.target_levels) {
    bool covers = target == name || (target.size() >= name.size() + 2 && target.starts_with(name) &&
                                     target.substr(name.size(), 2) == "::");
    if (covers && (!best || name.size() > best_length)) {
      best = level;
      best_length = name.size();
    }
  }
  return best.value_or(config.global_level);
}

Level overall_max_level(const LogConfig& config) {
  Level max = config.global_level;
  for (const auto& entry : config.target_levels)
    max = std::max(max, entry.second);
  return max;
}

std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target,
                            Level level, std::string_view message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string line;
  line.reserve(32 + target.size() + message.size() + 10);
  line += stamp;
  line += '[';
  line += target;
  line += "][";
  line += level_text(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

// The logger's locks stay std::mutex, outside deadlock detection: the detector writes its report
// through the logger, and a base::Mutex misuse ends the process with a logged message, so a
// watched lock here would make the detector depend on what it watches.
struct ScopedLogCapture::State {
  mutable std::mutex mutex;
  std::vector<LogRecord> records;
};

namespace {

struct Logger {
  std::mutex mutex;
  std::optional<LogConfig> config;
  Level max_level = Level::Off;
  std::FILE* file = nullptr;
  std::vector<ScopedLogCapture::State*> captures;
  // Read without the lock on the fast path: whether any record at all may be kept.
  std::atomic<int> fast_max{0};
};

Logger& logger() {
  static Logger* instance = new Logger();  // never destroyed: logging works until the process ends
  return *instance;
}

void update_fast_max(Logger& l) {
  int max = static_cast<int>(l.max_level);
  if (!l.captures.empty())
    max = static_cast<int>(Level::Trace);
  l.fast_max.store(max, std::memory_order_relaxed);
}

}  // namespace

namespace {

// Opens the file for appending by its native path: the wide one on Windows, so that a path with
// characters outside the ANSI code page (a user folder named "Jürgen") opens too.
std::FILE* open_for_append(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"ab");
#else
  return std::fopen(path.c_str(), "ab");
#endif
}

}  // namespace

Result<void, std::string> init_logging(LogConfig config) {
  std::FILE* file = nullptr;
  // Said once the new configuration is in place, so that it reaches the log file itself.
  std::string removal_warning;
  if (config.file) {
    std::error_code ec;
    const auto& path = *config.file;
    if (path.has_parent_path()) {
      std::filesystem::create_directories(path.parent_path(), ec);
      if (ec) {
        return unexpected(cat("Failed to create log directory ", path_to_utf8(path.parent_path()),
                              ": ", ec.message()));
      }
    }
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > config.max_file_size) {
      // Another instance may hold the file open (on Windows without delete sharing): then this
      // one appends to it as well rather than start without a log.
      std::filesystem::remove(path, ec);
      if (ec) {
        removal_warning = cat("Could not remove the log file ", path_to_utf8(path), " of ", size,
                              " bytes, appending to it: ", ec.message());
      }
    }
    file = open_for_append(path);
    if (!file)
      return unexpected(cat("Failed to open log file ", path_to_utf8(path)));
  }
  Logger& l = logger();
  std::unique_lock lock(l.mutex);
  if (l.file)
    std::fclose(l.file);
  l.file = file;
  l.max_level = overall_max_level(config);
  l.config = std::move(config);
  update_fast_max(l);
  lock.unlock();
  if (!removal_warning.empty())
    log(Level::Warn, targets::kLib, removal_warning);
  return {};
}

void shutdown_logging() {
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  if (l.file)
    std::fclose(l.file);
  l.file = nullptr;
  l.config.reset();
  l.max_level = Level::Off;
  update_fast_max(l);
}

namespace {
bool selected(const Logger& l, Level level, std::string_view target) {
  if (!l.config || level == Level::Off || level > l.max_level)
    return false;
  return level <= level_for_target(*l.config, target);
}
}  // namespace

bool log_enabled(Level level, std::string_view target) {
  Logger& l = logger();
  if (static_cast<int>(level) > l.fast_max.load(std::memory_order_relaxed))
    return false;
  std::lock_guard lock(l.mutex);
  return !l.captures.empty() || selected(l, level, target);
}

void log(Level level, std::string_view target, std::string_view message) {
  Logger& l = logger();
  if (static_cast<int>(level) > l.fast_max.load(std::memory_order_relaxed))
    return;
  std::string cut_message;
  if (message.size() > kLogMessageLimit) {
    const std::size_t kept = cut_length(message, kLogMessageLimit);
    cut_message = std::string(message.substr(0, kept)) + cut_note(message.size() - kept);
    message = cut_message;
  }
  std::lock_guard lock(l.mutex);
  for (auto* capture : l.captures) {
    std::lock_guard capture_lock(capture->mutex);
    capture->records.push_back({level, std::string(target), std::string(message)});
  }
  if (!selected(l, level, target))
    return;
  std::string line = format_log_line(std::chrono::system_clock::now(), target, level, message);
  if (l.config->to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (l.file) {
    std::fwrite(line.data(), 1, line.size(), l.file);
    std::fflush(l.file);
  }
}

void flush_log() {
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  std::fflush(stdout);
  if (l.file)
    std::fflush(l.file);
}

ScopedLogCapture::ScopedLogCapture() : state_(new State()) {
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  l.captures.push_back(state_);
  update_fast_max(l);
}

ScopedLogCapture::~ScopedLogCapture() {
  {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    std::erase(l.captures, state_);
    update_fast_max(l);
  }
  delete state_;
}

std::vector<LogRecord> ScopedLogCapture::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::string ScopedLogCapture::text() const {
  std::lock_guard lock(state_->mutex);
  std::string out;
  for (const auto& r : state_->records) {
    out += cat("[", r.target, "][", level_text(r.level), "] ", r.message, "\n");
  }
  return out;
}

bool ScopedLogCapture::contains(std::string_view needle) const {
  return text().find(needle) != std::string::npos;
}

void ScopedLogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->records.clear();
}

}  // namespace kestrano::base
