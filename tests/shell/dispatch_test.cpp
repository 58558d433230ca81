// The shell's platform-independent core without a display: plugin order and build failures, the
// page-command dispatcher with its own errors and the access table, managed state and events.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>

#include "shell/app.h"
#include "shell_harness.h"

namespace kestrano::shell {
namespace {

using namespace std::chrono_literals;

// Records its own name into a shared vector when initialized and can be made to fail, so tests can
// see which plugins the builder initialized and in what order.
class RecordingPlugin : public Plugin {
 public:
  RecordingPlugin(std::string name, std::vector<std::string>& order, bool fail = false)
      : name_(std::move(name)), order_(order), fail_(fail) {}
  std::string_view name() const override { return name_; }
  base::Result<void, std::string> initialize(AppHandle&) override {
    // The name is pushed before the failure check, so a failing plugin still shows up in the
    // order; that is why the failure test expects "log" in the list.
    order_.push_back(name_);
    if (fail_)
      return base::unexpected(std::string("cannot start"));
    return {};
  }

 private:
  std::string name_;
  // A reference to a vector owned by the test, which must outlive the plugin; every plugin in one
  // test appends to the same vector.
  std::vector<std::string>& order_;
  bool fail_;
};

TEST(Builder, InitialisesPluginsInRegistrationOrder) {
  std::vector<std::string> order;
  Builder builder;
  for (const char* name : {"http", "log", "sentry", "deep-link", "opener"})
    builder.plugin(std::make_unique<RecordingPlugin>(name, order));
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(order, (std::vector<std::string>{"http", "log", "sentry", "deep-link", "opener"}));
}

// The second of three plugins fails: "opener" is never initialized, and the build error puts the
// plugin's name in front of its own message.
TEST(Builder, FailsWithThePluginsErrorAndStopsThere) {
  std::vector<std::string> order;
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("http", order))
      .plugin(std::make_unique<RecordingPlugin>("log", order, true))
      .plugin(std::make_unique<RecordingPlugin>("opener", order));
  auto app = builder.build(test_context());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "plugin `log` failed to initialize: cannot start");
  EXPECT_EQ(order, (std::vector<std::string>{"http", "log"}));
}

struct Counter {
  int value = 0;
};

// Waits 20ms on the coroutine's executor before reading its argument, so it only answers if
// dispatch runs the awaitable to the end; "hi" comes back as "hi!".
boost::asio::awaitable<CommandResult> slow_echo(Invocation invocation) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 20ms);
  co_await timer.async_wait(boost::asio::use_awaitable);
  auto text = invocation.arg<std::string>("text");
  // The invocation's own error is passed on unchanged, which is the shell's "invalid args" text
  // that the async test checks.
  if (!text)
    co_return base::unexpected(text.error());
  co_return Json(*text + "!");
}

// Registers commands but manages no state, so "count" fails until a test calls manage; EXPECT_TRUE
// is used because gtest's ASSERT macros need a function returning void.
App build_dispatch_app() {
  Builder builder;
  builder
      .command("count",
               [](const Invocation& invocation) -> CommandResult {
                 // The result wraps the managed Counter itself, so the pre-increment below changes
                 // the value kept by the app and returns the new value, e.g. 10 becomes 11.
                 auto counter = invocation.state<Counter>();
                 if (!counter)
                   return base::unexpected(counter.error());
                 return Json(++counter->get().value);
               })
      .command("typed",
               [](const Invocation& invocation) -> CommandResult {
                 auto number = invocation.arg<int>("number");
                 if (!number)
                   return base::unexpected(number.error());
                 return Json(*number * 2);
               })
      .command("silent",
               [](const Invocation& invocation) -> CommandResult {
                 // Keeps no reply: the shell answers for it when the invocation is dropped.
                 (void)invocation;
                 return base::unexpected(std::string("unused"));
               })
      .async_command("slow_echo", slow_echo);
  auto app = builder.build(test_context());
  EXPECT_TRUE(app);
  return std::move(*app);
}

// Command names match exactly: a different case or a trailing space misses, and the error repeats
// the name as given, so "typed " yields two spaces before "not found".
TEST(Dispatcher, AnswersWithTheShellsOwnErrors) {
  App app = build_dispatch_app();
  const AppHandle handle = app.handle();
  EXPECT_EQ(call(handle, "nothing").error(), "command nothing not found");
  EXPECT_EQ(call(handle, "Typed", {{"number", 1}}).error(), "command Typed not found");
  EXPECT_EQ(call(handle, "typed ", {{"number", 1}}).error(), "command typed  not found");
  EXPECT_EQ(call(handle, "typed").error(),
            "invalid args `number` for command `typed`: command typed missing required key number");
  // The remainder of a type error comes from the JSON conversion, so only the shell's prefix is
  // checked.
  const std::string wrong = call(handle, "typed", {{"number", "three"}}).error();
  EXPECT_TRUE(wrong.starts_with("invalid args `number` for command `typed`: invalid type: "))
      << wrong;
  EXPECT_EQ(*call(handle, "typed", {{"number", 21}}), Json(42));
  EXPECT_EQ(call(handle, "count").error(),
            "state not managed for field `state` on command `count`. You must call `.manage()` "
            "before using "
            "this command");
}

TEST(Dispatcher, RunsAsyncCommandsOnTheRuntime) {
  App app = build_dispatch_app();
  EXPECT_EQ(*call(app.handle(), "slow_echo", {{"text", "hi"}}), Json("hi!"));
  EXPECT_EQ(
      call(app.handle(), "slow_echo").error(),
      "invalid args `text` for command `slow_echo`: command slow_echo missing required key text");
}

// A remote origin is refused even for a registered command; plugin commands are checked against
// the access table before lookup, so denied ones report the ACL while the granted plugin:log|log
// gets as far as lookup and is not found.
TEST(Dispatcher, AdmitsByOriginAndTheAccessTable) {
  App app = build_dispatch_app();
  const AppHandle handle = app.handle();
  const PageOrigin remote = PageOrigin::remote("https://elsewhere.example/");
  EXPECT_EQ(call(handle, "typed", {{"number", 1}}, remote).error(),
            "Command typed not allowed by ACL");
  EXPECT_EQ(call(handle, "plugin:http|fetch").error(),
            "Command plugin:http|fetch not allowed by ACL");
  EXPECT_EQ(call(handle, "plugin:opener|open_path").error(),
            "Command plugin:opener|open_path not allowed by ACL");
  // Granted, but no plugin registered it here.
  EXPECT_EQ(call(handle, "plugin:log|log").error(), "command plugin:log|log not found");
}

// manage accepts only the first value of a type: Counter{99} is refused, the value stays 10, and
// two calls of count give 11 then 12. A managed shared_ptr is stored as its pointee, so
// state<std::mutex>() returns the same address.
TEST(ManagedState, KeepsTheFirstValueOfAType) {
  App app = build_dispatch_app();
  const AppHandle handle = app.handle();
  EXPECT_EQ(handle.try_state<Counter>(), nullptr);
  EXPECT_TRUE(handle.manage(Counter{10}));
  EXPECT_FALSE(handle.manage(Counter{99}));
  EXPECT_EQ(handle.state<Counter>().value, 10);
  EXPECT_EQ(*call(handle, "count"), Json(11));
  EXPECT_EQ(*call(handle, "count"), Json(12));
  auto shared = std::make_shared<std::mutex>();
  EXPECT_TRUE(handle.manage(shared));
  EXPECT_EQ(&handle.state<std::mutex>(), shared.get());
}

struct NeverManaged {};

// Unlike try_state, state() ends the process for a type never managed; its message names the full
// type, with the parentheses escaped because the death message is a regular expression.
TEST(ManagedStateDeathTest, StateBeforeManageEndsTheProcess) {
  App app = build_dispatch_app();
  const AppHandle handle = app.handle();
  EXPECT_DEATH((void)handle.state<NeverManaged>(),
               "state\\(\\) called before manage\\(\\) for kestrano::shell::\\(anonymous "
               "namespace\\)::NeverManaged");
}

// Listeners of one event run in registration order and those of other events do not run; unlisten
// removes only the given id. The payload reaches listeners as dumped JSON, so ["a"] and 1.
TEST(Events, ListenersRunInOrderUntilRemoved) {
  App app = build_dispatch_app();
  const AppHandle handle = app.handle();
  std::vector<std::string> seen;
  const ListenerId first =
      handle.listen("e", [&](const Event& e) { seen.push_back("1 " + e.payload); });
  handle.listen("e", [&](const Event& e) { seen.push_back("2 " + e.payload); });
  handle.listen("other", [&](const Event&) { seen.push_back("other"); });
  handle.emit("e", Json::array({"a"}));
  handle.unlisten(first);
  handle.emit("e", Json(1));
  EXPECT_EQ(seen, (std::vector<std::string>{"1 [\"a\"]", "2 [\"a\"]", "2 1"}));
}

// The page's emit command refuses the deep-link event name and its listener sees nothing, while
// any other name reaches its listeners, with payload 5 dumped as "5".
TEST(Events, PagesCannotForgeTheDeepLinkEvent) {
  App app = build_dispatch_app();
  const AppHandle handle = app.handle();
  std::vector<std::string> seen;
  handle.listen(std::string(kDeepLinkEvent), [&](const Event& e) { seen.push_back(e.payload); });
  handle.listen("page-event", [&](const Event& e) { seen.push_back("page " + e.payload); });
  const auto forged = call(handle, "plugin:event|emit",
                           {{"event", "deep-link://new-url"}, {"payload", {"zvk-kestrano://x"}}});
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), "event `deep-link://new-url` is emitted by the shell only");
  EXPECT_TRUE(call(handle, "plugin:event|emit", {{"event", "page-event"}, {"payload", 5}}));
  EXPECT_EQ(seen, std::vector<std::string>{"page 5"});
}

}  // namespace
}  // namespace kestrano::shell
