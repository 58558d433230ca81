#include "legacy/pump.h"

#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include "async/select.h"
#include "base/log.h"
#include "base/log_targets.h"

namespace kestrano::legacy {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr std::string_view kTarget = base::targets::kClient25;

// One read of the websocket: a message, or the end of the stream (a close, an error).
using ReadOutcome = std::variant<WsMessage, boost::system::error_code>;

// The websocket's reading side as a source of the pump's select. It keeps at most one read in
// flight and one finished read waiting to be taken. All of it runs on the websocket's strand: the
// read completions, the pump, and the resumption that a credit release posts there.
class WsReader final : public async::SelectSource {
 public:
  WsReader(const WsConnection& connection, std::shared_ptr<CommandCredit> credit)
      : state_(std::make_shared<State>()) {
    state_->connection = connection;
    state_->credit = std::move(credit);
    std::weak_ptr<State> weak = state_;
    asio::any_io_executor strand = connection.ws->get_executor();
    // Called under the credit's lock; post never runs the handler inline.
    state_->credit->set_on_release([weak, strand] {
      asio::post(strand, [weak] {
        if (auto state = weak.lock())
          state->start_read();
      });
    });
    state_->start_read();
  }
  ~WsReader() override { stop(); }

  bool ready() override { return state_->outcome.has_value(); }
  void arm(const std::shared_ptr<async::Notify>& waker) override { state_->waker = waker; }
  void disarm() override { state_->waker.reset(); }

  ReadOutcome take() {
    ReadOutcome outcome = std::move(*state_->outcome);
    state_->outcome.reset();
    return outcome;
  }
  // Starts the next read when the budget allows (else a credit release does).
  void resume() { state_->start_read(); }

  // The server has closed the websocket: its close frame came and the closing handshake is over.
  // A write under way then fails (Beast aborts it), which is the end of the connection rather than
  // a failure to send.
  bool closed_by_server() const {
    const auto* error = state_->outcome ? std::get_if<boost::system::error_code>(&*state_->outcome)
                                        : nullptr;
    return error && *error == beast::websocket::error::closed;
  }

  // No more reads; a read in flight ends with the closed connection.
  void stop() {
    if (state_->stopped)
      return;
    state_->stopped = true;
    state_->credit->set_on_release(nullptr);
    close_connection(*state_->connection.ws);
  }

 private:
  struct State : std::enable_shared_from_this<State> {
    WsConnection connection;
    std::shared_ptr<CommandCredit> credit;
    beast::flat_buffer buffer;
    std::optional<ReadOutcome> outcome;
    std::shared_ptr<async::Notify> waker;
    bool reading = false;
    bool stopped = false;
    bool ended = false;

    void start_read() {
      if (stopped || ended || reading || outcome || !credit->can_read())
        return;
      reading = true;
      // The handler keeps the state, and with it the websocket, alive until the read is over.
      connection.ws->async_read(buffer, [self = shared_from_this()](
                                            const boost::system::error_code& ec, std::size_t) {
        self->on_read(ec);
      });
    }

    void on_read(const boost::system::error_code& ec) {
      reading = false;
      if (stopped)
        return;
      if (ec) {
        ended = true;
        outcome = ReadOutcome(ec);
      } else {
        auto data = buffer.cdata();
        const auto* first = static_cast<const std::uint8_t*>(data.data());
        WsMessage message{connection.ws->got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                          std::vector<std::uint8_t>(first, first + data.size())};
        buffer.consume(buffer.size());
        // A large message's room goes back at once instead of staying with the buffer.
        if (buffer.capacity() > 64 * 1024)
          buffer.shrink_to_fit();
        outcome = ReadOutcome(std::move(message));
      }
      if (waker)
        waker->notify();
    }
  };
  std::shared_ptr<State> state_;
};

// Bounds one write of the pump: when the write time is up, or the token is cancelled, before the
// write has finished, the connection is closed under it and the write ends with an error. The
// write's own completion marks it finished before the pump resumes, so that a timer that expires
// just then (its handler already queued, beyond the reach of the destructor's cancel) leaves the
// healthy connection alone.
class WriteDeadline {
 public:
  WriteDeadline(const WsConnection& connection, const async::CancellationToken& token)
      : timer_(connection.ws->get_executor(), connection.write_timeout) {
    std::weak_ptr<WsStream> weak = connection.ws;
    timer_.async_wait([weak, state = state_](const boost::system::error_code& ec) {
      if (ec || state->done)
        return;
      state->expired = true;
      if (auto ws = weak.lock())
        close_connection(*ws);
    });
    asio::any_io_executor strand = connection.ws->get_executor();
    registration_ = token.on_cancel([weak, strand, state = state_] {
      asio::post(strand, [weak, state] {
        if (state->done)
          return;
        if (auto ws = weak.lock())
          close_connection(*ws);
      });
    });
  }
  ~WriteDeadline() { timer_.cancel(); }
  bool expired() const { return state_->expired; }

  // Writes the message through the websocket; all of it runs on the websocket's strand.
  asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> write(
      WsStream& ws, asio::const_buffer bytes) {
    auto token = asio::as_tuple(asio::use_awaitable);
    return asio::async_initiate<decltype(token), void(boost::system::error_code, std::size_t)>(
        [&ws, bytes, state = state_](auto handler) {
          ws.async_write(bytes, [state, handler = std::move(handler)](
                                    const boost::system::error_code& ec, std::size_t n) mutable {
            state->done = true;
            std::move(handler)(ec, n);
          });
        },
        token);
  }

 private:
  struct State {
    bool done = false;     // the write has completed
    bool expired = false;  // the write time ran out first
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  asio::steady_timer timer_;
  async::CancellationToken::Registration registration_;
};

std::string seconds_text(std::chrono::steady_clock::duration duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

asio::awaitable<void> run_ws_pump(PumpInputs in) {
  auto executor = co_await asio::this_coro::executor;
  async::Interval ticks(executor, in.update_interval);
  async::CancelledSource cancelled(in.token);
  async::ReceiverSource<WsMessage> outgoing(in.outgoing_rx);
  async::ReceiverSource<ForwardedNativeMsg> native(in.native_rx);
  WsReader reader(in.connection, in.credit);
  WsStream& ws = *in.connection.ws;
  bool outgoing_open = true;
  bool native_open = true;

  enum Source { kCancelled, kServer, kOutgoing, kNative, kTick };
  for (;;) {
    std::vector<async::SelectSource*> sources = {&cancelled, &reader, &ticks};
    std::vector<Source> kinds = {kCancelled, kServer, kTick};
    if (outgoing_open) {
      sources.push_back(&outgoing);
      kinds.push_back(kOutgoing);
    }
    if (native_open) {
      sources.push_back(&native);
      kinds.push_back(kNative);
    }
    const std::size_t picked =
        co_await async::select_list(sources, async::random_select_start(sources.size()));

    if (kinds[picked] == kCancelled)
      break;

    if (kinds[picked] == kServer) {
      ReadOutcome outcome = reader.take();
      if (auto* message = std::get_if<WsMessage>(&outcome)) {
        // Ping, pong and close frames never come here: the websocket answers pings itself.
        const std::size_t size = message->bytes.size();
        cmd::WsMsg command{std::move(*message), CreditLease(in.credit, size)};
        if (!in.cmd_tx.send(SessionCmd(std::move(command)))) {
          base::log_info(kTarget, "Disconnected from the server");
          break;
        }
        reader.resume();
        continue;
      }
      base::log_info(kTarget, "Disconnected from the server");
      break;
    }

    if (kinds[picked] == kOutgoing) {
      std::optional<WsMessage> message = in.outgoing_rx.try_recv();
      if (!message) {
        outgoing_open = false;  // every sender is gone
        continue;
      }
      ws.binary(message->kind == WsMessage::Kind::Binary);
      WriteDeadline deadline(in.connection, in.token);
      auto [ec, written] = co_await deadline.write(ws, asio::buffer(message->bytes));
      (void)written;
      if (ec) {
        if (deadline.expired())
          base::log_error(
              kTarget,
              "Error while sending a message to the server: the message was not written within ",
              seconds_text(in.connection.write_timeout));
        else if (reader.closed_by_server())
          base::log_info(kTarget, "Disconnected from the server");
        else if (!in.token.is_cancelled())
          base::log_error(kTarget, "Error while sending a message to the server: ", ec.message());
        break;
      }
      continue;
    }

    if (kinds[picked] == kNative) {
      std::optional<ForwardedNativeMsg> message = in.native_rx.try_recv();
      if (!message) {
        native_open = false;
        continue;
      }
      if (!in.cmd_tx.send(SessionCmd(cmd::NativeClientMsg{std::move(*message)}))) {
        base::log_error(kTarget, "Error writing NativeClientMsg to cmd_tx");
        break;
      }
      continue;
    }

    // kTick
    ticks.consume();
    if (!in.cmd_tx.send(SessionCmd(cmd::SendUpdates{}))) {
      base::log_error(kTarget, "Error writing SendUpdates to cmd_tx");
      break;
    }
  }

  if (!in.token.is_cancelled())
    in.token.cancel();
  (void)in.cmd_tx.send(SessionCmd(cmd::Disconnected{}));
  reader.stop();
  in.outgoing_rx.close();
  in.native_rx.close();
}

}  // namespace kestrano::legacy
