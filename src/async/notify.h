// A wake-up signal for one asynchronous waiter at a time. notify() may be called from any thread; a
// notification that arrives before the wait is kept, so no wake-up is lost.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace kestrano::async {

class Notify {
 public:
  explicit Notify(boost::asio::any_io_executor executor);
  void notify();
  boost::asio::awaitable<void> wait();

 private:
  // Capacity one: further notifications while one is pending are folded into it.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> doorbell_;
};

}  // namespace kestrano::async
