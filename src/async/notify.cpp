/*
 * notify() rings a capacity-one channel with try_send, which does nothing while a ring is pending;
 * wait() takes the ring, and as_tuple keeps a channel error from throwing.
 */
#include "async/notify.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrano::async {

Notify::Notify(boost::asio::any_io_executor executor) : doorbell_(std::move(executor), 1) {}

void Notify::notify() {
  doorbell_.try_send(boost::system::error_code{});
}

boost::asio::awaitable<void> Notify::wait() {
  co_await doorbell_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace kestrano::async
