#include "media/test_media_server.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <stdexcept>

#include "media/test_media_server_channel.h"

namespace kestrano::testing {

std::filesystem::path test_tls_dir() {
  return KESTRANO_TEST_TLS_DIR;
}

void trust_test_authority() {
  std::string file = (test_tls_dir() / "ca.crt").generic_string();
#ifdef _WIN32
  // The C runtime's environment and the process's, which the SDK reads.
  for (char& c : file)
    if (c == '/')
      c = '\\';
  file = "Z:" + file;
  _putenv_s("SSL_CERT_FILE", file.c_str());
#else
  ::setenv("SSL_CERT_FILE", file.c_str(), 1);
#endif
}

namespace {

void set_environment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  if (*value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

// The fixture server's WebRTC stack decodes VP8, VP9 and AV1 but not H.264, the codec the program
// shares with: while it serves, the program (this process or one it starts, which inherits the
// environment) shares with VP8. LiveKit's server takes the program's own codec again, unless the
// run names one itself.
void choose_share_codec(TestMediaServer::Options::Kind kind) {
  static bool named_here = false;
  if (kind == TestMediaServer::Options::Kind::Fixture) {
    set_environment("KESTRANO_SHARE_CODEC", "VP8");
    named_here = true;
  } else if (named_here) {
    set_environment("KESTRANO_SHARE_CODEC", "");
    named_here = false;
  }
}

}  // namespace

std::unique_ptr<TestMediaServer> TestMediaServer::start(const Options& options,
                                                        std::string* error) {
  // Paths of the Linux side, where the server runs (with "/" on Windows too).
  const std::string cert = (test_tls_dir() / (options.certificate + ".crt")).generic_string();
  const std::string key = (test_tls_dir() / (options.certificate + ".key")).generic_string();
  std::vector<std::string> args = {"--cert", cert, "--key", key, "--room", options.room};
  // KESTRANO_MEDIA_SERVER_VERBOSE=1 has every server of a run write its log to standard error.
  const char* verbose = std::getenv("KESTRANO_MEDIA_SERVER_VERBOSE");
  if (options.verbose || (verbose && *verbose && std::string_view(verbose) != "0"))
    args.push_back("--verbose");
  std::unique_ptr<TestMediaServer> server(new TestMediaServer());
  server->channel_ = Channel::open(options.kind, args, error);
  if (!server->channel_)
    return nullptr;
  std::string line;
  // Node starting the server takes seconds on a loaded machine; LiveKit's server, its proxy and
  // the browser up to a minute and a half each (tests/fixtures/livekit/server.js), side by side.
  const auto limit = options.kind == Options::Kind::LiveKit ? std::chrono::seconds(200)
                                                            : std::chrono::seconds(60);
  if (!server->read_line(line, limit)) {
    *error = "the test media server did not start within " + std::to_string(limit.count()) + " s";
    return nullptr;
  }
  const auto ready = nlohmann::json::parse(line, nullptr, false);
  if (ready.is_discarded() || ready.value("event", "") != "ready") {
    *error = "the test media server did not start: " + line;
    return nullptr;
  }
  server->url_ = ready.at("url").get<std::string>();
  server->room_ = ready.at("room").get<std::string>();
  server->port_ = ready.at("port").get<int>();
  choose_share_codec(options.kind);
  return server;
}

TestMediaServer::TestMediaServer() = default;
TestMediaServer::~TestMediaServer() = default;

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
    if (!channel_->read_some(buffer_, left))
      return false;
  }
}

nlohmann::json TestMediaServer::command(nlohmann::json request, std::chrono::milliseconds limit) {
  const int id = next_id_++;
  request["id"] = id;
  if (!channel_->write(request.dump() + "\n"))
    throw std::runtime_error("the test media server is gone");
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
