// What the shell's tests share: the program's application context over the test pages, and a
// page's invocation of a command that waits for its one reply.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/context.h"
#include "shell_test_pages.h"

namespace kestrano::shell {

inline ApplicationContext test_context() {
  return generated_context(testing::shell_test_pages());
}

// Invokes a command as a page of the given origin would and waits for the one reply.
inline CommandResult call(
    const AppHandle& app, std::string command, Json args = Json::object(),
    PageOrigin origin = PageOrigin::own("kestrano://localhost/failure.html")) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  app.invoke(
      {std::move(command), std::move(args), "startup-failed", "startup-failed", std::move(origin)},
      [promise, count](CommandResult result) {
        if (count->fetch_add(1) == 0)
          promise->set_value(std::move(result));
      });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return base::unexpected(std::string("no reply"));
  CommandResult result = future.get();
  EXPECT_EQ(count->load(), 1);
  return result;
}

}  // namespace kestrano::shell
