/*
 * Runs the legacy session server fixture as a Node child process and talks to it over two pipes:
 * JSON commands go one per line to its standard input, and a reader thread turns each line of its
 * standard output into an event in a shared, mutex-guarded list. Waiters scan that list under the
 * same mutex and sleep on a condition variable that the reader signals, so an event that arrived
 * before a wait began is still found. The constructor waits for the "listening" event, which
 * port() reads. The destructor closes the server's input first, then reaps the process, and only
 * then joins the reader.
 */
#include "legacy/legacy_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

// Passed to posix_spawnp so that the child inherits the test process's environment.
extern char** environ;

namespace kestrano::legacy::testing {

std::string test_tls_dir() {
  return KESTRANO_TEST_CERTS;
}

std::string test_ca_file() {
  return test_tls_dir() + "/ca.crt";
}

std::function<bool(const Json&)> event_is(const std::string& name) {
  return [name](const Json& e) { return e.value("event", "") == name; };
}

LegacyServer::LegacyServer(std::uint16_t good_port) {
  // A server that has ended makes the next command's write fail with EPIPE, reported as the
  // test's failure, instead of ending the whole test process with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2];
  int out_pipe[2];
  // With O_CLOEXEC no pipe end leaks into the child; only the copies that dup2 puts on descriptors
  // 0 and 1 survive the exec.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::string script = KESTRANO_LEGACY_SERVER_JS;
  std::string certs = test_tls_dir();
  std::string port = std::to_string(good_port);
  char* argv[] = {const_cast<char*>("node"),
                  script.data(),
                  const_cast<char*>("--certs"),
                  certs.data(),
                  const_cast<char*>("--port"),
                  port.data(),
                  nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends; if out_pipe[1] stayed open here, the reader would never see
  // end of file after the server exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start node: " << std::strerror(spawned);
    return;
  }
  pid_ = pid;
  reader_ = std::thread([this] { read_events(); });
  started_ = wait_for(event_is("listening"), std::chrono::seconds(30)).has_value();
  if (!started_)
    ADD_FAILURE() << "the legacy session server did not start (is its node_modules installed? "
                     "scripts/bootstrap runs npm ci there)";
}

LegacyServer::~LegacyServer() {
  if (stdin_fd_ >= 0)
    close(stdin_fd_);  // the server ends when its input closes
  if (pid_ > 0) {
    int status = 0;
    // Gives the server up to 100 polls of 20 ms, about 2 s, to exit on its own after its input
    // closes, then kills it.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(20'000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  // Joined only after the child is gone: the child then holds the last write end of the output
  // pipe, so read returns 0 and the reader's loop ends.
  if (reader_.joinable())
    reader_.join();
  if (stdout_fd_ >= 0)
    close(stdout_fd_);
}

void LegacyServer::read_events() {
  std::string pending;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    std::vector<Json> parsed;
    // A trailing partial line stays in pending for the next read; for "a\nb", "a" is parsed and
    // "b" waits. Empty lines are skipped. A malformed line becomes a discarded JSON value rather
    // than an exception.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end > start)
        parsed.push_back(Json::parse(pending.substr(start, end - start), nullptr, false));
    }
    pending.erase(0, start);
    // Parsing happens outside the lock; only the append and the notify hold it.
    if (!parsed.empty()) {
      std::lock_guard lock(mutex_);
      for (auto& event : parsed)
        events_.push_back(std::move(event));
      changed_.notify_all();
    }
  }
}

// Returns 0 until the "listening" event has arrived.
std::uint16_t LegacyServer::port(const std::string& listener) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : events_) {
    if (e.value("event", "") == "listening")
      return e["ports"][listener].get<std::uint16_t>();
  }
  return 0;
}

void LegacyServer::command(const Json& command) {
  std::string line = command.dump() + "\n";
  std::lock_guard lock(write_mutex_);
  const char* data = line.data();
  std::size_t left = line.size();
  // Loops over partial writes. write_mutex_ keeps concurrent callers' lines from interleaving.
  while (left > 0) {
    const ssize_t n = write(stdin_fd_, data, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ADD_FAILURE() << "cannot write to the legacy session server";
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool LegacyServer::command_and_wait(Json command, std::chrono::milliseconds timeout) {
  // The tag is taken under write_mutex_, so each call gets a distinct one (1, 2, 3, …). The ack
  // carrying the same tag marks this command as done.
  int tag;
  {
    std::lock_guard lock(write_mutex_);
    tag = next_tag_++;
  }
  command["tag"] = tag;
  this->command(command);
  return wait_for(
             [tag](const Json& e) {
               return e.value("event", "") == "ack" && e.value("tag", 0) == tag;
             },
             timeout)
      .has_value();
}

std::optional<Json> LegacyServer::wait_for(const std::function<bool(const Json&)>& match,
                                           std::chrono::milliseconds timeout) {
  auto found = wait_for_count(match, 1, timeout);
  if (found.empty())
    return std::nullopt;
  return found.front();
}

std::vector<Json> LegacyServer::wait_for_count(const std::function<bool(const Json&)>& match,
                                               std::size_t count,
                                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  std::vector<Json> found;
  std::size_t scanned = 0;
  for (;;) {
    // scanned persists across wakeups, so each event is tested once, and scanning stops as soon as
    // count matches are found.
    for (; scanned < events_.size() && found.size() < count; ++scanned) {
      if (match(events_[scanned]))
        found.push_back(events_[scanned]);
    }
    if (found.size() >= count)
      return found;
    // Gives up only if the deadline passed and nothing new arrived. For example, with count 2 and
    // one match at the deadline, it returns that one.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && scanned == events_.size())
      return found;
  }
}

std::vector<Json> LegacyServer::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<Json> LegacyServer::wait_for_connection(std::chrono::milliseconds timeout) {
  return wait_for(event_is("connection"), timeout);
}

std::vector<std::string> LegacyServer::messages(int id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_) {
    if (e.value("event", "") == "message" && e.value("id", 0) == id)
      out.push_back((e.value("binary", false) ? "" : "TEXT:") + e.value("text", std::string()));
  }
  return out;
}

}  // namespace kestrano::legacy::testing
