// Runs a coroutine of the media-room layer (joining a room, sharing a screen) to its end on a
// thread pool, from a test or a benchmark.
#pragma once

#include <future>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace kestrano::media::testing {

// Starts the coroutine on the pool; the future holds its result. (The result is wrapped in an
// optional because a future's value must be default-constructible.)
template <class T>
std::future<std::optional<T>> start(boost::asio::thread_pool& pool,
                                    boost::asio::awaitable<T> task) {
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  return boost::asio::co_spawn(pool, wrapped(std::move(task)), boost::asio::use_future);
}

// Runs the coroutine on the pool and returns its result.
template <class T>
T run(boost::asio::thread_pool& pool, boost::asio::awaitable<T> task) {
  return *start(pool, std::move(task)).get();
}

}  // namespace kestrano::media::testing
