// The loopback HTTPS service that stands in for the REST API in tests, run in the test process on
// a thread of its own (so that it serves the Windows build's tests under Wine too). Each request
// takes the next scripted answer; every request is recorded. Its certificates are those of the
// test authority (net::testing::trust_test_authority makes the code under test trust them).
//
// Three HTTPS listeners on 127.0.0.1 share one script and one record: port() presents server.crt
// (localhost, 127.0.0.1 and the test host, signed by the test authority), wrong_host_port()
// wrong-host.crt (signed, another name) and untrusted_port() untrusted.crt (self-signed).
//
// A recorded request: {listener ("main", "wrong_host" or "untrusted"), method, path,
// http_version, headers: [[name, value], ...] as received (values read as Latin-1), body,
// servername (the SNI name, or null)}. Without a scripted answer a request gets 503 with an empty
// body.
//
// An answer (a JSON object, every key optional):
//   status        the status code (200), 100 to 999
//   headers       [[name, value], ...], sent exactly in this order; values are sent as Latin-1, so
//                 "\u00e9" is the byte 0xE9. No Content-Type unless given; Content-Length is added
//                 unless given (or stall_body).
//   body          the body as text; body_base64 instead gives raw bytes
//   body_repeat   {"text": "...", "count": N}: the text N times (large bodies)
//   delay_ms      wait this long before answering
//   never         true: never answer (the connection stays open until the client leaves)
//   stall_body    true: send the head and the first half of the body, then nothing more
//   redirect      a URL: shorthand for status 302 with this Location (status may override)
//   destroy       true: close the connection without any answer
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrano::testing {

// Writes a certificate bundle of the REST service's test authority and `other_ca` (the test media
// server is signed by an authority of its own) to `out`, for SSL_CERT_FILE.
void write_ca_bundle(const std::filesystem::path& out, const std::filesystem::path& other_ca);

class RestService {
 public:
  // Starts the service, its main listener on `port` (0: a free one; 443 inside the private network
  // namespace of scripts/netns-run); fails the current test (and leaves the ports at 0) when it
  // does not start.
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

  // Appends answers (a JSON array, see above) to the queue; a malformed script fails the current
  // test and queues nothing.
  void script(const nlohmann::json& answers);
  // The recorded requests, oldest first.
  nlohmann::json requests();
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::uint16_t wrong_host_port_ = 0;
  std::uint16_t untrusted_port_ = 0;
};

}  // namespace kestrano::testing
