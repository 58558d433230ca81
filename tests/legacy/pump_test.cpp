// The websocket pump on its own, with the test in the session loop's place: it holds the command
// channel's receiver and decides when the pump's messages are handled. The peer is the legacy
// session server fixture over wss on loopback.
#include "legacy/pump.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "base/log.h"
#include "legacy/legacy_server.h"
#include "legacy/runtime.h"

namespace kestrano::legacy {
namespace {

using namespace std::chrono_literals;
using testing::event_is;
using testing::Json;
using testing::LegacyServer;
using testing::TestRuntime;

class WsPumpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", testing::test_ca_file().c_str(), 1); }

  // Connects to the fixture and starts the pump on `on`'s threads; returns the server's connection
  // id.
  int start_pump(WsTimeouts timeouts = {}) { return start_pump(timeouts, runtime); }
  int start_pump(WsTimeouts timeouts, TestRuntime& on) {
    auto url = url::Url::parse("wss://localhost:" + std::to_string(server.port()) + "/srv/session/7/otp/pw");
    EXPECT_TRUE(url);
    // (A future needs a default value, which a result has not.)
    auto connect = [](boost::asio::any_io_executor executor, url::Url url, WsTimeouts timeouts)
        -> boost::asio::awaitable<std::optional<base::Result<WsConnection, std::string>>> {
      co_return co_await connect_websocket(executor, url, std::nullopt, timeouts);
    };
    auto connected = *on.spawn(connect(on.io().get_executor(), *url, timeouts)).get();
    EXPECT_TRUE(connected) << (connected ? "" : connected.error());
    if (!connected)
      return 0;
    // The pump runs on the websocket's strand.
    ws = connected->ws;
    strand = connected->ws->get_executor();
    auto [cmd_tx, rx] = async::unbounded_channel<SessionCmd>();
    cmd_rx.emplace(std::move(rx));
    auto [out_tx, out_rx] = async::unbounded_channel<WsMessage>();
    outgoing_tx.emplace(std::move(out_tx));
    auto [nat_tx, nat_rx] = async::unbounded_channel<ForwardedNativeMsg>();
    native_tx.emplace(std::move(nat_tx));
    PumpInputs inputs{std::move(cmd_tx), std::move(*connected), 1h, token, std::move(out_rx),
                      std::move(nat_rx), credit};
    pump_done = boost::asio::co_spawn(strand, run_ws_pump(std::move(inputs)), boost::asio::use_future);
    // The newest connection: a test may start several pumps one after the other.
    auto connections = server.wait_for_count(event_is("connection"), ++connections_);
    EXPECT_EQ(connections.size(), connections_);
    return connections.size() == connections_ ? connections.back().value("id", 0) : 0;
  }

  // The next command, waiting at most `timeout`.
  std::optional<SessionCmd> next_command(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto command = cmd_rx->try_recv())
        return command;
      if (std::chrono::steady_clock::now() > deadline)
        return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
  }
  // The next server message that the pump posted, skipping the ticks.
  std::optional<cmd::WsMsg> next_ws_msg(std::chrono::milliseconds timeout = 10s) {
    for (;;) {
      auto command = next_command(timeout);
      if (!command)
        return std::nullopt;
      if (auto* msg = std::get_if<cmd::WsMsg>(&*command))
        return std::move(*msg);
      if (!std::holds_alternative<cmd::SendUpdates>(*command))
        return std::nullopt;
    }
  }

  void TearDown() override {
    token.cancel();
    if (pump_done.valid()) {
      EXPECT_EQ(pump_done.wait_for(10s), std::future_status::ready);
    }
  }

  // Runs `job` on the websocket's strand and waits until it has run.
  template <class F>
  auto on_strand(F job) {
    return boost::asio::post(strand, boost::asio::use_future(std::move(job))).get();
  }

  base::ScopedLogCapture log;
  LegacyServer server;
  TestRuntime runtime;
  // One thread: a test that holds it holds every completion of the pump's connection.
  TestRuntime single{1};
  std::shared_ptr<WsStream> ws;
  boost::asio::any_io_executor strand;
  async::CancellationToken token;
  std::shared_ptr<CommandCredit> credit = std::make_shared<CommandCredit>();
  std::size_t connections_ = 0;  // the pumps started, each with its connection
  std::optional<async::UnboundedReceiver<SessionCmd>> cmd_rx;
  std::optional<async::UnboundedSender<WsMessage>> outgoing_tx;
  std::optional<async::UnboundedSender<ForwardedNativeMsg>> native_tx;
  std::future<void> pump_done;
};

// A server that sends large messages faster than the session loop takes them: the pump stops
// reading once the loop holds the command channel's budget, so the client's memory stays bounded
// and the rest waits at the server; every message still arrives, in order, once the loop catches
// up.
TEST_F(WsPumpTest, AFloodOfLargeMessagesStaysWithinTheCommandBudget) {
  ASSERT_TRUE(server.started());
  const int id = start_pump();
  ASSERT_NE(id, 0);
  constexpr int kCount = 40;
  constexpr std::size_t kPad = 1 << 20;
  server.command({{"cmd", "flood"}, {"id", id}, {"count", kCount}, {"templates", {"(scr {i} {pad})"}},
                  {"pad", kPad}, {"mode", "binary"}});

  // Hold every message, as a session loop that is busy would: the pump reads until the loop holds
  // the budget, and then no more, however long the server waits to send the rest.
  std::vector<cmd::WsMsg> held;
  auto hold_for = [&](std::chrono::milliseconds time, const std::function<bool()>& until) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline && !until()) {
      if (auto command = cmd_rx->try_recv()) {
        if (auto* msg = std::get_if<cmd::WsMsg>(&*command))
          held.push_back(std::move(*msg));
      }
      std::this_thread::sleep_for(1ms);
    }
  };
  hold_for(20s, [&] { return credit->pending() >= credit->budget(); });
  const std::size_t pending_at_budget = credit->pending();
  hold_for(500ms, [] { return false; });
  EXPECT_EQ(credit->pending(), pending_at_budget);
  const std::size_t message_size = kPad + std::string("(scr 10 )").size();
  const std::size_t bound = credit->budget() + message_size;
  EXPECT_GE(credit->pending(), credit->budget());
  EXPECT_LT(credit->pending() - message_size, credit->budget());
  EXPECT_LE(credit->high_water(), bound);
  EXPECT_LT(held.size(), static_cast<std::size_t>(kCount));
  server.command({{"cmd", "stats"}, {"id", id}});
  auto stats = server.wait_for(event_is("stats"));
  ASSERT_TRUE(stats);
  EXPECT_GT(stats->value("buffered", 0), 0) << "the server could send everything at once";
  std::printf("held by the session loop: %zu messages, %zu bytes (budget %zu); waiting at the server: %d bytes\n",
              held.size(), credit->pending(), credit->budget(), stats->value("buffered", 0));

  // The loop catches up: every message comes, in order, and the bound holds throughout.
  int expected = 0;
  for (auto& msg : held) {
    EXPECT_TRUE(msg.message.view().starts_with("(scr " + std::to_string(expected++) + " "));
  }
  held.clear();  // gives the credit back
  while (expected < kCount) {
    auto msg = next_ws_msg();
    ASSERT_TRUE(msg) << expected;
    EXPECT_EQ(msg->message.bytes.size(), message_size - (expected < 10 ? 1 : 0));
    ASSERT_TRUE(msg->message.view().starts_with("(scr " + std::to_string(expected) + " "));
    ++expected;
  }
  EXPECT_LE(credit->high_water(), bound);
  EXPECT_EQ(credit->pending(), 0u);
}

TEST_F(WsPumpTest, AMessageAboveTheSizeBoundEndsTheConnection) {
  ASSERT_TRUE(server.started());
  const int id = start_pump();
  ASSERT_NE(id, 0);
  server.command({{"cmd", "flood"}, {"id", id}, {"count", 1}, {"templates", {"(scr {pad})"}},
                  {"pad", kMaxIncomingMessageSize}, {"mode", "binary"}});
  EXPECT_TRUE(server.wait_for(event_is("close")));
  std::optional<SessionCmd> command;
  do {
    command = next_command();
  } while (command && std::holds_alternative<cmd::SendUpdates>(*command));
  ASSERT_TRUE(command);
  EXPECT_TRUE(std::holds_alternative<cmd::Disconnected>(*command));
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(log.contains("[kestrano_lib::client25][INFO] Disconnected from the server"));
}

// The pump's other sources: outgoing messages are written in queue order with their kind, native
// messages are posted on, the first tick comes at once, and a closed outgoing queue is passed over.
TEST_F(WsPumpTest, WritesTheOutgoingQueueAndPostsTicksAndNativeMessages) {
  ASSERT_TRUE(server.started());
  const int id = start_pump();
  ASSERT_NE(id, 0);
  auto first = next_command();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<cmd::SendUpdates>(*first));

  ASSERT_TRUE(outgoing_tx->send(WsMessage::binary({'(', 'o', 'k', ' ', 'c', 't', 'l', ')'})));
  ASSERT_TRUE(outgoing_tx->send(WsMessage::text("(ctl screens)")));
  outgoing_tx.reset();  // the session loop is gone: the queue ends, the pump goes on
  auto messages = server.wait_for_count(
      [id](const Json& e) { return e.value("event", "") == "message" && e.value("id", 0) == id; }, 2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].value("text", ""), "(ok ctl)");
  EXPECT_TRUE(messages[0].value("binary", false));
  EXPECT_EQ(messages[1].value("text", ""), "(ctl screens)");
  EXPECT_FALSE(messages[1].value("binary", true));

  ASSERT_TRUE(native_tx->send(ForwardedNativeMsg{protocol::NativeClientMsg::MobileClientMsg{}, {}}));
  auto native = next_command();
  ASSERT_TRUE(native);
  EXPECT_TRUE(std::holds_alternative<cmd::NativeClientMsg>(*native));

  // Still serving: the server's messages come through after both queue events.
  ASSERT_TRUE(server.command_and_wait({{"cmd", "send"}, {"id", id}, {"text", "(ping)"}}));
  auto msg = next_ws_msg();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->message, WsMessage::text("(ping)"));
}

TEST_F(WsPumpTest, AGoneSessionLoopEndsThePumpAtTheNextServerMessage) {
  ASSERT_TRUE(server.started());
  const int id = start_pump();
  ASSERT_NE(id, 0);
  // The pump's first tick is due at once; once it has arrived, the next one is an hour away and
  // the loop can go: a slow start would otherwise meet the gone loop at that first tick.
  auto first = next_command();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<cmd::SendUpdates>(*first));
  cmd_rx.reset();
  ASSERT_TRUE(server.command_and_wait({{"cmd", "send"}, {"id", id}, {"text", "(ping)"}}));
  EXPECT_TRUE(token.wait_for(10s));
  EXPECT_TRUE(server.wait_for(event_is("close")));
}

// A server that has gone without closing the connection (it hangs, or its host or network is
// gone) is noticed: the client pings it after half the idle time of silence and gives the
// connection up when the other half passes without an answer; a message that cannot be written
// within the write time ends the connection too, and so does a cancellation while it is written.
// Each ends the session through the pump's usual end: the token and Disconnected.
TEST_F(WsPumpTest, AServerThatStopsAnsweringOrReadingEndsTheSession) {
  ASSERT_TRUE(server.started());
  struct Case {
    const char* name;
    WsTimeouts timeouts;
    // Written while the server reads nothing.
    std::size_t write = 0;
    bool cancel = false;
    const char* line;
  };
  const Case cases[] = {
      {"no answer to the pings",
       {600ms, 1h},
       0,
       false,
       "[kestrano_lib::client25][INFO] Disconnected from the server"},
      {"a write that does not finish",
       {1h, 1s},
       64 << 20,
       false,
       "[kestrano_lib::client25][ERROR] Error while sending a message to the server: the message "
       "was not written within 1 s"},
      {"a cancellation during a write", {1h, 1h}, 64 << 20, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    token = async::CancellationToken();
    log.clear();
    const int id = start_pump(c.timeouts);
    if (c.timeouts.idle < 1h) {
      // A server that stays silent but answers the pings keeps the connection.
      auto pings = server.wait_for_count(
          [id](const Json& e) { return e.value("event", "") == "ping" && e.value("id", 0) == id; },
          3);
      ASSERT_EQ(pings.size(), 3u);
      EXPECT_FALSE(token.is_cancelled());
    }
    ASSERT_TRUE(server.command_and_wait({{"cmd", "freeze"}, {"id", id}}));
    if (c.write) {
      ASSERT_TRUE(outgoing_tx->send(WsMessage::binary(std::vector<std::uint8_t>(c.write, 'x'))));
    }
    if (c.cancel) {
      std::this_thread::sleep_for(200ms);  // the write is under way (the test holds either way)
      token.cancel();
    }
    std::optional<SessionCmd> command;
    do {
      command = next_command(15s);
    } while (command && std::holds_alternative<cmd::SendUpdates>(*command));
    ASSERT_TRUE(command) << "the pump did not end" << log.text();
    EXPECT_TRUE(std::holds_alternative<cmd::Disconnected>(*command));
    EXPECT_TRUE(token.is_cancelled());
    ASSERT_EQ(pump_done.wait_for(10s), std::future_status::ready);
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line)) << log.text();
    } else {
      EXPECT_FALSE(log.contains("Error while sending")) << log.text();
    }
  }
}

// A write that completes just as its write time runs out: the runtime's one thread is held while
// the message goes out and the time passes, so that the write's completion and the expired
// timer's wait side by side and the timer's handler runs after the write is done. The connection
// stays and serves on.
TEST_F(WsPumpTest, AWriteThatCompletesAsItsTimeRunsOutKeepsTheConnection) {
  ASSERT_TRUE(server.started());
  constexpr auto kWriteTime = 100ms;
  const int id = start_pump({1h, kWriteTime}, single);
  ASSERT_NE(id, 0);
  auto first = next_command();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<cmd::SendUpdates>(*first));

  std::promise<void> holding;
  std::promise<void> release;
  boost::asio::post(single.io(), [&holding, done = release.get_future()] {
    holding.set_value();
    done.wait_for(60s);
  });
  holding.get_future().wait();
  // The pump starts the write once the thread is released; the handler queued behind the pump's
  // turn lets the message reach the server and the write time pass before anything else runs.
  ASSERT_TRUE(outgoing_tx->send(WsMessage::text("(ok ctl)")));
  std::promise<bool> received;
  boost::asio::post(single.io(), [&] {
    const auto start = std::chrono::steady_clock::now();
    const bool arrived = server.wait_for(
        [id](const Json& e) { return e.value("event", "") == "message" && e.value("id", 0) == id; },
        60s).has_value();
    while (std::chrono::steady_clock::now() < start + kWriteTime + 10ms)
      std::this_thread::sleep_for(1ms);
    received.set_value(arrived);
  });
  release.set_value();
  ASSERT_TRUE(received.get_future().get()) << "the message never reached the server";

  ASSERT_TRUE(server.command_and_wait({{"cmd", "send"}, {"id", id}, {"text", "(ping)"}}));
  auto msg = next_ws_msg(30s);
  ASSERT_TRUE(msg) << log.text();
  EXPECT_EQ(msg->message, WsMessage::text("(ping)"));
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_FALSE(log.contains("Disconnected from the server")) << log.text();
}

// A server that closes the websocket while the client has a message to write: the close is the
// end of the session, logged as such, not a failed send. The server stops reading before it sends
// its close frame, so that the client's closing handshake waits while the write is started behind
// it.
TEST_F(WsPumpTest, AServerThatClosesDuringAWriteEndsTheSessionWithoutAnError) {
  ASSERT_TRUE(server.started());
  const int id = start_pump({}, single);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(server.command_and_wait({{"cmd", "freeze"}, {"id", id}}));
  ASSERT_TRUE(server.command_and_wait({{"cmd", "close"}, {"id", id}, {"code", 1000}}));
  // The client has read the close frame and answers it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (on_strand([this] { return ws->reason().code; }) != 1000) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no close frame came";
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(outgoing_tx->send(WsMessage::text("(ok ctl)"))) << log.text();
  on_strand([] {});  // the pump has taken the message and started its write
  ASSERT_TRUE(server.command_and_wait({{"cmd", "thaw"}, {"id", id}}));

  std::optional<SessionCmd> command;
  do {
    command = next_command(30s);
  } while (command && !std::holds_alternative<cmd::Disconnected>(*command));
  ASSERT_TRUE(command) << "the pump did not end" << log.text();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(log.contains("[kestrano_lib::client25][INFO] Disconnected from the server"))
      << log.text();
  EXPECT_FALSE(log.contains("[ERROR]")) << log.text();
}

}  // namespace
}  // namespace kestrano::legacy
