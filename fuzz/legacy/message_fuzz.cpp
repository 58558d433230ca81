// The session loop's handling of the server's messages. The input is cut into messages at each
// 0xFF byte; a message whose first byte is 0xFE is a tick of the update scheduler instead, and the
// byte after it moves the clock on. The handlers of ctl, draw and thumbnail accept or refuse by
// their message's words and produce updates on their own rhythm, so that answers meet both awaited
// and unexpected updates.
//
// Checked: nothing ends the process (no "Bug: ..." of the send permit), every message the client
// queues reads back through the codec as one of the protocol's replies or an update, the permits
// stay in step with the schedulers, and at most one settings value is handed over.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/session_loop.h"
#include "sexpr/parser.h"

namespace {

using namespace kestrano;
using namespace kestrano::legacy;

void check(bool condition) {
  if (!condition)
    std::abort();
}

template <class T>
class Recorder final : public Outlet<T> {
 public:
  explicit Recorder(std::shared_ptr<std::vector<T>> out) : out_(std::move(out)) {}
  base::Result<void, T> send(T value) override {
    out_->push_back(std::move(value));
    return {};
  }

 private:
  std::shared_ptr<std::vector<T>> out_;
};

class FuzzChannel final : public UpdatingChannel {
 public:
  explicit FuzzChannel(std::string word) : word_(std::move(word)) {}
  base::Result<void, std::string> handle_data(SessionContext&, sexpr::SexprParser& rest) override {
    // Reads the message to its end the way the real handlers do: words, blobs and sub-lists.
    std::size_t items = 0;
    for (;;) {
      auto item = rest.next_item();
      if (!item)
        return base::unexpected(item.error().to_string());
      if (item->kind() == sexpr::SexprItem::Kind::EndOfList)
        break;
      if (item->kind() == sexpr::SexprItem::Kind::SubExpr) {
        auto end = item->sub_expr().expect_end();
        if (!end)
          return base::unexpected(end.error().to_string());
      }
      ++items;
    }
    if (items % 3 == 2)
      return base::unexpected(std::string("refused \"") + word_ + "\" \\");
    return {};
  }
  ProducedUpdate produce_update(SessionContext&) override {
    switch (++calls_ % 4) {
      case 0:
        return ProducedUpdate::nothing();
      case 1:
        return ProducedUpdate::update(bytes("(" + word_ + " update)"));
      case 2:
        return ProducedUpdate::error("cannot");
      default:
        return ProducedUpdate::update(bytes("(" + word_ + " 3#a)b#)"));
    }
  }

 private:
  static std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
  std::string word_;
  unsigned calls_ = 0;
};

// Every queued message is a list that the codec reads back, headed by a reply word or the word of
// an updating channel.
void check_outgoing(const WsMessage& message) {
  check(message.kind == WsMessage::Kind::Binary);
  auto parser = sexpr::message_parser(message.view());
  check(parser.has_value());
  auto head = parser->expect_text();
  check(head.has_value());
  const std::string_view word = head->view();
  check(word == "ok" || word == "err" || word == "ctl" || word == "draw" || word == "thumbnail");
  if (word == "ok" || word == "err") {
    auto channel = parser->expect_text();
    check(channel.has_value());
    check(parse_channel(channel->view()).has_value());
    if (word == "err")
      check(parser->expect_text().has_value());
    check(parser->expect_end().has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto outgoing = std::make_shared<std::vector<WsMessage>>();
  auto settings = std::make_shared<std::vector<LivekitConfig>>();
  auto now = std::make_shared<SteadyTime>(SteadyTime(std::chrono::hours(1)));
  SessionContext context;
  context.share_tx = std::make_shared<Recorder<ShareCommand>>(std::make_shared<std::vector<ShareCommand>>());
  context.clock = [now] { return *now; };
  SessionLoopState state(std::make_shared<Recorder<WsMessage>>(outgoing), std::move(context),
                         std::make_unique<Recorder<LivekitConfig>>(settings),
                         ChannelHandlers{std::make_unique<FuzzChannel>("ctl"),
                                         std::make_unique<FuzzChannel>("draw"),
                                         std::make_unique<FuzzChannel>("thumbnail")});

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\xff', start);
    if (end == std::string_view::npos)
      end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    if (!piece.empty() && piece[0] == '\xfe') {
      const unsigned step = piece.size() > 1 ? static_cast<unsigned char>(piece[1]) : 0;
      *now += std::chrono::milliseconds(step * 400);
      check(handle_session_cmd(state, SessionCmd(cmd::SendUpdates{})));
    } else {
      const bool as_text = !piece.empty() && (piece[0] & 1);
      WsMessage message{as_text ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                        std::vector<std::uint8_t>(piece.begin(), piece.end())};
      check(handle_session_cmd(state, SessionCmd(cmd::WsMsg{std::move(message), {}})));
    }
    for (auto* channel : {&state.control, &state.draw, &state.thumbnail})
      check(channel->sender.permit.in_flight == (channel->scheduler.waiting_since ? 1u : 0u));
    start = end + 1;
  }
  for (const auto& message : *outgoing)
    check_outgoing(message);
  check(settings->size() <= 1);
  return 0;
}
