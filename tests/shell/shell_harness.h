// What the shell's tests share: the program's application context over the test pages, an
// application with one plugin, and a page's invocation of a command that waits for its one reply.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/plugins.h"
#include "shell_test_pages.h"

namespace kestrano::shell {

inline ApplicationContext test_context() {
  return generated_context(testing::shell_test_pages());
}

// An application of the test context with this one plugin, which `plugin` then points at.
template <class P>
base::Result<App, std::string> app_with(std::unique_ptr<P> made, P*& plugin) {
  plugin = made.get();
  Builder builder;
  builder.plugin(std::move(made));
  return builder.build(test_context());
}

// An application with the log plugin writing warnings and errors to the program's log file only.
inline base::Result<App, std::string> app_with_log_file() {
  LogPluginOptions options;
  options.config.to_stdout = false;
  options.config.global_level = base::Level::Warn;
  options.file_name = "kestrano-client.log";
  LogPlugin* plugin = nullptr;
  return app_with(std::make_unique<LogPlugin>(options), plugin);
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
