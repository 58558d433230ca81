// The program's setup step, deep links, failure window and exit, run in-process on a private X
// server (see tests/shell/with-display) with the session client's double.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "app/client_state.h"
#include "app/failure_window.h"
#include "app/run.h"
#include "base/log.h"
#include "client_double.h"
#include "kestrano_pages.h"
#include "page_log_location.h"
#include "shell/assets.h"

namespace kestrano::app {
namespace {

using namespace std::chrono_literals;

// The link the cases treat as valid: the program hands it to the client, and its one-time password
// "secret1" is checked never to show in the log.
const std::string kValidLink =
    "zvk-kestrano://test-host-placeholder.example/?session=012345678&otp=secret1";
// A second valid link with a session and password of its own: given after kValidLink on the
// command line it is ignored, while in an open event it is handed over.
const std::string kSecondLink =
    "zvk-kestrano://test-host-placeholder.example/?session=876543210&otp=secret2";
// The same session as kValidLink on a host the cases expect to be refused as not in the allowed
// list; "secret3" is checked to stay out of the log.
const std::string kForeignLink = "zvk-kestrano://elsewhere.example/?session=012345678&otp=secret3";

// What one run yields: the run events in order as describe() words them, the exit code from
// run_until_exit (-1 until that returns), and every log line captured during the run.
struct Outcome {
  std::vector<std::string> events;
  int code = -1;
  std::string log;
};

// Words a run event as the cases compare it: an ExitRequested with code 0 gives "exit-requested
// 0", one without a code "exit-requested none".
std::string describe(const shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEvent::Kind::Ready:
      return "ready";
    case shell::RunEvent::Kind::WindowDestroyed:
      return "window-destroyed " + event.window_label;
    case shell::RunEvent::Kind::ExitRequested:
      return "exit-requested " + (event.code ? std::to_string(*event.code) : std::string("none"));
    case shell::RunEvent::Kind::Exit:
      return "exit";
  }
  // Reached only for a kind the switch does not name; "?" makes such an event stand out in the
  // compared lists.
  return "?";
}

// Builds the program with the double and these arguments, runs it, and runs `body` on a thread of
// its own once the loop runs; `body` must end the program (close the window or cancel the token).
Outcome run_program(testing::ClientDouble& client, std::vector<std::string> arguments,
                    std::function<void(shell::AppHandle)> body) {
  // Held over the whole run, so the log covers everything from building the program to its exit.
  base::ScopedLogCapture capture;
  Program program = build_program(client.entry(), program_pages(), std::move(arguments));
  Outcome outcome;
  std::thread driver;
  // Each event is recorded before the program's own handler runs, so the recorded order is the
  // order the program saw.
  const shell::RunEventHandler handler = run_event_handler(program);
  outcome.code =
      program.app.run_until_exit([&](const shell::AppHandle& handle, const shell::RunEvent& event) {
        outcome.events.push_back(describe(event));
        handler(handle, event);
        // body starts only once the loop is Ready, on a thread of its own because run_until_exit
        // blocks this one until the program ends.
        if (event.kind == shell::RunEvent::Kind::Ready)
          driver = std::thread([handle, body] { body(handle); });
      });
  // The driver may still be finishing after the loop returns; it must be joined before its
  // captures go out of scope, and a joinable std::thread that is destroyed ends the process.
  if (driver.joinable())
    driver.join();
  outcome.log = capture.text();
  return outcome;
}

// Polls every 25 ms, at most 400 times (about ten seconds): true as soon as the condition holds,
// false if it never did.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition())
      return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// The page's h1 and short texts once the state is shown.
std::string shown_texts(const shell::PageWindow& window) {
  std::string texts;
  // A heading of 'Failed to start' counts as not yet shown, like a failed script, so polling goes
  // on; if nothing else appears within the ten seconds, texts stays empty.
  eventually([&] {
    auto result = window.evaluate_script(
        "const h = document.querySelector('#client-state h1').textContent;"
        "const s = document.querySelector('#client-state .short').textContent;"
        "return h === 'Failed to start' ? '' : h + '|' + s;");
    // The script's result comes back as JSON text, so the string is parsed back to its plain
    // value.
    texts = result ? shell::Json::parse(*result).get<std::string>() : "";
    return !texts.empty();
  });
  return texts;
}

// A command as the failure page invokes it: its result, or its error text.
shell::Json page_command(const shell::AppHandle& app, std::string command) {
  // Shared with the reply callback, which may still run after the wait below has given up; the
  // shared ownership keeps the promise alive until then.
  auto promise = std::make_shared<std::promise<shell::CommandResult>>();
  auto future = promise->get_future();
  // An invocation with no arguments that names the failure window's label "startup-failed" and
  // carries the failure page's own origin, as the page itself would send it.
  app.invoke({std::move(command), shell::Json::object(), "startup-failed", "startup-failed",
              shell::PageOrigin::own("kestrano://localhost/failure.html")},
             [promise](shell::CommandResult result) { promise->set_value(std::move(result)); });
  // A missing reply becomes the text "no reply" after ten seconds, so a comparison fails with that
  // text instead of hanging.
  if (future.wait_for(10s) != std::future_status::ready)
    return "no reply";
  auto result = future.get();
  // The result and the error text are both JSON, so a case compares either the same way.
  return result ? *result : shell::Json(result.error());
}

// The state the page is shown, e.g. {"state":"NoStartLinkGiven"} when no link was given.
shell::Json client_state(const shell::AppHandle& app) {
  return page_command(app, "get_client_state");
}

TEST(Program, WithoutALinkTheFailureWindowOpensOnceAndClosingItEndsWithCodeZero) {
  testing::ClientDouble client;
  std::string texts, styled;
  shell::Json state;
  std::vector<std::string> labels;
  // No arguments at all: the failure window opens, and closing it, as a user would, is what ends
  // this run.
  const Outcome outcome = run_program(client, {}, [&](shell::AppHandle app) {
    ASSERT_TRUE(eventually([&] { return app.get_window(kFailureWindowLabel).has_value(); }));
    texts = shown_texts(*app.get_window(kFailureWindowLabel));
    auto style =
        app.get_window(kFailureWindowLabel)
            ->evaluate_script(
                "return document.styleSheets[0].cssRules.length + ' ' + "
                "parseFloat(getComputedStyle(document.querySelector('h1')).fontSize).toFixed(1)");
    styled = style ? *style : style.error();
    state = client_state(app);
    labels = app.window_labels();
    ASSERT_TRUE(app.get_window(kFailureWindowLabel)->close());  // as the user's close
  });
  EXPECT_EQ(outcome.code, 0);
  // Taken before the close: the failure window is the program's only window.
  EXPECT_EQ(labels, std::vector<std::string>{"startup-failed"});
  EXPECT_EQ(texts,
            "Screen sharing could not start|This application is launched exclusively from the "
            "browser when needed.");
  EXPECT_EQ(state, shell::Json::parse(R"({"state":"NoStartLinkGiven"})"));
  EXPECT_EQ(styled, "\"8 19.2\"");  // the style sheet's eight rules apply: h1 at 1.2rem
  // The client is started even without a link, but receives none.
  EXPECT_TRUE(client.started());
  EXPECT_TRUE(client.links().empty());
  // Closing the window comes first; the exit request that follows carries no code, and the run
  // still ends with 0.
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"ready", "window-destroyed startup-failed",
                                                      "exit-requested none", "exit"}));
  EXPECT_TRUE(outcome.log.find("[kestrano_lib][INFO] Started /") != std::string::npos)
      << outcome.log;
  EXPECT_TRUE(outcome.log.find("[kestrano_lib][INFO] v26.1.0 (commit ") != std::string::npos)
      << outcome.log;
  EXPECT_TRUE(outcome.log.find("[kestrano_lib][ERROR] No initial start link was passed") !=
              std::string::npos);
  EXPECT_TRUE(
      outcome.log.find("[kestrano_lib][DEBUG] Received exit requested event with code None") !=
      std::string::npos);
  EXPECT_TRUE(outcome.log.find("[kestrano_lib][INFO] Exit") != std::string::npos);
}

// The C library's locale named in LC_ALL for the rest of the process's run, as the user's session
// would set it at login; the one before is put back at the end.
class LocaleFromTheEnvironment {
 public:
  // Saves any LC_ALL before replacing it; setlocale with "" then reads the locale from the
  // environment, and a null return means the C library lacks that locale.
  explicit LocaleFromTheEnvironment(const char* name) {
    if (const char* old = std::getenv("LC_ALL"))
      old_ = old;
    ::setenv("LC_ALL", name, 1);
    available_ = std::setlocale(LC_ALL, "") != nullptr;
  }
  // Puts LC_ALL back or removes it, then lets setlocale reread the environment so later cases in
  // the process get the earlier locale.
  ~LocaleFromTheEnvironment() {
    if (old_)
      ::setenv("LC_ALL", old_->c_str(), 1);
    else
      ::unsetenv("LC_ALL");
    std::setlocale(LC_ALL, "");
  }
  bool available() const { return available_; }

 private:
  std::optional<std::string> old_;
  bool available_ = false;
};

// With a German locale the page prefers German (WebKit's web process takes the preferred language
// from its locale), and the window shows the German texts; the heading of the log file's section
// stays English in both languages.
TEST(Program, InAGermanLocaleTheFailureWindowShowsTheGermanTexts) {
  const LocaleFromTheEnvironment german("de_DE.UTF-8");
  ASSERT_TRUE(german.available())
      << "the C library has no locale de_DE.UTF-8 (scripts/bootstrap generates it)";
  testing::ClientDouble client;
  base::ScopedLogCapture log;
  std::string texts, section;
  const Outcome outcome = run_program(client, {}, [&](shell::AppHandle app) {
    ASSERT_TRUE(eventually([&] { return app.get_window(kFailureWindowLabel).has_value(); }));
    const auto window = app.get_window(kFailureWindowLabel);
    texts = shown_texts(*window);
    // The log section's heading and button are polled on their own, since they may appear after
    // the state texts; an empty result means the button is not there yet.
    eventually([&] {
      auto result = window->evaluate_script(
          "const b = document.querySelector('button');"
          "return b ? document.querySelector('h2').textContent + '|' + b.textContent : '';");
      section = result ? shell::Json::parse(*result).get<std::string>() : "";
      return !section.empty();
    });
    ASSERT_TRUE(window->close());
  });
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(texts,
            "Die Bildschirmübertragung konnte nicht starten|Diese Anwendung wird ausschließlich "
            "aus dem Browser gestartet, wenn sie benötigt wird.");
  // The heading stays English while the button's text is German.
  EXPECT_EQ(section, "Log file|Logdatei anzeigen");
  // The languages line the page logs shows the German preference reached it.
  EXPECT_TRUE(log.contains("][INFO] languages: de-DE")) << outcome.log;
}

TEST(Program, ThePagesLogLinesNameTheCallerOfTheirLoggingFunction) {
  testing::ClientDouble client;
  base::ScopedLogCapture log;
  const Outcome outcome = run_program(client, {}, [&](shell::AppHandle app) {
    // The page's log calls are not waited for: the lines are there once the plugin has run them.
    ASSERT_TRUE(eventually([&] {
      return log.contains("][INFO] languages: ") && log.contains("][INFO] DesktopClientState: ");
    }));
    ASSERT_TRUE(app.get_window(kFailureWindowLabel)->close());
  });
  EXPECT_EQ(outcome.code, 0);
  // WebKit's engine writes its stacks one frame a line, as function "@" file position.
  const shell::AssetProvider pages(program_pages());
  // Each of the two lines waited for above is checked for the caller it names.
  testing::expect_caller_location(outcome.log, "languages: ", pages);
  testing::expect_caller_location(outcome.log, "DesktopClientState: ", pages);
}

TEST(Program, ABrokenLinkIsShownWithItsReasonAndNothingIsSent) {
  testing::ClientDouble client;
  std::string texts;
  shell::Json state;
  // A link whose host is refused: the window shows the state and the client gets nothing.
  const Outcome outcome = run_program(client, {kForeignLink}, [&](shell::AppHandle app) {
    ASSERT_TRUE(eventually([&] { return app.get_window(kFailureWindowLabel).has_value(); }));
    texts = shown_texts(*app.get_window(kFailureWindowLabel));
    state = client_state(app);
    (void)app.get_window(kFailureWindowLabel)->close();
  });
  EXPECT_EQ(outcome.code, 0);
  // Wherever the refused link is shown (page state, failure reason, log), its password is replaced
  // by ***, and "secret3" itself never appears in the log.
  const std::string masked = "zvk-kestrano://elsewhere.example/?session=012345678&otp=***";
  const std::string reason =
      "Will not connect to URL " + masked + " because the domain is not in the allowed list";
  EXPECT_EQ(texts,
            "Screen sharing could not start|Please contact your support team and provide them with "
            "the log file.");
  EXPECT_EQ(state, shell::Json({{"state", "InvalidStartLink"},
                                {"data", {{"url", masked}, {"error", reason}}}}));
  EXPECT_TRUE(client.links().empty());
  EXPECT_TRUE(outcome.log.find("[kestrano_lib][INFO] Was started with URI " + masked) !=
              std::string::npos);
  EXPECT_TRUE(outcome.log.find("[kestrano_lib][ERROR] Could not parse " + masked + ": " + reason) !=
              std::string::npos)
      << outcome.log;
  EXPECT_EQ(outcome.log.find("secret3"), std::string::npos);
}

// An argument of the scheme that cannot be parsed as a URL counts as no start link at all:
// NoStartLinkGiven rather than InvalidStartLink, with only the deep-link parse error logged.
TEST(Program, AnArgumentOfTheSchemeThatIsNoUrlIsTheDeepLinkPluginsError) {
  testing::ClientDouble client;
  shell::Json state;
  const Outcome outcome = run_program(client, {"zvk-kestrano://[bad"}, [&](shell::AppHandle app) {
    ASSERT_TRUE(eventually([&] { return app.get_window(kFailureWindowLabel).has_value(); }));
    state = client_state(app);
    (void)app.get_window(kFailureWindowLabel)->close();
  });
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(state, shell::Json::parse(R"({"state":"NoStartLinkGiven"})"));
  EXPECT_TRUE(client.links().empty());
  EXPECT_TRUE(outcome.log.find("[kestrano_lib][ERROR] Could not parse deep link ") !=
              std::string::npos)
      << outcome.log;
}

TEST(Program, AValidFirstLinkIsHandedOverWhateverFollowsIt) {
  testing::ClientDouble client;
  // The client's scripted answer is ConsultantNotFound, after which the case waits for the failure
  // window to close it.
  client.script.push_back([] {
    return testing::ClientDouble::Step{client::status::ConsultantNotFound{"client-7"}, 1, false};
  });
  shell::Json current;
  const Outcome outcome = run_program(
      client, {kValidLink, "zvk-kestrano://[bad", kSecondLink}, [&](shell::AppHandle app) {
        ASSERT_TRUE(eventually([&] { return app.get_window(kFailureWindowLabel).has_value(); }));
        // The pages get the links without their one-time passwords.
        current = page_command(app, "plugin:deep-link|get_current");
        (void)app.get_window(kFailureWindowLabel)->close();
      });
  EXPECT_EQ(outcome.code, 0);
  // Only kValidLink reaches the client although a broken and a second valid link follow it.
  ASSERT_EQ(client.links().size(), 1u);
  EXPECT_NE(client.links()[0].find("session: \"012345678\""), std::string::npos)
      << client.links()[0];
  // The broken second argument is not even reported, while get_current below lists both valid
  // links, masked.
  EXPECT_EQ(outcome.log.find("Could not parse deep link"), std::string::npos) << outcome.log;
  EXPECT_EQ(current,
            shell::Json::array(
                {"zvk-kestrano://test-host-placeholder.example/?session=012345678&otp=***",
                 "zvk-kestrano://test-host-placeholder.example/?session=876543210&otp=***"}));
}

TEST(Program, AValidLinkGoesToTheClientAndItsFailureMessagesShowOneWindow) {
  testing::ClientDouble client;
  client.script.push_back([] {
    return testing::ClientDouble::Step{client::status::ConsultantNotFound{"client-7"}, 2, false};
  });
  std::vector<std::string> labels_before, labels_after;
  std::string texts;
  // Two valid links on the command line; the second must leave no trace at all.
  const Outcome outcome = run_program(client, {kValidLink, kSecondLink}, [&](shell::AppHandle app) {
    ASSERT_TRUE(eventually([&] { return app.get_window(kFailureWindowLabel).has_value(); }));
    texts = shown_texts(*app.get_window(kFailureWindowLabel));
    labels_after = app.window_labels();
    (void)app.get_window(kFailureWindowLabel)->close();
  });
  EXPECT_EQ(outcome.code, 0);
  // Only the first link of the process is read and handed over.
  ASSERT_EQ(client.links().size(), 1u);
  EXPECT_NE(client.links()[0].find("session: \"012345678\""), std::string::npos)
      << client.links()[0];
  // Neither the ignored session's number nor the first link's password appears in the log.
  EXPECT_EQ(outcome.log.find("876543210"), std::string::npos);
  EXPECT_EQ(outcome.log.find("secret1"), std::string::npos);
  // Two messages: one window, created once, focused twice.
  EXPECT_EQ(labels_after, std::vector<std::string>{"startup-failed"});
  EXPECT_EQ(texts,
            "Screen sharing could not start|Please contact your support team and provide them with "
            "the log file.");
  // Repeated failure messages reuse the one window: no error about getting or creating it is
  // logged.
  EXPECT_EQ(outcome.log.find("Could not get or create window"), std::string::npos);
}

TEST(Program, TheClientsCancellationEndsTheProgramWithCodeZero) {
  testing::ClientDouble client;
  client.script.push_back([] {
    return testing::ClientDouble::Step{client::status::Ended{}, 0, true};
  });
  // The client ends the session itself, so body has nothing to do; no window ever opens.
  const Outcome outcome = run_program(client, {kValidLink}, [](shell::AppHandle) {});
  EXPECT_EQ(outcome.code, 0);
  // Straight from ready to an exit request carrying code 0.
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"ready", "exit-requested 0", "exit"}));
  EXPECT_TRUE(
      outcome.log.find("[kestrano_lib][DEBUG] Received exit requested event with code Some(0)") !=
      std::string::npos);
}

TEST(Program, DeepLinkEvents) {
  testing::ClientDouble client;
  // One open event: the payload emitted, the links the client should hold afterwards, whether the
  // failure window should exist, and a line the event's log must contain (empty: no kestrano_lib
  // line at all).
  struct Case {
    shell::Json payload;
    std::size_t links;  // what the client has received after the event (the start link first)
    bool window;
    std::string line;
  };
  // In this order: a window, once open, stays (closing the only window ends the program).
  const std::vector<Case> cases = {
      {shell::Json::parse("\"" + kValidLink + "\""), 1, false, ""},
      {shell::Json::parse("[1]"), 1, false, ""},
      {shell::Json::parse(R"(["not a url"])"), 1, false, ""},
      {shell::Json::array({kSecondLink, kValidLink}), 2, false,
       "[kestrano_lib][INFO] Open from URL "
       "'zvk-kestrano://test-host-placeholder.example/?session=876543210&otp=***', "
       "'zvk-kestrano://test-host-placeholder.example/?session=012345678&otp=***'\n"},
      {shell::Json::array(), 2, true,
       "[kestrano_lib][INFO] Open from URL ''\n[kestrano_lib][ERROR] Open event failed: No URL "
       "given in open event\n"},
      {shell::Json::array({kForeignLink}), 2, true,
       "[kestrano_lib][ERROR] Open event failed: Will not connect to URL "
       "zvk-kestrano://elsewhere.example/?session=012345678&otp=*** because the domain is not in "
       "the allowed list\n"},
  };
  std::vector<std::string> failures;
  const Outcome outcome = run_program(client, {kValidLink}, [&](shell::AppHandle app) {
    // Waits until the start link has been handed over, so every case counts from one.
    ASSERT_TRUE(eventually([&] { return client.links().size() == 1; }));
    for (const Case& c : cases) {
      // A fresh capture per case, so the text holds only the lines its own event caused.
      base::ScopedLogCapture capture;
      // Emitted on the main thread, as the shell delivers it: the window (if any) exists on return.
      (void)app.run_on_main_thread_and_wait([&] { app.emit(shell::kDeepLinkEvent, c.payload); });
      const bool window = app.get_window(kFailureWindowLabel).has_value();
      // The handover may come after the emit returns, so the count is polled; cases expecting no
      // new link return at once.
      eventually([&] { return client.links().size() >= c.links; });
      const std::string text = capture.text();
      // Mismatches are collected and reported after the run ends, so every case is checked even
      // when an earlier one fails.
      if (client.links().size() != c.links || window != c.window ||
          text.find(c.line) == std::string::npos ||
          (c.line.empty() && text.find("[kestrano_lib]") != std::string::npos))
        failures.push_back(c.payload.dump() + " -> links " + std::to_string(client.links().size()) +
                           ", window " + std::to_string(window) + ", log:\n" + text);
    }
    // The window, once open, cannot be closed without ending the program, so the run ends here
    // explicitly.
    app.exit(0);
  });
  for (const std::string& failure : failures)
    ADD_FAILURE() << failure;
  // The second link held is kSecondLink, the first element of the two-link array.
  EXPECT_EQ(client.links().size(), 2u);
  if (client.links().size() == 2) {
    EXPECT_NE(client.links()[1].find("session: \"876543210\""), std::string::npos)
        << client.links()[1];
  }
  EXPECT_EQ(outcome.code, 0);
  // Every link's password contains "secret"; none of them shows anywhere in the whole run's log.
  EXPECT_EQ(outcome.log.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace kestrano::app
