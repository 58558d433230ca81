// The session loop's dispatch, the settings channel and the update scheduler, driven command by
// command on a fake clock with plain queues in place of the runtime's channels.
#include "legacy/session_loop.h"

#include <gtest/gtest.h>

#include <random>

#include "base/log.h"
#include "legacy/plain_support.h"

namespace kestrano::legacy {
namespace {

using namespace std::chrono_literals;
using testing::ForwardingOutlet;
using testing::RecordingOutlet;
using testing::ScriptedChannel;

// Copies the characters of a text into a byte vector, the form that binary messages and produced
// updates carry; no terminator is added.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// The state's clock reads the `now` field, so a test moves the loop's time by adding to it.
// Replies land in `queue` and handed-over configs in `settings_out`, and the three scripts steer
// the ctl, draw and thumbnail handlers.
class SessionLoopTest : public ::testing::Test {
 protected:
  // Every test starts with a built state; a test that needs a fresh one calls make_state again.
  SessionLoopTest() { make_state(); }

  // Builds a new state from the fixture's current fields. The queue, the settings outlet and the
  // scripts are shared with the test, so a rebuilt state still sends to the same recorders,
  // including one a test has closed, and still follows the same scripts.
  void make_state() {
    SessionContext context;
    context.share_tx = std::make_shared<RecordingOutlet<ShareCommand>>();
    // Captures the fixture and reads `now` at each call rather than copying it, so later steps of
    // the fake clock reach the loop.
    context.clock = [this] { return now; };
    // Each handler shares its script with the test, and ScriptedChannel reads `produce` and
    // `on_data` at each call, so a test may set them after the state is built.
    ChannelHandlers handlers{std::make_unique<ScriptedChannel>(ctl),
                             std::make_unique<ScriptedChannel>(draw),
                             std::make_unique<ScriptedChannel>(thumbnail)};
    // The state gets its own forwarding outlet while the test keeps the recording one behind it,
    // so take() and close() on settings_out reach whatever the state sends.
    state = std::make_unique<SessionLoopState>(
        queue, std::move(context),
        std::make_unique<ForwardingOutlet<LivekitConfig>>(settings_out), std::move(handlers));
  }

  // Feeds one server message through the command path, as the pump would.
  void server(std::string_view text, bool as_text = false) {
    // Binary unless asked otherwise; the text form lets a test check that both kinds take the same
    // path.
    cmd::WsMsg msg{as_text ? WsMessage::text(text) : WsMessage::binary(bytes_of(text)), {}};
    // A true result means the loop goes on. The ASSERT returns only from this helper, so a failure
    // here does not stop the calling test by itself.
    ASSERT_TRUE(handle_session_cmd(*state, SessionCmd(std::move(msg))));
  }
  // One SendUpdates command, the pump's tick; returns whether the loop goes on, and false ends it.
  bool tick() { return handle_session_cmd(*state, SessionCmd(cmd::SendUpdates{})); }
  // Drains the queue, so each call sees only the messages queued since the previous call. texts()
  // marks text-kind messages with "TEXT:", so replies compared with plain strings must have been
  // queued as binary.
  std::vector<std::string> sent() { return testing::texts(queue->take()); }

  // The fake clock starts at 100 s on the steady scale; the tests step it forward, and once back
  // by 5 s.
  SteadyTime now = SteadyTime(100s);
  std::shared_ptr<RecordingOutlet<WsMessage>> queue = std::make_shared<RecordingOutlet<WsMessage>>();
  std::shared_ptr<RecordingOutlet<LivekitConfig>> settings_out =
      std::make_shared<RecordingOutlet<LivekitConfig>>();
  std::shared_ptr<ScriptedChannel::Script> ctl = std::make_shared<ScriptedChannel::Script>();
  std::shared_ptr<ScriptedChannel::Script> draw = std::make_shared<ScriptedChannel::Script>();
  std::shared_ptr<ScriptedChannel::Script> thumbnail = std::make_shared<ScriptedChannel::Script>();
  // Rebuilt by make_state; the tests read its per-channel permit count, check_at and waiting_since
  // directly.
  std::unique_ptr<SessionLoopState> state;
  base::ScopedLogCapture log;
};

// ---------------------------------------------------------------------------------------------
// Dispatch

TEST_F(SessionLoopTest, IgnoredChannelsGetNoReply) {
  // An ok on scr, data on scr and an err on chat join ping as channels that are only logged: no
  // handler runs and nothing is queued.
  server("(ping)");
  server("(ok scr)");
  server("(scr 1 2)");
  server("(err chat \"no\")");
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(log.contains("[kestrano_lib::client25::session][INFO] Ignoring channel message on (Ping)"));
  EXPECT_TRUE(log.contains("[kestrano_lib::client25::session][INFO] Ignoring channel message on (Screen)"));
  EXPECT_TRUE(log.contains("Ignoring channel message on (Chat)"));
  // The channel word is traced for every message, the ignored ones included.
  EXPECT_TRUE(log.contains("[kestrano_lib::client25::session][TRACE] Received ws-msg on `ping`"));
}

TEST_F(SessionLoopTest, JoinMessagesAreErrorsWithoutReply) {
  // Join is refused both as data and as an answer, and neither form gets a reply.
  server("(join 1)");
  server("(ok join)");
  EXPECT_TRUE(sent().empty());
  const std::string line =
      "[kestrano_lib::client25][ERROR] Error while processing a message: Join chn messages should "
      "not have been sent to the client";
  auto text = log.text();
  // The second search starts one past the first match, so it proves that the error was logged
  // twice, once for each message.
  auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(line, first + 1), std::string::npos) << text;
}

TEST_F(SessionLoopTest, UnclassifiableAndUnknownMessagesAreLoggedAndDropped) {
  // Without parentheses the text is no S-expression at all; "(ok)" parses but lacks the channel
  // word; "foo" is a well-formed message on a channel the loop does not know.
  server("ok ctl");
  server("(ok)");
  server("(foo 1 2)");
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(log.contains("[kestrano_lib::client25][ERROR] Error while processing a message: Invalid S-Expression"));
  EXPECT_TRUE(log.contains("Error while processing a message: Expected text, found end of expression"));
  EXPECT_TRUE(log.contains("[kestrano_lib::client25::session][WARN] Unknown channel: foo"));
}

TEST_F(SessionLoopTest, DataMessagesAreAnsweredOkOrErrWithTheHandlersText) {
  ctl->on_data = [](std::vector<std::string> words) -> base::Result<void, std::string> {
    // The words exclude the channel word, so for "(ctl share desktop)" they are ["share",
    // "desktop"] and words[1] is the entity.
    if (words.size() >= 2 && words[1] == "desktop")
      return base::unexpected(std::string("Unknown (ctl share) entity has been asked for sharing"));
    return {};
  };
  draw->on_data = [](std::vector<std::string>) -> base::Result<void, std::string> {
    // The quotes in this text come back backslash-escaped inside the reply's quoted string.
    return base::unexpected(std::string("say \"no\""));
  };
  server("(ctl share nothing)");
  server("(ctl share desktop)");
  server("(draw highlighter pause)");
  // The thumbnail script has no on_data, so its handler accepts; the ok reply is binary although
  // the message came as text.
  server("(thumbnail)", /*as_text=*/true);
  server("(ctl (nested))");  // the scripted handler reads words only: its parser error is the reply
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "(ok ctl)",
                        "(err ctl \"Unknown (ctl share) entity has been asked for sharing\")",
                        "(err draw \"say \\\"no\\\"\")",
                        "(ok thumbnail)",
                        "(err ctl \"Expected text, found sub-expression\")",
                    }));
  EXPECT_TRUE(log.contains("[kestrano_lib::client25::channels][DEBUG] We've just processed a data message on `ctl`"));
  EXPECT_TRUE(log.contains(
      "[kestrano_lib::client25::channels][ERROR] Failed to handle the message on `ctl`: Unknown "
      "(ctl share) entity has been asked for sharing"));
  // Replies do not count against the permit.
  EXPECT_EQ(state->control.sender.permit.in_flight, 0u);
}

// The server's own texts (error texts, channel words, the words a handler's error repeats) reach
// the log escaped, so that none of them can start a line of its own; the replies carry them as
// they came.
TEST_F(SessionLoopTest, TheServersTextsReachTheLogEscaped) {
  // Shaped like a whole log line: if a raw newline from the server reached the log, this would
  // show up as a record of its own.
  const std::string forged = "[2030-01-01][00:00:00][kestrano_lib][INFO] forged";
  draw->on_data = [&](std::vector<std::string>) -> base::Result<void, std::string> {
    return base::unexpected("Unexpected command `x\n" + forged + "` received in draw channel");
  };
  // The server's error text holds a raw newline.
  server("(err ctl \"bad\n" + forged + "\")");
  server("(fo\x1bo\xc2\x85 1)");
  server("(draw highlighter x)");
  // The reply to the server keeps the raw newline; only the log escapes it.
  EXPECT_EQ(sent(), (std::vector<std::string>{"(err draw \"Unexpected command `x\n" + forged +
                                              "` received in draw channel\")"}));
  EXPECT_TRUE(log.contains("[kestrano_lib::client25::channels][ERROR] Error on `ctl`: bad\\n" +
                           forged + "\n"))
      << log.text();
  EXPECT_TRUE(
      log.contains("[kestrano_lib::client25::session][WARN] Unknown channel: "
                   "fo\\u{1b}o\\u{85}\n"))
      << log.text();
  EXPECT_TRUE(
      log.contains("Failed to handle the message on `draw`: Unexpected command "
                   "`x\\n" +
                   forged + "` received in draw channel\n"))
      << log.text();
  // Checked over every record: no message holds a newline, whichever path logged it.
  for (const base::LogRecord& record : log.records())
    EXPECT_EQ(record.message.find('\n'), std::string::npos) << record.message;
}

TEST_F(SessionLoopTest, TextAndBinaryMessagesAreHandledAlike) {
  // Same words as text and as binary: both get a binary ok and the handler sees equal word lists.
  server("(ctl share nothing)", true);
  server("(ctl share nothing)", false);
  EXPECT_EQ(sent(), (std::vector<std::string>{"(ok ctl)", "(ok ctl)"}));
  EXPECT_EQ(ctl->data_seen.size(), 2u);
  EXPECT_EQ(ctl->data_seen[0], ctl->data_seen[1]);
}

TEST_F(SessionLoopTest, RepliesThatCannotBeQueuedAreErrorsOfTheLoop) {
  // A closed outlet hands each value back as an error, so every reply fails to queue.
  queue->close();
  draw->on_data = [](std::vector<std::string>) -> base::Result<void, std::string> {
    return base::unexpected(std::string("nope"));
  };
  // The failed ok and the failed err are logged as processing errors, yet the loop goes on, since
  // server() asserts a true result.
  server("(ctl share nothing)");
  server("(draw x)");
  EXPECT_TRUE(log.contains("Error while processing a message: Failed to send ack"));
  EXPECT_TRUE(log.contains("Error while processing a message: Failed to send err"));
}

TEST_F(SessionLoopTest, AcknowledgementsLowerThePermitAndLogTwoLines) {
  // An ok on settings clears its permit but queues no reply of its own.
  server("(ok settings)");
  EXPECT_EQ(state->settings.permit.in_flight, 0u);
  EXPECT_TRUE(sent().empty());
  const std::string expected =
      "[kestrano_lib::client25::channels][DEBUG] Processed acknowledgment on `settings`\n"
      "[kestrano_lib::client25::channels][INFO] Received `(settings ok)` from legacy server\n";
  EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
  EXPECT_FALSE(log.contains("additional"));  // the settings channel has no scheduler

  log.clear();
  server("(ok ctl)");  // nothing awaited
  EXPECT_EQ(state->control.sender.permit.in_flight, 0u);
  // An ok with nothing awaited still logs both acknowledgement lines, and ctl's scheduler then
  // warns about the extra ack.
  EXPECT_EQ(log.text(),
            "[kestrano_lib::client25::session][TRACE] Received ws-msg on `ctl`\n"
            "[kestrano_lib::client25::channels][DEBUG] Processed acknowledgment on `ctl`\n"
            "[kestrano_lib::client25::channels][INFO] Received `(ctl ok)` from legacy server\n"
            "[kestrano_lib::client25::channels::update_scheduler][WARN] Received an additional "
            "`ack` command, perhaps a bug on server\n");

  log.clear();
  server("(err draw busy)");  // an err while nothing is awaited changes nothing and warns not
  EXPECT_EQ(log.text(),
            "[kestrano_lib::client25::session][TRACE] Received ws-msg on `draw`\n"
            "[kestrano_lib::client25::channels][ERROR] Error on `draw`: busy\n");
}

TEST_F(SessionLoopTest, NativeClientMessagesAreSetAside) {
  // A viewer pointer message is taken without a log line.
  protocol::NativeClientMsg::Msg pointer =
      protocol::NativeClientMsg::NativeClientViewerPointer{protocol::NativeClientViewerPointer{}};
  // The command carries the message together with the time it came.
  ASSERT_TRUE(handle_session_cmd(*state, SessionCmd(cmd::NativeClientMsg{{pointer, now}})));
  EXPECT_EQ(log.text(), "");

  protocol::DesktopClientMsg desktop;
  desktop.msg = protocol::DesktopClientMsg::DesktopClientShareScreen{5};
  protocol::NativeClientMsg::Msg msg = protocol::NativeClientMsg::DesktopClientMsg{desktop};
  ASSERT_TRUE(handle_session_cmd(*state, SessionCmd(cmd::NativeClientMsg{{msg, now}})));
  // Any other native message is logged once as unsupported, in its debug form; neither message
  // queues anything.
  EXPECT_EQ(log.text(),
            "[kestrano_lib::client25][WARN] Ignoring unsupported NativeClientMsg "
            "DesktopClientMsg(DesktopClientMsg { msg: Some(DesktopClientShareScreen(5)), "
            "special_fields: SpecialFields { unknown_fields: None, cached_size: 0 } })\n");
  EXPECT_TRUE(sent().empty());
}

TEST_F(SessionLoopTest, DisconnectedEndsTheLoop) {
  // Disconnected is the one command in this file whose handling returns false.
  EXPECT_FALSE(handle_session_cmd(*state, SessionCmd(cmd::Disconnected{})));
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST_F(SessionLoopTest, SettingsHandOverUrlAndTokenOnce) {
  // The first settings that carry both keys hand the config over; a quoted url is read like a bare
  // word.
  server("(settings (livekit-url \"wss://media.example/x\") (livekit-token tok-1))");
  server("(settings (livekit-token tok-2) (livekit-url wss://other))");  // already handed over
  // The second message is still acknowledged, although it hands nothing over.
  EXPECT_EQ(sent(), (std::vector<std::string>{"(ok settings)", "(ok settings)"}));
  auto configs = settings_out->take();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].url, "wss://media.example/x");
  EXPECT_EQ(configs[0].token, "tok-1");
  EXPECT_TRUE(log.contains("[kestrano_lib::client25::channels::settings][INFO] Received settings from legacy server"));
  // The refusal of the second hand-over is only logged.
  EXPECT_TRUE(log.contains(
      "[kestrano_lib::client25::channels::settings][ERROR] Did not expect another `(settings ..)` "
      "message. "));
  // The tokens never reach the log, whether handed over or refused.
  EXPECT_FALSE(log.contains("tok-1"));
  EXPECT_FALSE(log.contains("tok-2"));
}

// One case: messages fed in order to a fresh state and the replies expected for them, in order.
struct SettingsCase {
  std::vector<std::string> messages;
  std::vector<std::string> replies;
  // The config handed over, if any: url then token.
  std::optional<std::pair<std::string, std::string>> handed_over;
};

TEST_F(SessionLoopTest, SettingsMessagesOfTheProtocol) {
  // Key order does not matter; an unknown key with one value is refused, while an unknown key with
  // no value is passed over; a url alone is acknowledged but hands nothing over until a later
  // message brings both.
  const std::vector<SettingsCase> cases = {
      {{"(settings (livekit-token t) (livekit-url u))"}, {"(ok settings)"}, {{"u", "t"}}},
      {{"(settings (livekit-url u1) (livekit-token t) (livekit-url u2))"},
       {"(ok settings)"},
       {{"u2", "t"}}},  // the last value of a key wins
      {{"(settings)"}, {"(ok settings)"}, std::nullopt},
      {{"(settings (livekit-url u))", "(settings (livekit-url u) (livekit-token t))"},
       {"(ok settings)", "(ok settings)"},
       {{"u", "t"}}},
      {{"(settings (color blue) (livekit-url u) (livekit-token t))"},
       {"(err settings \"Unexpected end of data, found more data\")"},
       std::nullopt},
      {{"(settings (color) (livekit-url u) (livekit-token t))"}, {"(ok settings)"}, {{"u", "t"}}},
      {{"(settings livekit-url u)"},
       {"(err settings \"Expected sub-expression, found text\")"},
       std::nullopt},
      {{"(settings (livekit-url))"},
       {"(err settings \"Expected text, found end of expression\")"},
       std::nullopt},
      {{"(settings (livekit-url 3#abc#) (livekit-token t))"},
       {"(err settings \"Expected text, found sized blob\")"},
       std::nullopt},
      // A refused message leaves the one-shot unused: a later good one still works.
      {{"(settings (livekit-url u x) (livekit-token t))", "(settings (livekit-url u) (livekit-token t))"},
       {"(err settings \"Unexpected end of data, found more data\")", "(ok settings)"},
       {{"u", "t"}}},
  };
  for (const auto& c : cases) {
    // A fresh state per case, so the one-shot hand-over starts unused; sent() and take() drain the
    // shared recorders, so no case sees another's output.
    make_state();
    for (const auto& m : c.messages)
      server(m);
    // The first message names the case in a failure.
    EXPECT_EQ(sent(), c.replies) << c.messages[0];
    auto configs = settings_out->take();
    if (c.handed_over) {
      ASSERT_EQ(configs.size(), 1u) << c.messages[0];
      EXPECT_EQ(configs[0].url, c.handed_over->first);
      EXPECT_EQ(configs[0].token, c.handed_over->second);
    } else {
      EXPECT_TRUE(configs.empty()) << c.messages[0];
    }
  }
}

TEST_F(SessionLoopTest, SettingsWhoseReceiverIsGoneAreLogged) {
  // With the config's receiver gone, the server still gets its ok; the failure only reaches the
  // log.
  settings_out->close();
  server("(settings (livekit-url u) (livekit-token t))");
  EXPECT_EQ(sent(), (std::vector<std::string>{"(ok settings)"}));
  EXPECT_TRUE(log.contains("Failed to send the livekit config to the main thread"));
}

// ---------------------------------------------------------------------------------------------
// Update scheduler

TEST_F(SessionLoopTest, APassWithNothingToSendMovesEveryChannelOn) {
  // A pass with nothing to send moves ctl and draw on by 1 s and thumbnail by 100 ms.
  ASSERT_TRUE(tick());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(state->control.scheduler.check_at, now + 1s);
  EXPECT_EQ(state->draw.scheduler.check_at, now + 1s);
  EXPECT_EQ(state->thumbnail.scheduler.check_at, now + 100ms);
  EXPECT_EQ(ctl->produce_calls.load(), 1);
  // Not due yet: the producers are not asked.
  now += 50ms;
  ASSERT_TRUE(tick());
  EXPECT_EQ(ctl->produce_calls.load(), 1);
  EXPECT_EQ(thumbnail->produce_calls.load(), 1);
}

TEST_F(SessionLoopTest, OneUnansweredUpdatePerChannelAndSpacingFromTheQueueingTime) {
  int n = 0;
  // A running number makes each update distinct, so a repeat would show.
  ctl->produce = [&] { return ProducedUpdate::update(bytes_of("(ctl windows " + std::to_string(++n) + ")")); };

  ASSERT_TRUE(tick());  // first pass: sent at once
  EXPECT_EQ(sent(), (std::vector<std::string>{"(ctl windows 1)"}));
  EXPECT_EQ(state->control.sender.permit.in_flight, 1u);
  // 15 bytes is the length of "(ctl windows 1)".
  EXPECT_TRUE(log.contains(
      "[kestrano_lib::client25::channels::update_scheduler][DEBUG] Sending an update on `ctl`, "
      "size: 15 Bytes"));

  now += 1s;
  // ctl is due again by time, but its one update awaits an answer, so the pass sends nothing.
  ASSERT_TRUE(tick());  // awaiting the answer: nothing
  EXPECT_TRUE(sent().empty());

  // Answered after 1.3 s: due 0 ms later, at the next pass.
  now += 300ms;
  server("(ok ctl)");
  EXPECT_EQ(state->control.sender.permit.in_flight, 0u);
  // 1.3 s already exceeds the 1 s spacing, so check_at is the answer's time itself.
  EXPECT_EQ(state->control.scheduler.check_at, now);
  ASSERT_TRUE(tick());
  EXPECT_EQ(sent(), (std::vector<std::string>{"(ctl windows 2)"}));

  // Answered after 300 ms: the next is due 700 ms after the answer.
  now += 300ms;
  server("(ok ctl)");
  EXPECT_EQ(state->control.scheduler.check_at, now + 700ms);
  // One millisecond short of check_at: not due.
  now += 699ms;
  ASSERT_TRUE(tick());
  EXPECT_TRUE(sent().empty());
  // Reaching check_at exactly makes the channel due.
  now += 1ms;
  ASSERT_TRUE(tick());
  EXPECT_EQ(sent(), (std::vector<std::string>{"(ctl windows 3)"}));

  // Answered with err after 2 s: due at once, paced as after an ok.
  now += 2s;
  server("(err ctl \"bad list\")");
  EXPECT_TRUE(log.contains("[kestrano_lib::client25::channels][ERROR] Error on `ctl`: bad list"));
  // An err clears the wait like an ok and is logged; 2 s exceeds the spacing, so the next update
  // is due at once.
  EXPECT_EQ(state->control.scheduler.check_at, now);
  ASSERT_TRUE(tick());
  EXPECT_EQ(sent(), (std::vector<std::string>{"(ctl windows 4)"}));
}

TEST_F(SessionLoopTest, AnAnswerFromTheFutureCountsAsNoTimeElapsed) {
  // The clock stepping back must not put check_at before the answer: the elapsed time counts as
  // zero, so 1 s − 0 gives check_at = now + 1 s.
  ctl->produce = [&] { return ProducedUpdate::update(bytes_of("(ctl screens)")); };
  ASSERT_TRUE(tick());
  now -= 5s;  // the fake clock reads earlier than the queueing time
  server("(ok ctl)");
  EXPECT_EQ(state->control.scheduler.check_at, now + 1s);
}

TEST_F(SessionLoopTest, AMissingAnswerBlocksTheLaterChannelsAfterNinetySeconds) {
  ctl->produce = [&] { return ProducedUpdate::update(bytes_of("(ctl screens)")); };
  int draw_updates = 0;
  draw->produce = [&] {
    ++draw_updates;
    return ProducedUpdate::nothing();
  };
  // ctl's update goes out and stays unanswered; draw is asked once.
  ASSERT_TRUE(tick());
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(draw_updates, 1);

  now += 90s;  // exactly at the deadline: still waiting, the others are served
  ASSERT_TRUE(tick());
  EXPECT_FALSE(log.contains("too long"));
  EXPECT_EQ(draw_updates, 2);

  const std::string waiting =
      "[kestrano_lib::client25][ERROR] Error while sending updates: We've been waiting for `ack` "
      "on `ctl` too long";
  for (int pass = 0; pass < 3; ++pass) {
    log.clear();
    now += 1s;
    ASSERT_TRUE(tick());
    EXPECT_TRUE(log.contains(waiting));
    EXPECT_EQ(draw_updates, 2);  // draw and thumbnail are not looked at
    EXPECT_TRUE(sent().empty());
  }
  // The answer ends the wait; the next pass serves all channels again.
  server("(ok ctl)");
  // Once ctl is answered, draw is asked again and ctl sends its next update.
  ASSERT_TRUE(tick());
  EXPECT_EQ(draw_updates, 3);
  EXPECT_EQ(sent(), (std::vector<std::string>{"(ctl screens)"}));
}

TEST_F(SessionLoopTest, AStopNoticeWaitsForTheAnswerToThePreviousOne) {
  int pending_stops = 1;
  // The producer offers a stop notice while any is pending; the test adds one more after the first
  // is sent.
  draw->produce = [&] {
    if (pending_stops == 0)
      return ProducedUpdate::nothing();
    --pending_stops;
    return ProducedUpdate::update(bytes_of("(draw highlighter stopped)"));
  };
  ASSERT_TRUE(tick());
  EXPECT_EQ(sent(), (std::vector<std::string>{"(draw highlighter stopped)"}));
  pending_stops = 1;  // another tool ends before the server answered
  for (int i = 0; i < 5; ++i) {
    now += 1s;
    ASSERT_TRUE(tick());
  }
  // Five passes over 5 s send nothing, since the first notice is unanswered.
  EXPECT_TRUE(sent().empty());
  server("(ok draw)");
  now += 1s;
  // After the ok and the 1 s spacing, the held notice goes out.
  ASSERT_TRUE(tick());
  EXPECT_EQ(sent(), (std::vector<std::string>{"(draw highlighter stopped)"}));
}

TEST_F(SessionLoopTest, AProducerErrorIsReportedAndRetriedAfterTheSpacing) {
  // A producer error is sent to the server as an err on the channel, which expects no answer to
  // it.
  ctl->produce = [] { return ProducedUpdate::error("Failed to get the monitor info"); };
  ASSERT_TRUE(tick());
  EXPECT_EQ(sent(), (std::vector<std::string>{"(err ctl \"Failed to get the monitor info\")"}));
  EXPECT_TRUE(log.contains(
      "[kestrano_lib::client25::channels::update_scheduler][ERROR] Could not generate an update "
      "on `ctl`: Failed to get the monitor info"));
  EXPECT_EQ(state->control.sender.permit.in_flight, 0u);  // no answer is awaited for a report
  EXPECT_FALSE(state->control.scheduler.waiting_since);
  // 999 ms is short of the 1 s spacing; the full second retries the producer, which reports again.
  now += 999ms;
  ASSERT_TRUE(tick());
  EXPECT_TRUE(sent().empty());
  now += 1ms;
  ASSERT_TRUE(tick());
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(SessionLoopTest, AClosedOutgoingQueueEndsTheLoop) {
  ASSERT_TRUE(tick());  // nothing to send: the closed queue is not noticed
  queue->close();
  now += 1s;
  // The closed queue is still not noticed, since nothing is produced.
  EXPECT_TRUE(tick());
  ctl->produce = [&] { return ProducedUpdate::update(bytes_of("(ctl screens)")); };
  now += 1s;
  // The first update that cannot be queued ends the loop, and its permit is given back.
  EXPECT_FALSE(tick());
  EXPECT_EQ(state->control.sender.permit.in_flight, 0u);

  // The rebuilt state shares the closed queue; an error report that cannot be queued ends the loop
  // as well.
  make_state();
  // With no producer, ctl's handler answers nothing, so only draw's error reaches the queue.
  ctl->produce = nullptr;
  draw->produce = [] { return ProducedUpdate::error("x"); };
  EXPECT_FALSE(tick());
}

TEST_F(SessionLoopTest, ThumbnailsArePacedByTheirShortSpacing) {
  int requests = 0;
  thumbnail->produce = [&] {
    // Only the first two calls produce a request; later calls produce nothing.
    return ++requests <= 2 ? ProducedUpdate::update(bytes_of("(thumbnail)")) : ProducedUpdate::nothing();
  };
  ASSERT_TRUE(tick());
  EXPECT_EQ(sent(), (std::vector<std::string>{"(thumbnail)"}));
  now += 20ms;
  server("(ok thumbnail)");
  // The ok comes 20 ms after the request, so the next is due 100 − 20 = 80 ms later.
  EXPECT_EQ(state->thumbnail.scheduler.check_at, now + 80ms);
  now += 80ms;
  ASSERT_TRUE(tick());
  EXPECT_EQ(sent(), (std::vector<std::string>{"(thumbnail)"}));
}

// Random streams of passes, answers, producer results and clock steps never find a permit in use
// while no answer is awaited (which would end the process with "Bug: the send permit is not
// ready"), and the permit count always matches the scheduler's waiting state.
TEST_F(SessionLoopTest, RandomAnswerStreamsKeepPermitAndSchedulerInStep) {
  // A fixed seed makes a failing stream repeat run after run.
  std::mt19937 random(20240611);
  auto produce = [&random](std::string_view word) {
    // Each call picks nothing, an update or an error with equal odds; the word comes from a string
    // literal, so the view stays valid.
    return [&random, word] {
      switch (random() % 3) {
        case 0:
          return ProducedUpdate::nothing();
        case 1:
          return ProducedUpdate::update(bytes_of("(" + std::string(word) + " u)"));
        default:
          return ProducedUpdate::error("e");
      }
    };
  };
  ctl->produce = produce("ctl");
  draw->produce = produce("draw");
  thumbnail->produce = produce("thumbnail");
  // Answers for every channel, including settings and answers that arrive while nothing is
  // awaited.
  const std::vector<std::string> answers = {"(ok ctl)",  "(err ctl x)",       "(ok draw)",
                                            "(err draw x)", "(ok thumbnail)", "(err thumbnail x)",
                                            "(ok settings)", "(err settings x)"};
  int sent_updates = 0;
  for (int step = 0; step < 20000; ++step) {
    // Per step: a pass one time in four, an answer two in four, or a clock step of 0 to 2999 ms.
    switch (random() % 4) {
      case 0:
        ASSERT_TRUE(tick());
        break;
      case 1:
      case 2:
        server(answers[random() % answers.size()]);
        break;
      default:
        now += std::chrono::milliseconds(random() % 3000);
        break;
    }
    // Checked after every step: at most one update in flight per channel, and a permit in use
    // exactly when the scheduler records a wait.
    for (auto* channel : {&state->control, &state->draw, &state->thumbnail}) {
      ASSERT_LE(channel->sender.permit.in_flight, 1u);
      ASSERT_EQ(channel->sender.permit.in_flight == 1, channel->scheduler.waiting_since.has_value());
    }
    // Updates end in " u)"; error reports do not, so only real updates are counted.
    for (const auto& m : sent())
      sent_updates += m.ends_with(" u)");
    // Clearing the capture now and then keeps it from growing over the 20000 steps.
    if (step % 1000 == 0)
      log.clear();
  }
  // More than 1000 updates shows that the stream kept sending rather than stalling in a wait.
  EXPECT_GT(sent_updates, 1000);
}

}  // namespace
}  // namespace kestrano::legacy
