// How TestMediaServer reaches its server, one implementation per platform: a child process with
// pipes (test_media_server_posix.cpp), or a connection to the launcher of the Linux side
// (test_media_server_windows.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/test_media_server.h"

namespace kestrano::testing {

class TestMediaServer::Channel {
 public:
  // Starts a server of that kind with these arguments of its server.js. Nothing, and the reason,
  // when it cannot.
  static std::unique_ptr<Channel> open(Options::Kind kind, const std::vector<std::string>& args,
                                       std::string* error);
  // Ends the server.
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // To the server's standard input; false when the server has gone.
  bool write(std::string_view text);
  // Appends to `buffer` what the server writes within the limit (perhaps nothing); false once its
  // output has ended.
  bool read_some(std::string& buffer, std::chrono::milliseconds limit);

 private:
  Channel() = default;
#ifdef _WIN32
  std::uintptr_t socket_ = ~std::uintptr_t{0};  // a SOCKET, INVALID_SOCKET until connected
#else
  int pid_ = -1;  // the child's pid_t
  int to_server_ = -1;
  int from_server_ = -1;
#endif
};

}  // namespace kestrano::testing
