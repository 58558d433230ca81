#include "loopback/loopback_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <future>
#include <list>
#include <mutex>

namespace kestrano::shell::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct LoopbackServer::Impl {
  AppHandle app;
  std::string window_label;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::mutex sessions_mutex;
  // Each accepted socket is paired with the thread serving it; the socket is shared so the
  // destructor can shut it down while that thread still uses it.
  std::list<std::pair<std::shared_ptr<tcp::socket>, std::thread>> sessions;
  // Checked by the accept thread after each accept returns, so the destructor's wake-up connection
  // ends the loop instead of starting a session.
  std::atomic<bool> stopping{false};
  std::string own_origin;
  std::string own_host;

  explicit Impl(AppHandle handle, std::string label) : app(std::move(handle)), window_label(std::move(label)) {}

  http::response<http::string_body> answer(const http::request<http::string_body>& request);
  http::response<http::string_body> serve_asset(const http::request<http::string_body>& request);
  http::response<http::string_body> serve_invoke(const http::request<http::string_body>& request);
  void serve(std::shared_ptr<tcp::socket> socket);
};

namespace {

// prepare_payload sets Content-Length from the body; the reply keeps the request's HTTP version.
http::response<http::string_body> plain(http::status status, unsigned version, std::string body) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

// Keeps the order and ends each script with a newline, so {"a();", "b();"} becomes "a();\nb();\n";
// an empty list gives "".
std::string join_scripts(const std::vector<std::string>& scripts) {
  std::string joined;
  for (const std::string& script : scripts)
    joined += script + "\n";
  return joined;
}

}  // namespace

http::response<http::string_body> LoopbackServer::Impl::serve_asset(const http::request<http::string_body>& request) {
  // The asset key is the target with any query or fragment cut off, so "/index.html?x=1" looks up
  // "/index.html".
  std::string key(request.target());
  if (const auto query = key.find_first_of("?#"); query != std::string::npos)
    key.resize(query);
  const ApplicationContext& context = app.context();
  auto content = context.assets.get(key);
  if (!content)
    return plain(http::status::not_found, request.version(), "no such page: " + key);
  const std::string_view mime = mime_type_for(key);
  std::string body(content->begin(), content->end());
  http::response<http::string_body> response{http::status::ok, request.version()};
  if (mime == "text/html") {
    std::vector<std::string> extra;
    // Only pages fetched under the exact own host get the scripts; the same page reached under
    // another host keeps only the asset table's script hashes in its policy.
    if (request[http::field::host] == own_host) {
      std::string scripts = join_scripts(app.injected_scripts());
      // "</" inside an inline script would end it early; the shell's scripts have none.
      const std::vector<std::uint8_t> bytes(scripts.begin(), scripts.end());
      // The hash covers exactly the text placed between the script tags, so the policy allows this
      // inline script and no other.
      extra.push_back(sha256_source(bytes));
      const std::string tag = "<script>" + scripts + "</script>";
      const auto head = body.find("<head>");
      // The tag goes right after "<head>" (6 characters) or, with no such text, at position 0 of
      // the body.
      body.insert(head == std::string::npos ? 0 : head + 6, tag);
    }
    response.set("Content-Security-Policy",
                 content_security_policy(context.assets.script_hashes(key), extra));
  }
  response.set(http::field::content_type, std::string(mime));
  response.set("X-Content-Type-Options", "nosniff");
  response.set(http::field::cache_control, "no-store");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

http::response<http::string_body> LoopbackServer::Impl::serve_invoke(const http::request<http::string_body>& request) {
  const std::string origin(request[http::field::origin]);
  Invocation::Request invocation;
  invocation.window_label = window_label;
  invocation.webview_label = window_label;
  // An absent Origin header reads as an empty string, which never equals own_origin and so counts
  // as remote.
  invocation.origin = origin == own_origin ? PageOrigin::own(origin) : PageOrigin::remote(origin);
  // The third argument turns off exceptions, so a malformed body gives a discarded value that
  // fails the is_object check.
  const Json message = Json::parse(request.body(), nullptr, false);
  Json reply;
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply = Json{{"error", "invalid page-command message"}};
  } else {
    invocation.command = message["cmd"].get<std::string>();
    invocation.args = message.contains("args") ? message["args"] : Json::object();
    // The callback holds its own reference to the shared promise; future.get then blocks this
    // session's thread until the app calls back.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    app.invoke(std::move(invocation), [promise](CommandResult result) { promise->set_value(std::move(result)); });
    CommandResult result = future.get();
    // Both outcomes go out with status 200, so the page tells them apart only by the "ok" or
    // "error" key.
    reply = result ? Json{{"ok", *result}} : Json{{"error", result.error()}};
  }
  http::response<http::string_body> response{http::status::ok, request.version()};
  response.set(http::field::content_type, "application/json");
  response.set(http::field::cache_control, "no-store");
  // The JSON is compact, and invalid UTF-8 in strings is replaced instead of making dump throw.
  response.body() = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
  response.prepare_payload();
  return response;
}

http::response<http::string_body> LoopbackServer::Impl::answer(const http::request<http::string_body>& request) {
  // Any other pair of method and target, OPTIONS included, falls through to 405.
  if (request.method() == http::verb::get && request.target() != std::string(kBridgeInvokePath))
    return serve_asset(request);
  if (request.method() == http::verb::post && request.target() == std::string(kBridgeInvokePath))
    return serve_invoke(request);
  // No CORS preflight is ever granted: other origins cannot send the bridge's JSON requests.
  return plain(http::status::method_not_allowed, request.version(), "not allowed");
}

void LoopbackServer::Impl::serve(std::shared_ptr<tcp::socket> socket) {
  // The buffer lives across requests because a read may leave bytes of the next request in it.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    beast::error_code error;
    http::read(*socket, buffer, request, error);
    // A closed peer or a socket shut down by the destructor also ends the session here.
    if (error)
      break;
    auto response = answer(request);
    // The reply's Connection header follows the client's request, matching whether the loop goes
    // on.
    response.keep_alive(request.keep_alive());
    http::write(*socket, response, error);
    if (error || !request.keep_alive())
      break;
  }
  beast::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
}

LoopbackServer::LoopbackServer(AppHandle app, std::string window_label)
    : impl_(std::make_unique<Impl>(std::move(app), std::move(window_label))) {
  Impl& impl = *impl_;
  // Port 0 makes the OS pick a free port; local_endpoint reads it back below.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl.acceptor.open(endpoint.protocol());
  impl.acceptor.set_option(asio::socket_base::reuse_address(true));
  impl.acceptor.bind(endpoint);
  impl.acceptor.listen();
  port_ = impl.acceptor.local_endpoint().port();
  impl.own_host = "127.0.0.1:" + std::to_string(port_);
  impl.own_origin = "http://" + impl.own_host;
  // The reference to impl stays valid because the destructor joins this thread before impl_ is
  // destroyed.
  impl.accept_thread = std::thread([&impl] {
    while (!impl.stopping) {
      auto socket = std::make_shared<tcp::socket>(impl.io);
      beast::error_code error;
      impl.acceptor.accept(*socket, error);
      if (error || impl.stopping)
        break;
      // The destructor walks the list under the same mutex.
      std::lock_guard lock(impl.sessions_mutex);
      impl.sessions.emplace_back(socket, std::thread([&impl, socket] { impl.serve(socket); }));
    }
  });
}

LoopbackServer::~LoopbackServer() {
  impl_->stopping = true;
  beast::error_code ignored;
  {
    // Wakes the blocking accept.
    tcp::socket wake(impl_->io);
    // The accept returns this connection and sees stopping set, so no session starts; the wake
    // socket closes at the end of the block.
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ignored);
  }
  impl_->accept_thread.join();
  // The acceptor is closed only after the accept thread has joined, so no accept can run on it
  // afterwards.
  impl_->acceptor.close(ignored);
  std::lock_guard lock(impl_->sessions_mutex);
  for (auto& [socket, thread] : impl_->sessions) {
    // Shutting down and closing each socket ends its session's blocking read, so the join can
    // return.
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
    thread.join();
  }
}

std::string LoopbackServer::origin() const { return impl_->own_origin; }

}  // namespace kestrano::shell::testing
