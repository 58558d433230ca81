// The test media server of a Windows program under Wine: the program cannot start Node, so it
// connects to the launcher of the Linux side (tests/fixtures/media-server/launcher.js, on the port
// that KESTRANO_MEDIA_SERVER_LAUNCHER names), which starts a server for the connection and carries
// the server's standard input and output over it. The first line sent is the server's arguments.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "media/test_media_server_channel.h"

namespace kestrano::testing {

namespace {

constexpr const char* kLauncherVariable = "KESTRANO_MEDIA_SERVER_LAUNCHER";

SOCKET socket_of(std::uintptr_t value) {
  return static_cast<SOCKET>(value);
}

// Whether an interface other than the loopback one carries 127.0.0.1 (the veth end of
// scripts/netns-run, as Wine reports the Linux side's interfaces).
bool loopback_address_on_other_interface() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> storage;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    storage.resize(size);
    status = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()), &size);
  }
  if (status != NO_ERROR)
    return false;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()); adapter;
       adapter = adapter->Next) {
    if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK || adapter->OperStatus != IfOperStatusUp)
      continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
      if (address->sin_family == AF_INET && ntohl(address->sin_addr.s_addr) == INADDR_LOOPBACK)
        return true;
    }
  }
  return false;
}

}  // namespace

std::string network_namespace_skip_reason() {
  if (!std::getenv(kLauncherVariable))
    return "needs the launcher of the test media server on the Linux side (its port in "
           "KESTRANO_MEDIA_SERVER_LAUNCHER): run the program through scripts/wine-bench";
  if (!loopback_address_on_other_interface())
    return "needs the private network namespace of scripts/netns-run (a non-loopback interface "
           "carrying 127.0.0.1, which LiveKit's WebRTC stack needs on this machine)";
  return {};
}

std::unique_ptr<TestMediaServer::Channel> TestMediaServer::Channel::open(
    Options::Kind kind, const std::vector<std::string>& args, std::string* error) {
  if (kind != Options::Kind::Fixture) {
    *error = "the launcher starts the fixture media server only";
    return nullptr;
  }
  const char* port = std::getenv(kLauncherVariable);
  if (!port) {
    *error = std::string(kLauncherVariable) + " does not name the launcher's port";
    return nullptr;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    *error = "WSAStartup failed";
    return nullptr;
  }
  std::unique_ptr<Channel> channel(new Channel());
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *error = "socket failed: " + std::to_string(WSAGetLastError());
    return nullptr;
  }
  channel->socket_ = static_cast<std::uintptr_t>(s);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = std::string("cannot reach the launcher on port ") + port + ": error " +
             std::to_string(WSAGetLastError());
    return nullptr;
  }
  if (!channel->write(nlohmann::json(args).dump() + "\n")) {
    *error = "the launcher closed the connection";
    return nullptr;
  }
  return channel;
}

TestMediaServer::Channel::~Channel() {
  // The launcher closes the server's standard input, which ends it.
  if (socket_of(socket_) != INVALID_SOCKET)
    closesocket(socket_of(socket_));
}

bool TestMediaServer::Channel::write(std::string_view text) {
  while (!text.empty()) {
    const int n = send(socket_of(socket_), text.data(), static_cast<int>(text.size()), 0);
    if (n <= 0)
      return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool TestMediaServer::Channel::read_some(std::string& buffer, std::chrono::milliseconds limit) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket_of(socket_), &readable);
  timeval timeout{static_cast<long>(limit.count() / 1000),
                  static_cast<long>(limit.count() % 1000 * 1000)};
  if (select(0, &readable, nullptr, nullptr, &timeout) <= 0)
    return true;
  char chunk[65536];
  const int got = recv(socket_of(socket_), chunk, sizeof chunk, 0);
  if (got <= 0)
    return false;
  buffer.append(chunk, static_cast<std::size_t>(got));
  return true;
}

}  // namespace kestrano::testing
