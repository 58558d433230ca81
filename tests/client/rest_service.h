// Starts the loopback HTTPS REST service (tests/fixtures/rest-service/server.js) for one test and
// scripts it: each request takes the next scripted answer, every request is recorded. The process
// ends with this object (its standard input closes; SIGTERM after a grace period). Its certificates
// are those of the test authority (net::testing::trust_test_authority makes the code under test
// trust them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <nlohmann/json.hpp>

namespace kestrano::testing {

// Writes a certificate bundle of the REST service's test authority and `other_ca` (the test media
// server is signed by an authority of its own) to `out`, for SSL_CERT_FILE.
void write_ca_bundle(const std::filesystem::path& out, const std::filesystem::path& other_ca);

class RestService {
 public:
  // Starts the service, its main listener on `port` (0: a free one); fails the current test (and
  // leaves ports at 0) when it does not start.
  explicit RestService(std::uint16_t port = 0);
  ~RestService();
  RestService(const RestService&) = delete;
  RestService& operator=(const RestService&) = delete;

  // Listener with a certificate for localhost and 127.0.0.1 signed by the test authority.
  std::uint16_t port() const { return port_; }
  // Signed by the test authority for another name only.
  std::uint16_t wrong_host_port() const { return wrong_host_port_; }
  // Self-signed.
  std::uint16_t untrusted_port() const { return untrusted_port_; }

  // "https://<host>:<port>/api/"
  std::string api_base(std::uint16_t port, std::string_view host = "localhost") const;

  // Appends answers (a JSON array, see server.js) to the queue.
  void script(const nlohmann::json& answers);
  // The recorded requests, oldest first.
  nlohmann::json requests();
  void reset();

 private:
  nlohmann::json control(std::string_view method, std::string_view path, std::string_view body);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t wrong_host_port_ = 0;
  std::uint16_t untrusted_port_ = 0;
  std::uint16_t control_port_ = 0;
};

}  // namespace kestrano::testing
