// What the shell's test pages must have seen through the bridge, in whichever page engine they ran:
// a result and an error from the program's commands, the shell's own errors, the access table's
// refusal, the log plugin, the refused deep-link event and the page-script interface.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/app.h"
#include "shell/plugins.h"

namespace kestrano::shell::testing {

// The commands the test pages call: "echo" gives back its text, "fail" fails, "report" hands a
// page's results to the test (by the results' "page").
class TestPageCommands {
 public:
  // A builder with the log plugin and the three commands.
  Builder builder() {
    Builder builder;
    builder.plugin(std::make_unique<LogPlugin>(LogPluginOptions{}))
        .command("echo",
                 [this](const Invocation& invocation) -> CommandResult {
                   auto text = invocation.arg<std::string>("text");
                   if (!text)
                     return base::unexpected(text.error());
                   std::lock_guard lock(mutex_);
                   ++echoes_;
                   return nlohmann::json(*text);
                 })
        .command("fail", [](const Invocation&) -> CommandResult {
          return base::unexpected(std::string("failed on purpose"));
        })
        .command("report", [this](const Invocation& invocation) -> CommandResult {
          auto results = invocation.arg<nlohmann::json>("results");
          if (!results)
            return base::unexpected(results.error());
          std::lock_guard lock(mutex_);
          reports_[results->value("page", "")].set_value(*results);
          ++report_count_;
          return nlohmann::json();
        });
    return builder;
  }
  std::future<nlohmann::json> report(const std::string& page) {
    std::lock_guard lock(mutex_);
    return reports_[page].get_future();
  }
  int echoes() {
    std::lock_guard lock(mutex_);
    return echoes_;
  }
  int report_count() {
    std::lock_guard lock(mutex_);
    return report_count_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::promise<nlohmann::json>> reports_;
  int echoes_ = 0;
  int report_count_ = 0;
};

inline void expect_bridge_results(const nlohmann::json& results) {
  using nlohmann::json;
  EXPECT_EQ(results["echo"], json({{"ok", "grüße \"quoted\""}}));
  EXPECT_EQ(results["fail"], json({{"error", "failed on purpose"}}));
  EXPECT_EQ(results["missing"]["error"],
            "invalid args `text` for command `echo`: command echo missing required key text");
  EXPECT_EQ(results["unknown"]["error"], "command no_such_command not found");
  EXPECT_EQ(results["denied"]["error"], "Command plugin:http|fetch not allowed by ACL");
  EXPECT_EQ(results["log"], json({{"ok", nullptr}}));
  EXPECT_EQ(results["forged"]["error"], "event `deep-link://new-url` is emitted by the shell only");
  EXPECT_EQ(results["globalObject"], true);
}

}  // namespace kestrano::shell::testing
