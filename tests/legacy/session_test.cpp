// The legacy session end to end against the legacy session server fixture over wss on loopback:
// the session start, the transport's certificate checks, the pump and the session-loop thread.
// The ctl, draw and thumbnail handlers are scripted stand-ins (the session loop takes them as
// plug-ins); everything else is the program's own code and a real peer.
#include "legacy/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>

#include "base/log.h"
#include "legacy/legacy_server.h"
#include "legacy/plain_support.h"
#include "legacy/runtime.h"

namespace kestrano::legacy {
namespace {

using namespace std::chrono_literals;
using testing::event_is;
using testing::Json;
using testing::LegacyServer;
using testing::ScriptedChannel;
using testing::TestRuntime;

constexpr std::string_view kPassword = "s3cr3t-Pass";
constexpr std::string_view kToken = "TOKEN-eyJhbGciOi.sekrit";

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class LegacySessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", testing::test_ca_file().c_str(), 1); }

  // Starts a session to the listener under the host name, as the session client would.
  void start(const std::string& listener = "good", const std::string& host = "localhost",
             const std::string& scheme = "wss") {
    const std::string link = scheme + "://" + host + ":" + std::to_string(server.port(listener)) +
                             "/srv/session/42/otp/" + std::string(kPassword);
    auto url = url::Url::parse(link);
    ASSERT_TRUE(url);
    auto [osd_tx, osd_rx] = async::oneshot_channel<osd::OsdEngine>();
    auto [info_tx, info_rx_] = async::oneshot_channel<SessionInfo>();
    info_rx.emplace(std::move(info_rx_));
    osd::OsdEngine engine{nullptr, std::make_shared<osd::Win32Osd>()};
    engine_watch = engine.osd;
    ASSERT_TRUE(std::move(osd_tx).send(std::move(engine)));

    LegacySessionInputs inputs(startlink::SessionServerUrl{std::move(*url), "42"}, token,
                               std::move(osd_rx), std::move(info_tx), handlers());
    inputs.update_interval = update_interval;
    inputs.timeouts = timeouts;
    inputs.loop_ended = loop_ended;
    started = runtime.spawn(start_legacy_session(std::move(inputs)));
  }

  std::function<ChannelHandlers()> handlers() {
    return [this] {
      return ChannelHandlers{std::make_unique<ScriptedChannel>(ctl),
                             std::make_unique<ScriptedChannel>(draw),
                             std::make_unique<ScriptedChannel>(thumbnail)};
    };
  }

  // The session start's end, and what it handed to the media-room client.
  std::optional<SessionInfo> session_info() {
    if (started.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the session start did not end";
      return std::nullopt;
    }
    EXPECT_TRUE(started.get());
    return info_rx->try_recv();
  }

  // The id of the server's newest connection, waiting for the n-th one to come.
  int connection_id(std::size_t n = 1) {
    auto connections = server.wait_for_count(event_is("connection"), n);
    EXPECT_EQ(connections.size(), n);
    return connections.size() == n ? connections.back().value("id", 0) : 0;
  }

  void send(int id, const std::string& text, bool binary = false) {
    ASSERT_TRUE(server.command_and_wait({{"cmd", "send"}, {"id", id}, {"text", text}, {"binary", binary}}));
  }

  std::function<bool(const Json&)> message_on(int id, const std::string& text) {
    return [id, text](const Json& e) {
      return e.value("event", "") == "message" && e.value("id", 0) == id &&
             e.value("text", std::string()) == text;
    };
  }

  // Ends the session (when it has not ended) and waits for the session-loop thread.
  void end_session() {
    token.cancel();
    EXPECT_TRUE(loop_ended.wait_for(10s));
  }

  void TearDown() override {
    if (started.valid())
      started.wait_for(20s);
    end_session();
    // Nothing that the session logged, at any level, shows the session's password or the
    // media-room token.
    EXPECT_FALSE(log.contains(kPassword)) << log.text();
    EXPECT_FALSE(log.contains(kToken)) << log.text();
  }

  base::ScopedLogCapture log;
  LegacyServer server;
  TestRuntime runtime;
  async::CancellationToken token;
  async::CancellationToken loop_ended;
  SteadyDuration update_interval = 1s;
  WsTimeouts timeouts;
  std::shared_ptr<ScriptedChannel::Script> ctl = std::make_shared<ScriptedChannel::Script>();
  std::shared_ptr<ScriptedChannel::Script> draw = std::make_shared<ScriptedChannel::Script>();
  std::shared_ptr<ScriptedChannel::Script> thumbnail = std::make_shared<ScriptedChannel::Script>();
  std::optional<async::OneshotReceiver<SessionInfo>> info_rx;
  std::future<base::Result<void, std::string>> started;
  std::weak_ptr<osd::Win32Osd> engine_watch;
};

TEST_F(LegacySessionTest, ConnectsOverVerifiedTlsAndHandsOverTheSettings) {
  ASSERT_TRUE(server.started());
  start();
  auto connection = server.wait_for_connection();
  ASSERT_TRUE(connection);
  const int id = connection->value("id", 0);
  EXPECT_EQ(connection->value("path", ""), "/srv/session/42/otp/" + std::string(kPassword));
  EXPECT_EQ(connection->value("servername", ""), "localhost");  // SNI
  EXPECT_EQ(connection->value("host", ""), "localhost:" + std::to_string(server.port()));

  // A ping is answered by the transport and never reaches the session loop.
  ASSERT_TRUE(server.command_and_wait({{"cmd", "ping"}, {"id", id}}));
  send(id, "(settings (livekit-url \"wss://media.test:7880\") (livekit-token \"" + std::string(kToken) + "\"))");
  auto info = session_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->url, "wss://media.test:7880");
  EXPECT_EQ(info->token, kToken);
  EXPECT_EQ(info->capture_interval, 150ms);
  EXPECT_EQ(info->osd_engine.osd, engine_watch.lock());
  ASSERT_TRUE(server.wait_for(message_on(id, "(ok settings)")));

  // A second settings message changes nothing, and is answered all the same.
  send(id, "(settings (livekit-url wss://other) (livekit-token other-token))", true);
  EXPECT_EQ(server.wait_for_count(message_on(id, "(ok settings)"), 2).size(), 2u);
  // The consultant's native-client messages reach the session loop through the pump.
  protocol::DesktopClientMsg desktop;
  desktop.msg = protocol::DesktopClientMsg::DesktopClientShareNothing{};
  ASSERT_TRUE(info->native_tx.send(
      ForwardedNativeMsg{protocol::NativeClientMsg::DesktopClientMsg{desktop}, std::chrono::steady_clock::now()}));
  EXPECT_TRUE(wait_until([&] { return log.contains("Ignoring unsupported NativeClientMsg DesktopClientMsg("); }));

  // Every message of the client is binary, byte for byte the replies of the protocol.
  EXPECT_EQ(server.messages(id), (std::vector<std::string>{"(ok settings)", "(ok settings)"}));
  auto text = log.text();
  EXPECT_NE(text.find("[kestrano_lib::client25][INFO] Connecting to the legacy session server at "
                      "wss://localhost:" + std::to_string(server.port()) + "/srv/session/42/otp/***\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[kestrano_lib::client25][INFO] Connected to the legacy session server, "
                      "starting the session...\n"),
            std::string::npos);
  EXPECT_NE(text.find("Did not expect another `(settings ..)` message. "), std::string::npos);
  EXPECT_EQ(log.text().find("Received ws-msg on `ping`"), std::string::npos);

  // The server goes away: the pump ends the session through the token.
  ASSERT_TRUE(server.command_and_wait({{"cmd", "close"}, {"id", id}, {"code", 1000}}));
  EXPECT_TRUE(token.wait_for(10s));
  EXPECT_TRUE(loop_ended.wait_for(10s));
  EXPECT_TRUE(log.contains("[kestrano_lib::client25][INFO] Disconnected from the server"));
}

struct RefusedCase {
  std::string listener;
  std::string host;
  std::string scheme;
  // In the error line, after "Failed to connect to the deprecated session server: ".
  std::string error_part;
  bool server_sees_tls_error;
};

TEST_F(LegacySessionTest, UntrustedCertificatesWrongHostsAndPlainWebsocketsAreRefused) {
  ASSERT_TRUE(server.started());
  const std::vector<RefusedCase> cases = {
      {"untrusted", "localhost", "wss", "certificate verify failed", true},
      {"untrusted", "127.0.0.1", "wss", "certificate verify failed", true},
      {"wrong_host", "localhost", "wss", "certificate verify failed", true},
      {"wrong_host", "127.0.0.1", "wss", "certificate verify failed", true},
      {"good", "localhost", "ws", "the scheme `ws` is refused; the session server is reached over wss only", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listener + " " + c.host + " " + c.scheme);
    token = async::CancellationToken();
    log.clear();
    const std::size_t tls_errors_before = server.wait_for_count(event_is("tls_error"), 100, 0ms).size();
    start(c.listener, c.host, c.scheme);
    auto info = session_info();
    EXPECT_FALSE(info);  // nothing handed over: the media-room client's one-shot closes
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(engine_watch.expired());  // the overlay engine was released
    EXPECT_TRUE(log.contains("[kestrano_lib::client25][ERROR] Failed to connect to the deprecated "
                             "session server: "))
        << log.text();
    EXPECT_TRUE(log.contains(c.error_part)) << log.text();
    if (c.server_sees_tls_error) {
      EXPECT_EQ(server.wait_for_count(event_is("tls_error"), tls_errors_before + 1).size(),
                tls_errors_before + 1);
    }
  }
  EXPECT_FALSE(server.wait_for(event_is("connection"), 0ms));  // no websocket was ever opened
  // A certificate for the address itself is accepted (positive control of the checks above).
  token = async::CancellationToken();
  log.clear();
  start("good", "127.0.0.1");
  auto connection = server.wait_for_connection();
  ASSERT_TRUE(connection);
  EXPECT_TRUE((*connection)["servername"].is_null());  // no SNI for an address
  end_session();
}

TEST_F(LegacySessionTest, AnUnreachableServerEndsTheSession) {
  ASSERT_TRUE(server.started());
  // A port that nobody listens on: take one and close it again.
  int closed_port = 0;
  {
    boost::asio::ip::tcp::acceptor acceptor(runtime.io(), {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  auto url = url::Url::parse("wss://localhost:" + std::to_string(closed_port) + "/srv/session/1/otp/" +
                             std::string(kPassword));
  ASSERT_TRUE(url);
  auto [osd_tx, osd_rx] = async::oneshot_channel<osd::OsdEngine>();
  auto [info_tx, info_rx_] = async::oneshot_channel<SessionInfo>();
  (void)std::move(osd_tx).send(osd::OsdEngine{nullptr, std::make_shared<osd::Win32Osd>()});
  LegacySessionInputs inputs(startlink::SessionServerUrl{std::move(*url), "1"}, token,
                             std::move(osd_rx), std::move(info_tx), handlers());
  auto done = runtime.spawn(start_legacy_session(std::move(inputs)));
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(log.contains("Failed to connect to the deprecated session server: Could not connect to localhost:"))
      << log.text();
  loop_ended.cancel();  // no session loop was started
}

TEST_F(LegacySessionTest, NoOverlayEngineIsAFaultOfTheStart) {
  auto url = url::Url::parse("wss://localhost:1/srv/session/1/otp/x");
  ASSERT_TRUE(url);
  auto [osd_tx, osd_rx] = async::oneshot_channel<osd::OsdEngine>();
  { auto dropped = std::move(osd_tx); }
  LegacySessionInputs inputs(startlink::SessionServerUrl{std::move(*url), "1"}, token,
                             std::move(osd_rx), async::oneshot_channel<SessionInfo>().first,
                             handlers());
  auto done = runtime.spawn(start_legacy_session(std::move(inputs)));
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  auto result = done.get();
  ASSERT_FALSE(result);
  EXPECT_FALSE(token.is_cancelled());  // the session client answers the fault
  EXPECT_FALSE(log.contains("Connecting"));
  loop_ended.cancel();
}

// The server ends the connection before any settings came, with a close or with a TCP reset.
TEST_F(LegacySessionTest, AServerThatGoesAwayBeforeTheSettingsEndsTheSession) {
  ASSERT_TRUE(server.started());
  std::size_t connections = 0;
  for (std::string how : {"close", "reset"}) {
    SCOPED_TRACE(how);
    token = async::CancellationToken();
    loop_ended = async::CancellationToken();
    log.clear();
    start();
    const int id = connection_id(++connections);
    ASSERT_TRUE(server.command_and_wait({{"cmd", how}, {"id", id}}));
    EXPECT_FALSE(session_info());
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(loop_ended.wait_for(10s));
    const std::string expected =
        "[kestrano_lib::client25][INFO] Disconnected from the server\n"
        "[kestrano_lib::client25][ERROR] Failed to connect to the deprecated session server: "
        "channel closed\n";
    EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
  }
}

TEST_F(LegacySessionTest, AResetMidSessionEndsThePumpAndTheLoop) {
  ASSERT_TRUE(server.started());
  start();
  const int id = connection_id();
  send(id, "(settings (livekit-url u) (livekit-token \"" + std::string(kToken) + "\"))");
  ASSERT_TRUE(session_info());
  ASSERT_TRUE(server.command_and_wait({{"cmd", "reset"}, {"id", id}}));
  EXPECT_TRUE(token.wait_for(10s));
  EXPECT_TRUE(loop_ended.wait_for(10s));
  // The pump learns of the reset from whichever it does first: reading (the server is gone) or
  // writing a queued update (the write fails). Either way the log says why it ended.
  EXPECT_TRUE(log.contains("Disconnected from the server") ||
              log.contains("Error while sending a message to the server: "))
      << log.text();
}

TEST_F(LegacySessionTest, CancellingTheTokenEndsThePumpAndClosesTheConnection) {
  ASSERT_TRUE(server.started());
  start();
  const int id = connection_id();
  send(id, "(settings (livekit-url u) (livekit-token t))");
  ASSERT_TRUE(session_info());
  token.cancel();
  EXPECT_TRUE(loop_ended.wait_for(10s));
  EXPECT_TRUE(server.wait_for(event_is("close")));
}

// A server that accepts and says nothing (a session in the waiting lounge): the client says
// nothing either but the keep-alive pings, and the settings wait lasts for as long as the server
// answers them; once it stops answering, the session ends through the pump's end.
TEST_F(LegacySessionTest, TheSettingsWaitLastsAsLongAsTheServerAnswers) {
  ASSERT_TRUE(server.started());
  timeouts.idle = 600ms;
  start();
  const int id = connection_id();
  // Several idle times pass, each with its ping answered: the session waits on.
  auto pings = server.wait_for_count(
      [id](const Json& e) { return e.value("event", "") == "ping" && e.value("id", 0) == id; }, 5);
  ASSERT_EQ(pings.size(), 5u);
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_NE(started.wait_for(0ms), std::future_status::ready);
  EXPECT_TRUE(server.messages(id).empty());
  EXPECT_GE(ctl->produce_calls.load(), 1);  // the scheduler ran, with nothing to send

  ASSERT_TRUE(server.command_and_wait({{"cmd", "freeze"}, {"id", id}}));
  EXPECT_FALSE(session_info());
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(loop_ended.wait_for(10s));
  const std::string expected =
      "[kestrano_lib::client25][INFO] Disconnected from the server\n"
      "[kestrano_lib::client25][ERROR] Failed to connect to the deprecated session server: "
      "channel closed\n";
  EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
}

// The server's messages and the client's replies and updates interleave on one connection; the
// pump reads on while it writes and never gives up a read it started, so nothing is lost or
// reordered in either direction.
TEST_F(LegacySessionTest, TenThousandInterleavedMessagesKeepTheirOrder) {
  ASSERT_TRUE(server.started());
  update_interval = 1ms;
  // The channels run on the session-loop thread until TearDown ends the session, after this body
  // has returned: what they write is shared with them, never a local of the body.
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> messages;
  };
  auto seen = std::make_shared<Seen>();
  ctl->on_data = [seen](std::vector<std::string> words) -> base::Result<void, std::string> {
    std::lock_guard lock(seen->mutex);
    seen->messages.push_back("ctl " + words.at(1));
    return {};
  };
  draw->on_data = [seen](std::vector<std::string> words) -> base::Result<void, std::string> {
    std::lock_guard lock(seen->mutex);
    seen->messages.push_back("draw " + words.at(1));
    return base::unexpected("refused " + words.at(1));
  };
  // Every thumbnail update is answered at once, so the client keeps writing while it reads.
  thumbnail->produce = [updates = 0]() mutable {
    std::string update = "(thumbnail (screen 1 " + std::to_string(++updates) + "))";
    return ProducedUpdate::update({update.begin(), update.end()});
  };
  ASSERT_TRUE(server.command_and_wait({{"cmd", "rule"}, {"match", "thumbnail"}, {"reply", "(ok thumbnail)"}}));
  start();
  const int id = connection_id();
  send(id, "(settings (livekit-url u) (livekit-token t))");
  ASSERT_TRUE(session_info());

  constexpr int kCount = 10000;
  server.command({{"cmd", "flood"},
                  {"id", id},
                  {"count", kCount},
                  {"templates", {"(ctl seq {i})", "(draw seq {i})"}},
                  {"mode", "alternate"}});
  auto replies = server.wait_for_count(
      [id](const Json& e) {
        if (e.value("event", "") != "message" || e.value("id", 0) != id)
          return false;
        const std::string text = e.value("text", std::string());
        return text.starts_with("(ok ctl") || text.starts_with("(err draw");
      },
      kCount, 60s);
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    const std::string expected =
        i % 2 == 0 ? "(ok ctl)" : "(err draw \"refused " + std::to_string(i) + "\")";
    ASSERT_EQ(replies[i].value("text", std::string()), expected) << i;
    ASSERT_TRUE(replies[i].value("binary", false));
  }
  {
    std::lock_guard lock(seen->mutex);
    ASSERT_EQ(seen->messages.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i)
      ASSERT_EQ(seen->messages[i], (i % 2 == 0 ? "ctl " : "draw ") + std::to_string(i));
  }
  // The client's own updates went out in order, interleaved with the replies.
  int last = 0;
  for (const auto& text : server.messages(id)) {
    if (!text.starts_with("(thumbnail"))
      continue;
    const int n = std::stoi(text.substr(std::string("(thumbnail (screen 1 ").size()));
    ASSERT_EQ(n, last + 1);
    last = n;
  }
  EXPECT_GT(last, 1);
}

// Updates through the real peer: a late answer, then a missing one. After the late answer the
// next ctl update follows one spacing after the first; the missing answer holds every later one.
TEST_F(LegacySessionTest, LateAndMissingAnswersPaceTheUpdates) {
  ASSERT_TRUE(server.started());
  update_interval = 50ms;
  // Counted on the session-loop thread, read here while the session runs.
  auto produced = std::make_shared<std::atomic<int>>(0);
  ctl->produce = [produced] {
    const int n = ++*produced;
    std::string update = "(ctl windows (" + std::to_string(n) + " \"Title \\\"" + std::to_string(n) + "\\\"\"))";
    return ProducedUpdate::update({update.begin(), update.end()});
  };
  ASSERT_TRUE(server.command_and_wait(
      {{"cmd", "rule"}, {"match", "ctl"}, {"reply", "(ok ctl)"}, {"delay_ms", 300}, {"times", 1}}));
  ASSERT_TRUE(server.command_and_wait({{"cmd", "rule"}, {"match", "ctl"}, {"reply", nullptr}}));
  start();
  const int id = connection_id();
  send(id, "(settings (livekit-url u) (livekit-token t))");
  ASSERT_TRUE(session_info());
  auto updates = server.wait_for_count(
      [id](const Json& e) {
        return e.value("event", "") == "message" && e.value("text", std::string()).starts_with("(ctl");
      },
      2, 5s);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]["sexpr"], Json::parse(R"(["ctl", "windows", ["1", "Title \"1\""]])"));
  EXPECT_EQ(updates[0].value("text", ""), "(ctl windows (1 \"Title \\\"1\\\"\"))");
  EXPECT_EQ(updates[1]["sexpr"], Json::parse(R"(["ctl", "windows", ["2", "Title \"2\""]])"));
  // The second one is never answered: nothing more on ctl for well over one spacing.
  std::this_thread::sleep_for(1500ms);
  int ctl_updates = 0;
  for (const auto& text : server.messages(id))
    ctl_updates += text.starts_with("(ctl");
  EXPECT_EQ(ctl_updates, 2);
  EXPECT_EQ(produced->load(), 2);
  EXPECT_TRUE(log.contains("Received `(ctl ok)` from legacy server"));
}

}  // namespace
}  // namespace kestrano::legacy
