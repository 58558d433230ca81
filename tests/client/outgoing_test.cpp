// Outgoing messages and the pending queue on a fake clock: ids, the byte stream of each envelope,
// the queue's limit, the deadline edges, resends that keep their id, and the answers.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "base/log.h"
#include "client/connect.h"
#include "client/dispatch.h"
#include "client/outgoing.h"
#include "client/session_harness.h"
#include "consultant/consultant.h"
#include "media/room_in_process.h"
#include "protocol/debug_text.h"

namespace kestrano::client::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace rq = kestrano::testing::requests;

// Runs one awaitable to completion on an io_context of its own and returns its value. The lambda
// stores the result in `out`, which lives in this frame, and it is read only after io.run() has
// returned.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      asio::detached);
  io.run();
  return std::move(*out);
}
// The overload for tasks without a result, such as the sweeps and the replies below.
void run(asio::awaitable<void> task) {
  asio::io_context io;
  asio::co_spawn(io, std::move(task), asio::detached);
  io.run();
}

// Each test gets a fresh in-process media server with a participant "consultant", a room joined as
// "me", and a Session driven by clock_. Ids and deadlines therefore depend only on the fake clock,
// which the tests step by hand.
class Outgoing : public ::testing::Test {
 protected:
  void SetUp() override {
    server_->add_participant("consultant", {{"kind", "consultant"}});
    auto joined = run(media::InProcessRoomConnector(server_).connect(
        server_->url(), server_->issue_token("me"), {}));
    ASSERT_TRUE(joined);
    room_ = joined.value().room;
    auto [tx, rx] = async::unbounded_channel<FailureWindowMessage>();
    // The receiving end of the failure channel is held in failures_ for the whole test, while the
    // Session gets the sending end.
    failures_.emplace(std::move(rx));
    sharing::ShareState share;
    share.room = room_;
    session_.emplace(std::move(share), osd::OsdEngine{}, "consultant", osd::ToolConfig{},
                     std::move(tx), clock_);
  }

  // A tracked message: a share list (no resend) or a client information (resend).
  std::string track(bool resend) {
    // Sends rq::share_info() and queues it with the given resend flag. On failure it records a
    // non-fatal expectation and returns an empty id, so the loops that call it keep going.
    auto sent = run(send_and_track(*session_, rq::share_info(), resend));
    EXPECT_TRUE(sent);
    return sent ? sent.value() : std::string();
  }
  // The queue's ids from front to back, which the tests compare with the order in which messages
  // were sent.
  std::vector<std::string> queued_ids() const {
    std::vector<std::string> ids;
    for (const auto& entry : session_->pending_messages)
      ids.push_back(entry.id);
    return ids;
  }
  // The id of every stream the server received, in arrival order. Each stream's data is decoded,
  // and .value() expects every one of them to parse.
  std::vector<std::string> stream_ids() const {
    std::vector<std::string> ids;
    for (const auto& s : server_->streams())
      ids.push_back(protocol::parse_session_message(s.data).value().Id);
    return ids;
  }

  std::shared_ptr<media::InProcessMediaServer> server_ = media::InProcessMediaServer::create();
  std::shared_ptr<media::Room> room_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::optional<FailureWindowReceiver> failures_;
  std::optional<Session> session_;
  base::ScopedLogCapture log_;
};

// The fake system clock starts at 1'700'000'000'000'000 µs, and an id is the base followed by a
// microsecond count. When the clock stands still, the next id is the last count plus one. When it
// steps back, the ids still go up by one. When it steps past the last id, its own value is used.
TEST_F(Outgoing, IdsStrictlyIncreaseWhenTheSystemClockStandsOrStepsBack) {
  const std::string base = "in-process-room_me_";
  const std::int64_t now_us = 1'700'000'000'000'000;
  EXPECT_EQ(next_message_id(*session_), base + std::to_string(now_us));
  EXPECT_EQ(next_message_id(*session_), base + std::to_string(now_us + 1));
  // The clock now reads now_us - 10'000'000, below the last id (now_us + 1), so the next id is
  // now_us + 2.
  clock_->system -= 10s;
  EXPECT_EQ(next_message_id(*session_), base + std::to_string(now_us + 2));
  // The net step is +10 s, giving now_us + 10'000'000, which is above now_us + 2 and so taken as
  // it is.
  clock_->system += 20s;
  EXPECT_EQ(next_message_id(*session_), base + std::to_string(now_us + 10'000'000));
}

TEST_F(Outgoing, EachEnvelopeIsOneByteStreamToOneParticipant) {
  auto sent = run(send_message(*session_, rq::share_nothing(), "consultant"));
  ASSERT_TRUE(sent);
  ASSERT_EQ(server_->streams().size(), 1u);
  // The streams are copied into a local, so that `stream` refers to an object that outlives this
  // statement.
  const auto streams = server_->streams();
  const auto& stream = streams[0];
  EXPECT_EQ(stream.sender, "me");
  EXPECT_EQ(stream.options.topic, "desktop-client");
  EXPECT_EQ(stream.options.name, "desktop-client.proto");
  EXPECT_EQ(stream.options.mime_type, "application/octet-stream");
  EXPECT_EQ(stream.options.destination_identities, std::vector<std::string>{"consultant"});
  auto decoded = protocol::parse_session_message(stream.data);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded.value().Id, sent.value().Id);
  // An untracked send leaves the pending queue untouched.
  EXPECT_TRUE(decoded.value() == sent.value());
  EXPECT_TRUE(session_->pending_messages.empty());
}

TEST_F(Outgoing, AFailedSendQueuesNothing) {
  // The next SendBytes fails. The error reaches the caller with the prefix "request failed: ", and
  // even a resendable message is not queued.
  server_->fail_next(media::InProcessMediaServer::Operation::SendBytes,
                     media::RoomError::request("no channel"));
  auto sent = run(send_and_track(*session_, rq::share_info(), true));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "request failed: no channel");
  EXPECT_TRUE(session_->pending_messages.empty());
}

// The first 25 messages fill the queue. The 26th evicts ids[0] and logs it, so the front becomes
// ids[1] and the size stays at PENDING_QUEUE_CAPACITY.
TEST_F(Outgoing, TheQueueHoldsTwentyFiveAndDropsTheOldest) {
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i)
    ids.push_back(track(false));
  EXPECT_EQ(queued_ids(), ids);
  const std::string newest = track(true);
  EXPECT_EQ(session_->pending_messages.size(), PENDING_QUEUE_CAPACITY);
  EXPECT_EQ(session_->pending_messages.front().id, ids[1]);
  EXPECT_EQ(session_->pending_messages.back().id, newest);
  EXPECT_TRUE(log_.contains("Dropped oldest pending message " + ids[0] + " because queue is full"));
}

// The deadline is 15 s after sending on the steady clock. "first" is sent at 0 s and "second" at 5
// s.
TEST_F(Outgoing, DeadlineEdgesAndTheFrontStopsTheSweep) {
  const std::string first = track(false);
  clock_->advance(5s);
  const std::string second = track(false);
  clock_->advance(9900ms);  // first at 14.9 s
  // At 14.9 s nothing is due yet.
  run(sweep_pending_messages(*session_));
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{first, second}));
  // At exactly 15 s the deadline counts as reached, so "first" is reported. "second" is only 10 s
  // old.
  clock_->advance(100ms);  // first at 15 s: due
  run(sweep_pending_messages(*session_));
  EXPECT_EQ(queued_ids(), std::vector<std::string>{second});
  EXPECT_TRUE(log_.contains("Did not receive an answer for message " + first + " within 15s"));
  // A non-resendable entry is reported once and not sent again.
  EXPECT_EQ(server_->streams().size(), 2u);

  // A front entry that is not due keeps later due ones.
  log_.clear();
  // "third" is forced overdue while the front entry ("second", due at 20 s, now 15 s) is not. The
  // sweep stops at the front, so "third" survives.
  const std::string third = track(false);
  session_->pending_messages.back().deadline = clock_->steady - 1s;
  run(sweep_pending_messages(*session_));
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{second, third}));
  EXPECT_FALSE(log_.contains("Did not receive an answer"));
}

// "info" (resend) is sent at 0 s and "list" at 1 s. Sweeps run at 15, 30 and 45 s. At 15 s only
// "info" is due, so it is sent again with deadline 30 s. At 30 s both are due: "list" is reported
// and dropped, and "info" is sent again (deadline 45 s). At 45 s "info" is sent again with
// deadline 60 s, that is steady + 15 s.
TEST_F(Outgoing, AResendKeepsItsIdAndGetsAFreshDeadlineAtTheBack) {
  const std::string info = track(true);
  clock_->advance(1s);
  const std::string list = track(false);
  for (int round = 0; round < 3; ++round) {
    clock_->advance(15s);
    run(sweep_pending_messages(*session_));
  }
  // The list is gone after its first report, the resendable message was sent three more times.
  EXPECT_EQ(queued_ids(), std::vector<std::string>{info});
  EXPECT_EQ(stream_ids(), (std::vector<std::string>{info, list, info, info, info}));
  EXPECT_EQ(session_->pending_messages.front().deadline, clock_->steady + 15s);
  EXPECT_TRUE(log_.contains("Did not receive an answer for message " + info +
                            " within 15s, and sent it again"));

  // When the resend itself fails, the entry is dropped instead of being requeued.
  server_->fail_next(media::InProcessMediaServer::Operation::SendBytes,
                     media::RoomError::request("gone"));
  clock_->advance(15s);
  run(sweep_pending_messages(*session_));
  EXPECT_TRUE(session_->pending_messages.empty());
  EXPECT_TRUE(log_.contains("within 15s, and failed to send it again"));
}

// Deadlines follow only the steady clock. Stepping the system clock by +1 h and then −2 h neither
// expires the entry nor delays it. The steady +15 s alone triggers the one resend, with the same
// id.
TEST_F(Outgoing, ASystemClockStepDoesNotAgeEntries) {
  const std::string id = track(true);
  clock_->system += std::chrono::hours(1);
  run(sweep_pending_messages(*session_));
  EXPECT_EQ(queued_ids(), std::vector<std::string>{id});
  clock_->system -= std::chrono::hours(2);
  clock_->advance(15s);
  run(sweep_pending_messages(*session_));
  ASSERT_EQ(server_->streams().size(), 2u);
  EXPECT_EQ(stream_ids()[1], id);
}

// An answer removes its entry once and returns true; a second answer with the same id finds
// nothing and returns false. In both cases the log names the answer's kind, and the other entry
// stays queued.
TEST_F(Outgoing, AnswersRemoveTheirEntryOnlyOnce) {
  const std::string a = track(true);
  const std::string b = track(false);
  EXPECT_TRUE(remove_pending_message(session_->pending_messages, AnswerKind::ErrorMsg, b));
  EXPECT_TRUE(log_.contains("Removed pending message when receiving ErrorMsg(" + b + ")"));
  EXPECT_FALSE(remove_pending_message(session_->pending_messages, AnswerKind::OkMsg, b));
  EXPECT_TRUE(log_.contains("Could not find pending message when receiving OkMsg(" + b + ")"));
  EXPECT_EQ(queued_ids(), std::vector<std::string>{a});
}

TEST_F(Outgoing, AnswersAndTheirLogLines) {
  // Two answers sent with no tracking: an OkMsg, then an ErrorMsg whose text is empty.
  run(send_ok_msg(*session_, "r-1", "consultant"));
  run(send_error_msg(*session_, "r-2", "consultant", ""));
  ASSERT_EQ(server_->streams().size(), 2u);
  auto error = protocol::parse_session_message(server_->streams()[1].data).value();
  // std::get throws if the decoded message holds another alternative, and that fails the test.
  const auto& communication = std::get<protocol::FromDesktopClientMsg::CommunicationMsg>(error.msg);
  const auto& msg = std::get<protocol::CommunicationMsg::ErrorMsg>(communication.value.msg);
  EXPECT_EQ(msg.value.Id, "r-2");
  // An empty text is sent as a present empty string, not as an absent one, and no Code is set.
  EXPECT_EQ(msg.value.Text, std::optional<std::string>(""));
  EXPECT_FALSE(msg.value.Code);
  EXPECT_TRUE(log_.contains("Responded with `OkMsg(r-1)`"));
  EXPECT_TRUE(log_.contains("Responded with `ErrorMsg(r-2, \"\")`"));

  // A failed reply send is only logged.
  server_->fail_next(media::InProcessMediaServer::Operation::SendBytes,
                     media::RoomError::request("x"));
  run(send_error_msg(*session_, "r-3", "consultant", "No"));
  EXPECT_TRUE(log_.contains("Could not send `ErrorMsg(r-3, \"No\")`"));
}

TEST_F(Outgoing, NoAnswerWithoutASession) {
  // Without a session, replies are logged as impossible and nothing is sent. A "leave" from
  // "consultant" does not cancel the token either.
  SessionStatus ended = status::Ended{};
  run(reply_error(ended, "r-9", "consultant", "Not allowed"));
  EXPECT_TRUE(
      log_.contains("Cannot send ErrorMsg(r-9,'Not allowed') if not connected to the session"));
  // Nobody is the consultant without a session, and nothing is sent.
  auto token = async::CancellationToken();
  run(dispatch_message(ended, token, "consultant", rq::leave()));
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_TRUE(server_->streams().empty());
}

// The forwarder copies a room's events, those from before its start first, marked with its
// attempt; with the main loop's receiver gone each event gives one error line; the token ends it.
TEST(Forwarder, ForwardsInOrderLogsLostEventsAndEndsByItsToken) {
  base::ScopedLogCapture log;
  auto server = media::InProcessMediaServer::create();
  auto joined = run(
      media::InProcessRoomConnector(server).connect(server->url(), server->issue_token("me"), {}));
  ASSERT_TRUE(joined);
  server->add_participant("a");
  server->add_participant("b");
  // The receiver sits in an optional so that it can be dropped midway, closing the channel under
  // the forwarder.
  auto [tx, rx] = async::unbounded_channel<AttemptEvent>();
  std::optional<RoomEventReceiver> receiver(std::move(rx));
  async::CancellationToken token;
  asio::io_context io;
  // The forwarder runs with attempt 7 on a thread of its own, so the test polls the receiver with
  // a 10 s limit and 2 ms sleeps.
  asio::co_spawn(io, forward_room_events(token, std::move(joined.value().events), std::move(tx), 7),
                 asio::detached);
  std::thread runner([&] { io.run(); });

  std::vector<std::string> seen;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (seen.size() < 3 && std::chrono::steady_clock::now() < end) {
    if (auto event = receiver->try_recv()) {
      EXPECT_EQ(event->attempt, 7u);
      // Only the first 20 characters of each event's debug form are kept. rfind(prefix, 0) == 0
      // below checks that a string starts with the prefix.
      seen.push_back(media::debug_form(event->event).substr(0, 20));
    } else {
      std::this_thread::sleep_for(2ms);
    }
  }
  ASSERT_EQ(seen.size(), 3u);
  // The Connected event from before the start comes first, then the two participants a and b.
  EXPECT_EQ(seen[0].rfind("Connected", 0), 0u) << seen[0];
  EXPECT_EQ(seen[1].rfind("ParticipantConnected", 0), 0u) << seen[1];
  EXPECT_EQ(seen[2].rfind("ParticipantConnected", 0), 0u) << seen[2];

  // With the receiver gone, the join and the leave of "c" each produce exactly one "Could not
  // forward" line, two in all.
  receiver.reset();
  server->add_participant("c");
  server->remove_participant("c");
  const auto lost_by = std::chrono::steady_clock::now() + 10s;
  auto lost = [&] {
    std::size_t count = 0;
    for (const auto& record : log.records())
      count += record.message.rfind("Could not forward room event due to ", 0) == 0;
    return count;
  };
  while (lost() < 2 && std::chrono::steady_clock::now() < lost_by)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(lost(), 2u);

  // Cancelling the token ends the forwarder's coroutine. io.run() then runs out of work, so the
  // runner thread can be joined.
  token.cancel();
  runner.join();
  EXPECT_TRUE(log.contains("Stopped thread to forward room events"));
}

}  // namespace
}  // namespace kestrano::client::testing
