/*
 * A loopback HTTPS server for tests. Impl owns one io_context, run on a background thread, plus
 * three TLS listeners, a mutex-guarded queue of scripted JSON answers and a record of requests.
 * The constructor opens the listeners, spawns one accept loop each and starts the thread. Every
 * accepted socket gets a serve coroutine that completes the handshake and reads requests one at a
 * time. For each request it records the request, takes the next answer (503 when none is queued)
 * and shapes the reply from the answer's keys. script, requests and reset work on the same queue
 * and record from the test thread under the same mutex.
 */
#include "client/rest_service.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/test_servers.h"

namespace kestrano::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using nlohmann::json;

namespace {

// With this completion token, operations yield their error code inside a tuple instead of
// throwing, so each coroutine checks `ec` and ends quietly.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Latin-1 bytes as UTF-8 text, for the record (a JSON text must be UTF-8).
std::string latin1_to_utf8(std::string_view bytes) {
  // Two output bytes suffice because every Latin-1 byte is below 0x800. For example, 0xE9 becomes
  // 0xC0|3 = 0xC3 followed by 0x80|0x29 = 0xA9.
  std::string out;
  for (const unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-8 text as Latin-1 bytes: each code point's low byte, as a header value is put on the wire.
std::string utf8_to_latin1(std::string_view text) {
  // For example, "é" is C3 A9. The lead byte 0xC3 gives length 2, so code = 0xC3 & 0x1F = 3.
  // Shifting in 0xA9 & 0x3F = 0x29 gives 0xE9. Code points above 0xFF keep only their low byte.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask 0x3F >> (length − 1) gives 0x1F, 0x0F or 0x07, which are the payload bits of a 2-,
    // 3- or 4-byte lead.
    std::uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    // The `i + k < text.size()` bound stops reading at the end of a cut-off sequence. i then steps
    // past the end, and the outer loop stops.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += static_cast<char>(code & 0xFF);
    i += length;
  }
  return out;
}

// Accepts both the standard and the URL-safe alphabet. Each character adds 6 bits, and once 8 or
// more bits are pending the top 8 are emitted. For example, "TWE=" (19, 22, 4) yields 'M' (1238 >>
// 4 = 77), then 'a', and skips '='.
std::string base64_decode(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+' || c == '-')
      value = 62;
    else if (c == '/' || c == '_')
      value = 63;
    else
      continue;  // padding and white space
    // `bits` is unsigned, so its high bits simply shift out. Only the low `count` bits are ever
    // read.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Why a scripted answer is refused, or empty.
std::string check_answer(const json& answer) {
  // An empty result means the answer is accepted. Only the answer's type, the shape of `headers`
  // and the range of `status` are checked here.
  if (!answer.is_object())
    return "an answer is a JSON object";
  if (answer.contains("headers")) {
    const json& headers = answer["headers"];
    // `pairs` starts as "is an array", and any malformed line turns it false for good.
    bool pairs = headers.is_array();
    for (const json& line : headers) {
      pairs = pairs && line.is_array() && line.size() == 2 && line[0].is_string() &&
              line[1].is_string();
    }
    if (!pairs)
      return "headers are [[name, value], ...] of strings";
  }
  if (answer.contains("status")) {
    const json& status = answer["status"];
    if (!status.is_number_integer() || status.get<long long>() < 100 ||
        status.get<long long>() > 999)
      return "status is an integer from 100 to 999";
  }
  return {};
}

// The body keys take precedence in this order: body_base64, then body_repeat, then body, and with
// none of them the body is empty. For example, {"text": "ab", "count": 3} gives "ababab".
std::string body_of(const json& answer) {
  if (answer.contains("body_base64"))
    return base64_decode(answer["body_base64"].get<std::string>());
  if (answer.contains("body_repeat")) {
    const json& repeat = answer["body_repeat"];
    const std::string text = repeat.at("text").get<std::string>();
    std::string out;
    for (std::size_t i = 0, n = repeat.at("count").get<std::size_t>(); i < n; ++i)
      out += text;
    return out;
  }
  return answer.value("body", std::string());
}

bool flag(const json& answer, const char* name) {
  // Only a JSON boolean true counts, so "true" or 1 leave the flag off.
  return answer.contains(name) && answer[name].is_boolean() && answer[name].get<bool>();
}

// The status line and the header lines, ending in the empty line.
std::string head_of(const json& answer, std::size_t body_size) {
  const bool redirect = answer.contains("redirect");
  // An explicit status wins, so {"redirect": u, "status": 301} sends 301 with the Location.
  const int status = answer.value("status", redirect ? 302 : 200);
  // Codes that Beast has no reason for, such as 799, get the reason "unknown".
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     (reason == "<unknown-status>" ? std::string("unknown") : std::string(reason)) +
                     "\r\n";
  bool has_length = false;
  for (const json& line : answer.value("headers", json::array())) {
    const auto name = line[0].get<std::string>();
    // A scripted Content-Length, in any letter case, suppresses the automatic one.
    has_length = has_length || boost::beast::iequals(name, "content-length");
    head += name + ": " + utf8_to_latin1(line[1].get<std::string>()) + "\r\n";
  }
  if (redirect)
    head += "Location: " + utf8_to_latin1(answer["redirect"].get<std::string>()) + "\r\n";
  if (!has_length && !flag(answer, "stall_body"))
    head += "Content-Length: " + std::to_string(body_size) + "\r\n";
  return head + "\r\n";
}

}  // namespace

struct RestService::Impl {
  // Each listener has its own TLS context because each presents a different certificate. Its name
  // goes into every request recorded on it.
  struct Listener {
    std::string name;
    std::unique_ptr<asio::ssl::context> tls;
    std::unique_ptr<tcp::acceptor> acceptor;
  };

  asio::io_context io;
  std::vector<Listener> listeners;
  // Guards `queue` and `record`. serve touches them on the service thread, while script, requests
  // and reset touch them on the test thread.
  std::mutex mutex;
  std::deque<json> queue;
  json record = json::array();
  std::thread thread;

  // The connections (coroutine frames waiting on the stopped context) end with the context.
  ~Impl() {
    io.stop();
    if (thread.joinable())
      thread.join();
  }

  // Opens a listener presenting `certificate` on 127.0.0.1:`port`; 0 when it cannot.
  std::uint16_t listen(std::string name, const std::string& certificate, std::uint16_t port) {
    // Loads "<dir>/<certificate>.crt" and the matching ".key". Failures are reported with
    // ADD_FAILURE, which does not stop the test, and return 0 without keeping the listener.
    const std::string dir = net::testing::test_certs_dir();
    auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    tls->use_certificate_chain_file(dir + "/" + certificate + ".crt", ec);
    if (!ec)
      tls->use_private_key_file(dir + "/" + certificate + ".key", asio::ssl::context::pem, ec);
    if (ec) {
      ADD_FAILURE() << "REST service: " << certificate << ": " << ec.message();
      return 0;
    }
    // Accepts every server name, so that the session keeps the one that the client sent.
    SSL_CTX_set_tlsext_servername_callback(
        tls->native_handle(), +[](SSL*, int*, void*) -> int { return SSL_TLSEXT_ERR_OK; });
    auto acceptor = std::make_unique<tcp::acceptor>(io);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec)
      acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
      acceptor->bind(endpoint, ec);
    if (!ec)
      acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      ADD_FAILURE() << "REST service: cannot listen on port " << port << ": " << ec.message();
      return 0;
    }
    // Read back from the socket, so that a requested port of 0 yields the port the system chose.
    const std::uint16_t bound = acceptor->local_endpoint().port();
    listeners.push_back({std::move(name), std::move(tls), std::move(acceptor)});
    return bound;
  }

  // Loops until the first accept error. Each connection is spawned detached, so connections are
  // served concurrently on the one thread.
  asio::awaitable<void> accept(Listener& listener) {
    for (;;) {
      auto [ec, socket] = co_await listener.acceptor->async_accept(kTuple);
      if (ec)
        co_return;
      asio::co_spawn(io, serve(listener, std::move(socket)), asio::detached);
    }
  }

  // One connection: its requests in turn, until the client or an answer ends it.
  asio::awaitable<void> serve(Listener& listener, tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *listener.tls);
    // Failed handshakes are what some tests want; they end only this connection.
    auto [handshake_ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    if (handshake_ec)
      co_return;
    // The SNI name is taken once per connection, after the handshake, and is null when the client
    // sent none. It is copied into every request recorded on this connection.
    const char* server_name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    boost::beast::flat_buffer buffer;
    // A keep-alive connection serves several requests here, and each one takes its own scripted
    // answer. The flat buffer is reused so that bytes read past one request belong to the next.
    for (;;) {
      http::request<http::string_body> request;
      auto [read_ec, read] = co_await http::async_read(stream, buffer, request, kTuple);
      (void)read;
      if (read_ec)
        co_return;
      json answer;
      {
        json headers = json::array();
        for (const auto& field : request)
          headers.push_back({std::string(field.name_string()), latin1_to_utf8(field.value())});
        // Recording and dequeuing share one lock, so requests from concurrent connections are
        // recorded in the order in which they take answers.
        std::lock_guard lock(mutex);
        record.push_back({{"listener", listener.name},
                          {"method", std::string(request.method_string())},
                          {"path", std::string(request.target())},
                          {"http_version", std::to_string(request.version() / 10) + "." +
                                               std::to_string(request.version() % 10)},
                          {"headers", std::move(headers)},
                          {"body", request.body()},
                          {"servername", server_name ? json(server_name) : json(nullptr)}});
        if (queue.empty()) {
          // This gives "HTTP/1.1 503 Service Unavailable" with Content-Length: 0.
          answer = {{"status", 503}};
        } else {
          answer = std::move(queue.front());
          queue.pop_front();
        }
      }
      // The wait happens after the lock is released, so other connections are served meanwhile.
      if (answer.contains("delay_ms")) {
        asio::steady_timer delay(io, std::chrono::milliseconds(answer["delay_ms"].get<long>()));
        co_await delay.async_wait(kTuple);
      }
      if (flag(answer, "destroy")) {
        boost::system::error_code ignored;
        // Closes the TCP socket without a TLS close_notify, so the client sees the connection cut.
        stream.lowest_layer().close(ignored);
        co_return;
      }
      if (flag(answer, "never")) {
        co_await hold(stream);
        co_return;
      }
      const std::string body = body_of(answer);
      const std::string head = head_of(answer, body.size());
      const bool stall = flag(answer, "stall_body");
      // The head and the body go out in one write. Under stall_body only the first half of the
      // body is sent: with a 10-byte body, 5 bytes.
      const std::array<asio::const_buffer, 2> message{
          asio::buffer(head), asio::buffer(body.data(), stall ? body.size() / 2 : body.size())};
      auto [write_ec, written] = co_await asio::async_write(stream, message, kTuple);
      (void)written;
      if (write_ec)
        co_return;
      if (stall) {
        co_await hold(stream);
        co_return;
      }
      // Without keep-alive (Connection: close, or HTTP/1.0 by default), the TLS session is shut
      // down and the connection ends. Otherwise the loop reads the next request.
      if (!request.keep_alive()) {
        co_await stream.async_shutdown(kTuple);
        co_return;
      }
    }
  }

  // Keeps the connection open without a word until the client leaves (or the service stops).
  static asio::awaitable<void> hold(asio::ssl::stream<tcp::socket>& stream) {
    // Whatever the client sends is discarded. The first read error, such as end of stream, ends
    // the hold.
    char ignored[1024];
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(ignored), kTuple);
      (void)n;
      if (ec)
        co_return;
    }
  }
};

void write_ca_bundle(const std::filesystem::path& out, const std::filesystem::path& other_ca) {
  std::ofstream bundle(out);
  for (const auto& ca :
       {std::filesystem::path(net::testing::test_certs_dir()) / "ca.crt", other_ca}) {
    std::ifstream in(ca);
    // A newline after each file keeps one PEM block from running into the next.
    bundle << in.rdbuf() << "\n";
  }
}

RestService::RestService(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  // Only the main listener takes the requested port; the other two always take a port the system
  // chooses.
  const std::uint16_t main = impl_->listen("main", "server", port);
  const std::uint16_t wrong_host = impl_->listen("wrong_host", "wrong-host", 0);
  const std::uint16_t untrusted = impl_->listen("untrusted", "untrusted", 0);
  // On any failure no accept loop or thread is started, and all three ports stay 0.
  if (main == 0 || wrong_host == 0 || untrusted == 0) {
    ADD_FAILURE() << "the REST service did not start";
    return;
  }
  // Each accept loop holds a Listener& into `listeners`, so the loops are spawned only after every
  // listen call. A later push_back could move the elements.
  for (auto& listener : impl_->listeners)
    asio::co_spawn(impl_->io, impl_->accept(listener), asio::detached);
  // The raw Impl pointer stays valid for as long as the thread runs, because ~Impl joins the
  // thread before Impl goes away.
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
  port_ = main;
  wrong_host_port_ = wrong_host;
  untrusted_port_ = untrusted;
}

// Defined here, where Impl is complete, since the unique_ptr must see the whole type to delete it.
RestService::~RestService() = default;

std::string RestService::api_base(std::uint16_t port, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port) + "/api/";
}

// Every answer is checked before any is queued, so a bad one leaves the queue as it was. Accepted
// answers go after those already queued.
void RestService::script(const nlohmann::json& answers) {
  if (!answers.is_array()) {
    ADD_FAILURE() << "REST service: the script is a JSON array of answers";
    return;
  }
  for (const json& answer : answers) {
    if (const std::string refused = check_answer(answer); !refused.empty()) {
      ADD_FAILURE() << "REST service: " << refused << ": " << answer.dump();
      return;
    }
  }
  std::lock_guard lock(impl_->mutex);
  for (const json& answer : answers)
    impl_->queue.push_back(answer);
}

nlohmann::json RestService::requests() {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy taken under the lock, so the caller can read it while the service keeps
  // serving.
  return impl_->record;
}

void RestService::reset() {
  std::lock_guard lock(impl_->mutex);
  // Connections that are already open stay open. Their next requests get 503 until more answers
  // are scripted.
  impl_->queue.clear();
  impl_->record = json::array();
}

}  // namespace kestrano::testing
