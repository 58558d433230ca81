// The session loop's outlets over the asynchronous runtime's channels.
#pragma once

#include <atomic>
#include <utility>

#include "async/channel.h"
#include "legacy/outlet.h"

namespace kestrano::legacy {

template <class T>
class ChannelOutlet final : public Outlet<T> {
 public:
  explicit ChannelOutlet(async::UnboundedSender<T> tx) : tx_(std::move(tx)) {}
  base::Result<void, T> send(T value) override { return tx_.send(std::move(value)); }

 private:
  async::UnboundedSender<T> tx_;
};

// A one-shot sending end: the first send uses it up, and dropping it unused tells the receiver that
// nothing will come. The receiver takes the first value of the underlying channel.
template <class T>
class OneshotOutlet final : public Outlet<T> {
 public:
  explicit OneshotOutlet(async::UnboundedSender<T> tx) : tx_(std::move(tx)) {}
  base::Result<void, T> send(T value) override {
    if (!tx_)
      return base::unexpected(std::move(value));
    auto sent = tx_->send(std::move(value));
    tx_.reset();
    return sent;
  }

 private:
  std::optional<async::UnboundedSender<T>> tx_;
};

}  // namespace kestrano::legacy
