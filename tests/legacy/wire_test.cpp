/*
 * Tests the legacy wire layer. The channel table maps each Channel index to a wire word and a
 * display name, and maps words back to channels. classify turns what parse_legacy_message returns
 * into one string per case, whether an error, an unknown channel word, or an Ok, Err or Data
 * message with its remaining text items. The reply tests send through a ChannelSender into a
 * RecordingOutlet. They check the exact bytes queued, the permit's in-flight count, and what each
 * send hands back once the queue is closed.
 */
#include "legacy/wire.h"

#include <gtest/gtest.h>

#include "legacy/channel.h"
#include "legacy/plain_support.h"

namespace kestrano::legacy {
namespace {

TEST(ChannelTable, WordsAndNamesRoundTripInWireOrder) {
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"join", "Join"},         {"ping", "Ping"},
      {"ctl", "Control"},       {"scr", "Screen"},
      {"click", "Click"},       {"chat", "Chat"},
      {"otp", "Otp"},           {"sess-token", "SessToken"},
      {"users", "Users"},       {"channels", "Channels"},
      {"comm", "Comm"},         {"rtc", "Rtc"},
      {"sign-is2", "SignIs2"},  {"sign-is2-demo", "SignIs2Demo"},
      {"draw", "Draw"},         {"download", "Download"},
      {"minigui", "MiniGui"},   {"caps", "Caps"},
      {"settings", "Settings"}, {"thumbnail", "Thumbnail"},
      {"recording", "Recording"}, {"waiting-lounge", "WaitingLounge"},
  };
  // Index i is cast straight to Channel, so the table must list every channel once, in enum order.
  ASSERT_EQ(expected.size(), kChannelCount);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto channel = static_cast<Channel>(i);
    EXPECT_EQ(channel_word(channel), expected[i].first);
    EXPECT_EQ(channel_name(channel), expected[i].second);
    auto parsed = parse_channel(expected[i].first);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, channel);
  }
  // Byte for byte: case matters, and the enumerator name is no wire word.
  for (std::string_view word : {"CTL", "Control", "ctl ", "", "sign-is"}) {
    // A refused word comes back unchanged as the error, including the trailing space and the empty
    // string.
    auto parsed = parse_channel(word);
    ASSERT_FALSE(parsed) << word;
    EXPECT_EQ(parsed.error(), word);
  }
}

// What a classification gives, as one comparable text.
std::string classify(std::string_view bytes) {
  // On success the result holds either an UnknownChannel or a LegacyMessage.
  auto result = parse_legacy_message(bytes);
  if (!result)
    return "error: " + result.error().to_string();
  // Only the unrecognised word is reported, never the items after it.
  if (auto* unknown = std::get_if<UnknownChannel>(&*result))
    return "unknown: " + unknown->word;
  auto& message = std::get<LegacyMessage>(*result);
  std::string channel(channel_name(message.channel));
  switch (message.kind) {
    case LegacyMessage::Kind::Ok:
      return "Ok " + channel;
    case LegacyMessage::Kind::Err:
      return "Err " + channel + " [" + message.text + "]";
    case LegacyMessage::Kind::Data: {
      std::string out = "Data " + channel;
      // Reads the remaining items as text until an empty optional marks the end. A failed read
      // ends the string with " / " and the error. For example, "(scr 1 2)" gives "Data Screen 1
      // 2".
      for (;;) {
        auto item = message.rest->next_text();
        if (!item)
          return out + " / " + item.error().to_string();
        if (!item->has_value())
          return out;
        out += " " + std::string((*item)->view());
      }
    }
  }
  // Only reached for a kind outside the three handled above.
  return "?";
}

TEST(ParseLegacyMessage, ClassifiesTheFormsOfTheProtocol) {
  // "(err foo)" fails for lack of a text before the word is looked up, while "(err foo bar)"
  // reaches the lookup and gives unknown foo. A first word other than ok or err, such as "OK", is
  // itself read as the channel.
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"(ok ctl)", "Ok Control"},
      {"(ok ctl x y)", "Ok Control"},  // trailing items are not read
      {"(ok ctl (x) 3#abc#)", "Ok Control"},
      {"(ok)", "error: Expected text, found end of expression"},
      {"(ok foo)", "unknown: foo"},
      {"(foo 1 2)", "unknown: foo"},
      {"(OK ctl)", "unknown: OK"},
      {"(err ctl)", "error: Expected text, found end of expression"},
      {"(err foo)", "error: Expected text, found end of expression"},
      {"(err foo bar)", "unknown: foo"},
      {"(err draw busy)", "Err Draw [busy]"},
      {"(err draw \"busy now\")", "Err Draw [busy now]"},
      {"(err draw \"say \\\"hi\\\"\" more)", "Err Draw [say \"hi\"]"},
      {"ok ctl", "error: Invalid S-Expression"},
      {"", "error: Invalid S-Expression"},
      {" (ok ctl)", "error: Invalid S-Expression"},
      {"(scr 1 2)", "Data Screen 1 2"},
      {"(ping)", "Data Ping"},
      {"(\"ctl\" share nothing)", "Data Control share nothing"},  // a quoted word is a word
      {"((ok) ctl)", "error: Expected text, found sub-expression"},
      {"(3#abc# ctl)", "error: Expected text, found sized blob"},
      {"()", "error: Expected text, found end of expression"},
      {"(ok \xff)", "error: Invalid UTF-8  sequence, invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& [bytes, expected] : cases)
    EXPECT_EQ(classify(bytes), expected) << bytes;
}

TEST(Replies, AreWrittenByteForByteAsBinaryMessages) {
  auto queue = std::make_shared<testing::RecordingOutlet<WsMessage>>();
  // The permit starts default-constructed, with nothing in flight.
  ChannelSender ctl{queue, {}, Channel::Control};
  ChannelSender draw{queue, {}, Channel::Draw};
  ASSERT_TRUE(send_ok_reply(ctl));
  ASSERT_TRUE(send_err_reply(ctl, "Invalid Window ID"));
  ASSERT_TRUE(send_err_reply(draw, "a \"quoted\" \\ text"));
  ASSERT_TRUE(send_err_reply(draw, ""));
  // Ok replies carry the channel word alone. Err texts are always quoted, with inner quotes and
  // backslashes escaped, so even an empty text gives "\"\"".
  EXPECT_EQ(testing::texts(queue->take()),
            (std::vector<std::string>{"(ok ctl)", "(err ctl \"Invalid Window ID\")",
                                      "(err draw \"a \\\"quoted\\\" \\\\ text\")",
                                      "(err draw \"\")"}));
  // Replies never touch the permit.
  EXPECT_EQ(ctl.permit.in_flight, 0u);
  EXPECT_EQ(draw.permit.in_flight, 0u);
}

TEST(Replies, ComeBackWhenTheQueueIsClosed) {
  auto queue = std::make_shared<testing::RecordingOutlet<WsMessage>>();
  ChannelSender ctl{queue, {}, Channel::Control};
  std::vector<std::uint8_t> update = {'(', 'c', 't', 'l', ')'};
  // Unlike a reply, an update takes the permit. With one in flight the permit is no longer ready.
  ASSERT_TRUE(queue_update(ctl, update));
  EXPECT_EQ(ctl.permit.in_flight, 1u);
  EXPECT_FALSE(ctl.permit.ready());

  queue->close();
  // A closed queue hands the whole binary message back as the error and leaves the permit as it
  // was.
  auto refused = queue_update(ctl, update);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), WsMessage::binary(update));
  EXPECT_EQ(ctl.permit.in_flight, 1u);  // unchanged
  auto ok = send_ok_reply(ctl);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().view(), "(ok ctl)");
  auto err = send_err_reply(ctl, "x");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().view(), "(err ctl \"x\")");
  // Only the update queued before closing is left.
  EXPECT_EQ(queue->size(), 1u);
}

}  // namespace
}  // namespace kestrano::legacy
