#include "media/test_media_server.h"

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

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>
#include <thread>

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

std::filesystem::path test_tls_dir() {
  return KESTRANO_TEST_TLS_DIR;
}

std::unique_ptr<TestMediaServer> TestMediaServer::start(const Options& options,
                                                        std::string* error) {
  // A server that has ended makes the next command's write fail with EPIPE ("the test media
  // server is gone") instead of ending the whole test process with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  const std::string cert = (test_tls_dir() / (options.certificate + ".crt")).string();
  const std::string key = (test_tls_dir() / (options.certificate + ".key")).string();
  std::vector<std::string> args = {
      KESTRANO_NODE, KESTRANO_MEDIA_SERVER_JS, "--cert", cert, "--key", key, "--room",
      options.room};
  if (options.verbose)
    args.push_back("--verbose");
  std::vector<char*> argv;
  for (auto& arg : args)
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
  std::unique_ptr<TestMediaServer> server(new TestMediaServer());
  server->pid_ = pid;
  server->to_server_ = in_pipe[1];
  server->from_server_ = out_pipe[0];
  std::string line;
  // Node starting the server takes seconds on a loaded machine.
  if (!server->read_line(line, std::chrono::seconds(60))) {
    *error = "the test media server did not start";
    return nullptr;
  }
  const auto ready = nlohmann::json::parse(line, nullptr, false);
  if (ready.is_discarded() || ready.value("event", "") != "ready") {
    *error = "unexpected first line of the test media server: " + line;
    return nullptr;
  }
  server->url_ = ready.at("url").get<std::string>();
  server->room_ = ready.at("room").get<std::string>();
  server->port_ = ready.at("port").get<int>();
  return server;
}

TestMediaServer::~TestMediaServer() {
  // Closing its standard input ends the server; it is killed when it does not end in time.
  if (to_server_ >= 0)
    close(to_server_);
  if (pid_ > 0) {
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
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

bool TestMediaServer::read_line(std::string& line, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd fd{from_server_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char chunk[65536];
    const ssize_t got = read(from_server_, chunk, sizeof chunk);
    if (got <= 0)
      return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

nlohmann::json TestMediaServer::command(nlohmann::json request, std::chrono::milliseconds limit) {
  const int id = next_id_++;
  request["id"] = id;
  const std::string text = request.dump() + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(to_server_, text.data() + written, text.size() - written);
    if (n <= 0)
      throw std::runtime_error("the test media server is gone");
    written += static_cast<std::size_t>(n);
  }
  std::string line;
  while (read_line(line, limit)) {
    auto reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.is_discarded() || reply.value("id", 0) != id)
      continue;
    if (!reply.value("ok", false))
      throw std::runtime_error(request.value("cmd", "") + ": " + reply.value("error", "failed"));
    return reply;
  }
  throw std::runtime_error(request.value("cmd", "") + ": no reply from the test media server");
}

std::string TestMediaServer::token(const std::string& identity,
                                   const std::map<std::string, std::string>& attributes) {
  return command({{"cmd", "token"}, {"identity", identity}, {"attributes", attributes}})
      .at("token")
      .get<std::string>();
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::vector<std::uint8_t> base64_decode(const std::string& text) {
  std::vector<std::uint8_t> out(3 * (text.size() / 4));
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0)
    throw std::runtime_error("not base64: " + text);
  // The decoder counts the padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
    --size;
  out.resize(size);
  return out;
}

}  // namespace kestrano::testing
