// An asynchronous runtime for the tests: one io_context run by a few threads, as in the program.
#pragma once

#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace kestrano::legacy::testing {

class TestRuntime {
 public:
  explicit TestRuntime(int threads = 2) : guard_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this] { io_.run(); });
  }
  ~TestRuntime() {
    guard_.reset();
    for (auto& t : threads_)
      t.join();
  }
  boost::asio::io_context& io() { return io_; }

  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace kestrano::legacy::testing
