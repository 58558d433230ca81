// Stands in for the session client (client::init) where a test drives the program's side of its
// contract: it records every start link it receives, in order, and does what the test scripts for
// each one (set a status, ask for the failure window, cancel the token), until the token is
// cancelled. The real session client needs a REST service and a media server for every link; the
// tests of that path are the session client's own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/setup.h"
#include "async/select.h"

namespace kestrano::app::testing {

class ClientDouble {
 public:
  struct Step {
    std::optional<client::SessionStatus> status;
    int failure_windows = 0;
    bool cancel = false;
  };
  // What to do for the n-th link (nothing past the end).
  std::vector<std::function<Step()>> script;

  std::vector<std::string> links() const {
    std::lock_guard lock(state_->mutex);
    return state_->links;
  }
  bool started() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
  }

  ClientEntry entry() {
    return [state = state_, script = script](
               shell::AppHandle app, async::CancellationToken token,
               client::ToClientReceiver to_client,
               client::FailureWindowSender failure_window_tx) -> boost::asio::awaitable<void> {
      {
        std::lock_guard lock(state->mutex);
        state->started = true;
      }
      async::CancelledSource cancelled(token);
      async::ReceiverSource<client::ParsedUrl> links(to_client);
      std::size_t count = 0;
      while (co_await async::select(cancelled, links) == 1) {
        auto message = to_client.try_recv();
        if (!message) {
          co_await token.cancelled();
          break;
        }
        {
          std::lock_guard lock(state->mutex);
          state->links.push_back(message->link.debug_form());
        }
        if (count < script.size()) {
          Step step = script[count]();
          if (step.status) {
            auto guard = co_await client::app_state(app).lock();
            guard->status = std::move(*step.status);
          }
          for (int i = 0; i < step.failure_windows; ++i)
            (void)failure_window_tx.send({});
          if (step.cancel)
            token.cancel();
        }
        ++count;
      }
    };
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> links;
    bool started = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kestrano::app::testing
