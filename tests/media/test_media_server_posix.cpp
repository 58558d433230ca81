// The test media server as a child process of the test: Node runs the server.js of its kind with its
// standard input and output on pipes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "media/test_media_server_channel.h"

extern char** environ;

namespace kestrano::testing {

std::string network_namespace_skip_reason() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return "getifaddrs failed";
  bool found = false;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP))
      continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (ntohl(address->sin_addr.s_addr) == INADDR_LOOPBACK)
      found = true;
  }
  freeifaddrs(list);
  if (found)
    return {};
  return "needs the private network namespace of scripts/netns-run (a non-loopback interface "
         "carrying 127.0.0.1, which LiveKit's WebRTC stack needs on this machine); run the tests "
         "through scripts/test or scripts/netns-run";
}

std::unique_ptr<TestMediaServer::Channel> TestMediaServer::Channel::open(
    Options::Kind kind, const std::vector<std::string>& args, std::string* error) {
  // A server that has ended makes the next command's write fail with EPIPE ("the test media
  // server is gone") instead of ending the whole test process with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  std::vector<std::string> command = {KESTRANO_NODE};
  if (kind == Options::Kind::LiveKit) {
    if (::access(KESTRANO_LIVEKIT_SERVER, X_OK) != 0) {
      *error = "LiveKit's server is not built (" KESTRANO_LIVEKIT_SERVER
               "): run scripts/livekit-server";
      return nullptr;
    }
    command.insert(command.end(),
                   {KESTRANO_LIVEKIT_JS, "--livekit-server", KESTRANO_LIVEKIT_SERVER});
  } else {
    command.push_back(KESTRANO_MEDIA_SERVER_JS);
  }
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : command)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (spawned != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    *error = std::string("could not start node: ") + std::strerror(spawned);
    return nullptr;
  }
  std::unique_ptr<Channel> channel(new Channel());
  channel->pid_ = pid;
  channel->to_server_ = in_pipe[1];
  channel->from_server_ = out_pipe[0];
  return channel;
}

TestMediaServer::Channel::~Channel() {
  // Closing its standard input ends the server; it is killed when it does not end in time (LiveKit's
  // takes a few seconds to close its browser, its proxy and its server; what it started ends with
  // it even when it is killed).
  if (to_server_ >= 0)
    close(to_server_);
  if (pid_ > 0) {
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1500 && !ended; ++i) {
      ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (from_server_ >= 0)
    close(from_server_);
}

bool TestMediaServer::Channel::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(to_server_, text.data(), text.size());
    if (n <= 0)
      return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool TestMediaServer::Channel::read_some(std::string& buffer, std::chrono::milliseconds limit) {
  pollfd fd{from_server_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(limit.count())) <= 0)
    return true;
  char chunk[65536];
  const ssize_t got = read(from_server_, chunk, sizeof chunk);
  if (got <= 0)
    return false;
  buffer.append(chunk, static_cast<std::size_t>(got));
  return true;
}

}  // namespace kestrano::testing
