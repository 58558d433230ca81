/*
 * Drives the session client under test. SetUp builds the shell with three worker threads and
 * registers an AppState that holds the link channel's sender. It also makes the link and
 * failure-window channels and takes the room token and host from the in-process media server.
 * start_client hands the receiver, the failure sender and the cancellation token to init and
 * spawns the resulting task on the shell. Tests then script the REST answers, send a link and poll
 * the status; join and activate chain those steps. TearDown cancels the client, waits for it to
 * end, and checks that neither the OTP nor the room token was logged.
 */
#include "client/session_harness.h"

#include <thread>

#include "net/test_servers.h"
#include "shell_test_pages.h"

namespace kestrano::client::testing {

using namespace std::chrono_literals;

OsdEngineFactory engine_on_own_thread() {
  return [](const shell::AppHandle&)
             -> boost::asio::awaitable<base::Result<osd::OsdEngine, std::string>> {
    // std::async runs make_osd_engine on a fresh thread, and get() blocks the calling shell worker
    // until the engine is made or the call throws.
    auto made = std::async(std::launch::async, [] { return osd::make_osd_engine(); });
    co_return made.get();
  };
}

OsdEngineFactory refusing_shell() {
  return [](const shell::AppHandle&)
             -> boost::asio::awaitable<base::Result<osd::OsdEngine, std::string>> {
    // The factory always fails, so the client sees the error result and never gets an engine.
    co_return base::unexpected(std::string("the event loop has ended"));
  };
}

void SessionClientTest::SetUpTestSuite() {
  net::testing::trust_test_authority();
}

void SessionClientTest::SetUp() {
  shell::Builder builder;
  builder.worker_threads(3);
  auto app = builder.build(shell::generated_context(shell::testing::shell_test_pages()));
  ASSERT_TRUE(app);
  app_.emplace(std::move(app).value());
  auto [tx, rx] = async::unbounded_channel<ParsedUrl>();
  // tx is copied into the managed state before it is moved into to_client_, so both the client's
  // state and the test can send links.
  app_->handle().manage(std::make_shared<SharedAppState>(AppState{status::NoStartLinkGiven{}, tx}));
  to_client_.emplace(std::move(tx));
  to_client_rx_.emplace(std::move(rx));
  auto [ftx, frx] = async::unbounded_channel<FailureWindowMessage>();
  failure_tx_.emplace(std::move(ftx));
  failure_rx_.emplace(std::move(frx));
  room_token_ = media_->issue_token(std::string(kClientIdentity));
  media_host_ = media_->url().substr(std::string_view("wss://").size());
}

void SessionClientTest::TearDown() {
  stop_client();
  // No secret reaches a log line.
  const std::string logged = log_.text();
  EXPECT_EQ(logged.find(kOtp), std::string::npos) << logged;
  EXPECT_EQ(logged.find(room_token_), std::string::npos) << logged;
  app_.reset();
}

void SessionClientTest::start_client(ClientServices services) {
  if (!services.connector)
    services.connector = std::make_shared<media::InProcessRoomConnector>(media_);
  if (!services.create_osd_engine)
    services.create_osd_engine = engine_on_own_thread();
  // client_done_ becomes valid only here; stop_client and join test it to tell whether the client
  // was started. A promise yields its future once, so a second start_client in one test throws
  // std::future_error.
  client_done_ = client_ended_.get_future();
  auto task =
      init(app_->handle(), token_, std::move(*to_client_rx_), *failure_tx_, std::move(services));
  // The receiver has been moved into the task; resetting the optional leaves no moved-from object
  // behind.
  to_client_rx_.reset();
  // Spawned as the program spawns it, through the shell; the promise is kept only when the task
  // has run to its end.
  app_->handle().spawn([](boost::asio::awaitable<void> client,
                          std::promise<void>* ended) -> boost::asio::awaitable<void> {
    co_await std::move(client);
    // This is reached only when the awaited client task returns normally, so the future becomes
    // ready only on a completed run.
    ended->set_value();
  }(std::move(task), &client_ended_));
}

void SessionClientTest::stop_client() {
  // Cancelling first lets the task end on its own. The valid() check guards tests that never
  // started the client, since wait_for on an empty future is undefined.
  token_.cancel();
  if (client_done_.valid()) {
    EXPECT_EQ(client_done_.wait_for(60s), std::future_status::ready);
  }
}

startlink::ApiServerAndOtp SessionClientTest::link() const {
  return {url::Url::parse(rest_.api_base(rest_.port())).value(), std::string(kSession),
          std::string(kOtp)};
}

void SessionClientTest::send_link() {
  send_link(startlink::StartLink::valid_url(link()));
}

void SessionClientTest::send_link(startlink::StartLink link) {
  ASSERT_TRUE(to_client_->send(ParsedUrl{app_->handle(), std::move(link)}));
}

std::string SessionClientTest::credentials_body() const {
  return R"({"success":true,"message":"ok","data":{"token":")" + room_token_ + R"(","host":")" +
         media_host_ + R"("}})";
}

std::string SessionClientTest::features_body() {
  return R"({"success":true,"message":"ok","data":{"applicationFilter":{"allowlist":null,)"
         R"("blocklist":null},"marker":{"color":[255,0,0],"displayMs":0,"fadeMs":3000,)"
         R"("width":10},"viewerPointer":true}})";
}

void SessionClientTest::script_rest() {
  // The answers are served in order: the credentials first, then the features.
  rest_.script(nlohmann::json::array({{{"status", 200}, {"body", credentials_body()}},
                                      {{"status", 200}, {"body", features_body()}}}));
}

std::string SessionClientTest::status() const {
  // The lock is held while the name is copied into a std::string, so the returned text stays valid
  // after it is released.
  auto state = app_state(app_->handle()).blocking_lock();
  return std::string(status_name(state->status));
}

// The waits leave the client, built with the sanitizers and on LiveKit's SDK in some of the tests,
// time on a loaded machine; they only cost time when the state never comes.
bool SessionClientTest::wait_for_status(std::string_view name) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  std::string seen;
  // This polls every 5 ms for up to 60 s. seen keeps the last status for the failure message.
  while (std::chrono::steady_clock::now() < end) {
    seen = status();
    if (seen == name)
      return true;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "status " << seen << " instead of " << name;
  return false;
}

bool SessionClientTest::wait_for_cancel() {
  const bool cancelled = token_.wait_for(60s);
  EXPECT_TRUE(cancelled);
  return cancelled;
}

std::size_t SessionClientTest::failure_windows() {
  // This drains every pending message without blocking. The count accumulates across calls, so it
  // is a running total.
  while (failure_rx_->try_recv())
    ++failure_windows_;
  return failure_windows_;
}

void SessionClientTest::join() {
  // The consultant is created once, and the client is started only if no earlier call started it;
  // a test can therefore prepare either before calling join.
  if (!consultant_)
    consultant_.emplace(*room_);
  if (!client_done_.valid())
    start_client();
  script_rest();
  send_link();
  wait_for_status("JoiningSession");
}

void SessionClientTest::activate() {
  join();
  consultant_->approve();
  wait_for_status("ActiveSession");
}

}  // namespace kestrano::client::testing
