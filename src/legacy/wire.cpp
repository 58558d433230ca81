/*
 * Classifies each message of the server by its head word and builds and queues the client's own
 * messages. parse_legacy_message reads the head word. For ok and err it then reads the channel
 * word. Any other head is itself the channel word of a data message, whose parser is handed on.
 * with_channel maps the word to a Channel, or to UnknownChannel when the word names none. Replies
 * are written into memory by write_message and then put on the outgoing queue through
 * queue_ws_message, as updates are.
 */
#include "legacy/wire.h"

#include "base/fatal.h"
#include "sexpr/writer.h"

namespace kestrano::legacy {

namespace {

// A word that names no channel is not a parse error: the parse succeeds with UnknownChannel
// holding the word, so that the caller can log it and drop the message.
ClassifiedMessage with_channel(std::string_view word, LegacyMessage message) {
  auto channel = parse_channel(word);
  if (!channel)
    return UnknownChannel{std::string(word)};
  message.channel = *channel;
  return message;
}

// Both replies are written into memory, where a write cannot fail.
template <class Body>
std::vector<std::uint8_t> write_message(Body&& body) {
  sexpr::BufferSink out;
  if (auto written = sexpr::write_list(out, body); !written)
    base::fatal("Bug: writing a reply into memory failed: " + written.error().message);
  return out.take();
}

}  // namespace

base::Result<ClassifiedMessage, sexpr::SexprError> parse_legacy_message(std::string_view bytes) {
  auto parser = sexpr::message_parser(bytes);
  if (!parser)
    return base::unexpected(std::move(parser).error());
  auto head = parser->expect_text();
  if (!head)
    return base::unexpected(std::move(head).error());

  // For example, (ok draw) gives an Ok on the draw channel, and (ok foo) gives
  // UnknownChannel{"foo"}.
  if (head->view() == "ok") {
    auto word = parser->expect_text();
    if (!word)
      return base::unexpected(std::move(word).error());
    // Whatever follows the channel word is not read.
    return with_channel(word->view(), LegacyMessage{LegacyMessage::Kind::Ok, {}, {}, {}});
  }
  if (head->view() == "err") {
    // The text is read before the channel is looked up, so (err foo) is a codec error too.
    auto word = parser->expect_text();
    if (!word)
      return base::unexpected(std::move(word).error());
    auto text = parser->expect_text();
    if (!text)
      return base::unexpected(std::move(text).error());
    return with_channel(word->view(),
                        LegacyMessage{LegacyMessage::Kind::Err, {}, {}, std::move(*text).str()});
  }
  // The parser moves into rest positioned after the channel word, so the channel's handler reads
  // the items itself; because rest borrows the bytes, they must outlive the result.
  LegacyMessage data{LegacyMessage::Kind::Data, {}, std::move(*parser), {}};
  return with_channel(head->view(), std::move(data));
}

base::Result<void, WsMessage> queue_ws_message(const OutgoingQueue& tx, WsMessage message) {
  return tx->send(std::move(message));
}

std::vector<std::uint8_t> ok_reply_bytes(Channel channel) {
  return write_message([&](sexpr::ListState& list) { list.words("ok", channel_word(channel)); });
}

std::vector<std::uint8_t> err_reply_bytes(Channel channel, std::string_view text) {
  return write_message([&](sexpr::ListState& list) {
    list.words("err", channel_word(channel));
    // The text is written quoted, so spaces or parentheses in it stay one item after the two
    // words.
    list.quoted(text);
  });
}

base::Result<void, WsMessage> send_ok_reply(const ChannelSender& sender) {
  return queue_ws_message(sender.tx, WsMessage::binary(ok_reply_bytes(sender.channel)));
}

base::Result<void, WsMessage> send_err_reply(const ChannelSender& sender, std::string_view text) {
  return queue_ws_message(sender.tx, WsMessage::binary(err_reply_bytes(sender.channel, text)));
}

base::Result<void, WsMessage> queue_update(ChannelSender& sender, std::vector<std::uint8_t> bytes) {
  auto queued = queue_ws_message(sender.tx, WsMessage::binary(std::move(bytes)));
  // With the limit of 1, one accepted update makes ready() false until the answer lowers in_flight
  // again.
  if (queued)
    ++sender.permit.in_flight;
  return queued;
}

}  // namespace kestrano::legacy
