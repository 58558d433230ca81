#include "client/rest_service.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/test_servers.h"

namespace kestrano::testing {

namespace {

// Reads one line from `fd` within the time limit.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0)
      continue;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0)
      break;
    if (c == '\n')
      return line;
    line += c;
  }
  return {};
}

}  // namespace

void write_ca_bundle(const std::filesystem::path& out, const std::filesystem::path& other_ca) {
  std::ofstream bundle(out);
  for (const auto& ca :
       {std::filesystem::path(net::testing::test_certs_dir()) / "ca.crt", other_ca}) {
    std::ifstream in(ca);
    bundle << in.rdbuf() << "\n";
  }
}

RestService::RestService(std::uint16_t port) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    const std::string certs = net::testing::test_certs_dir();
    const std::string main_port = std::to_string(port);
    ::execlp("node", "node", KESTRANO_FIXTURES_DIR "/rest-service/server.js", certs.c_str(),
             main_port.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  const std::string ready = read_line(out[0], std::chrono::seconds(20));
  ::close(out[0]);
  if (pid_ < 0 || ready.empty()) {
    ADD_FAILURE() << "the REST service did not start";
    return;
  }
  auto ports = nlohmann::json::parse(ready);
  port_ = ports.at("port");
  wrong_host_port_ = ports.at("wrong_host_port");
  untrusted_port_ = ports.at("untrusted_port");
  control_port_ = ports.at("control_port");
}

RestService::~RestService() {
  if (stdin_fd_ >= 0)
    ::close(stdin_fd_);
  if (pid_ <= 0)
    return;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string RestService::api_base(std::uint16_t port, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port) + "/api/";
}

void RestService::script(const nlohmann::json& answers) {
  control("POST", "/script", answers.dump());
}

nlohmann::json RestService::requests() {
  return control("GET", "/requests", "");
}

void RestService::reset() {
  control("POST", "/reset", "");
}

nlohmann::json RestService::control(std::string_view method, std::string_view path,
                                    std::string_view body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(control_port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    ADD_FAILURE() << "cannot reach the REST service's control channel";
    return nullptr;
  }
  std::string request = std::string(method) + " " + std::string(path) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const auto head_end = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.1 200", 0) != 0 || head_end == std::string::npos) {
    ADD_FAILURE() << "control request " << method << " " << path << " failed: " << reply;
    return nullptr;
  }
  return nlohmann::json::parse(reply.substr(head_end + 4));
}

}  // namespace kestrano::testing
