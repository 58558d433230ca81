// Tasks that nobody awaits. An exception that escapes such a task would otherwise vanish with it:
// the task ends without a word and whatever it served stays as it was. Here it is a broken
// invariant and ends the process through the fatal path with the exception's text.
#pragma once

#include <exception>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "base/fatal.h"

namespace kestrano::async {

// Starts the task on the executor (or execution context) and lets it run on its own.
template <class Executor>
void spawn_detached(Executor&& executor, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(std::forward<Executor>(executor), std::move(task),
                        [](std::exception_ptr escaped) {
                          if (escaped)
                            base::fatal_uncaught(escaped);
                        });
}

}  // namespace kestrano::async
