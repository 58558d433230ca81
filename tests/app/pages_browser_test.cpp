// The program's pages in headless Chromium against the real page commands (and the log plugin)
// over the loopback test server: every state in both languages, the language choice, an unknown
// state, a rejected get_client_state, the log-file section, the developer page, and one screenshot
// per language compared with its last accepted picture.
#include <gtest/gtest.h>
#include <png.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/client_state.h"
#include "app/commands.h"
#include "app/page_scripts.h"
#include "base/log.h"
#include "crash/envelope.h"
#include "kestrano_pages.h"
#include "loopback/loopback_server.h"
#include "page_log_location.h"
#include "shell/context.h"
#include "shell/plugins.h"
#include "test_session.h"

namespace kestrano::app {
namespace {

using namespace std::chrono_literals;
namespace s = client::status;

// Root of the data directory; the test points XDG_DATA_HOME here so the log file path that the
// pages show is predictable.
const std::string kDataHome = "/tmp/kestrano-app-pages-test";
// The path the log-file section must show for every state, built from the data root, the
// application's directory and logs.
const std::string kLogFile = kDataHome + "/com.zvk-software.kestrano/logs/kestrano-client.log";
// A link the developer page types in. Its otp must reach join_session whole but never appear in
// the log.
const std::string kDevLink =
    "zvk-kestrano://test-host-placeholder.example/?session=012345678&otp=typed-secret";

// The statuses the test puts into AppState, by the state the page shows for them.
client::SessionStatus status_for(const std::string& name) {
  using client::api::ApiError;
  // One start link shared by the two API failure statuses that carry one.
  const startlink::ApiServerAndOtp link{*url::Url::parse("https://h.example/api/"), "012345678",
                                        "otp-otp"};
  const std::string url = "https://h.example/api/x";
  // Each failure name maps to the status kind the page should render for it. ExpiredStartLink is a
  // room-credentials failure whose API answered with an error body, while FailureHttpSend is the
  // same kind failing to send at all.
  if (name == "ExpiredStartLink") {
    client::api::ApiErrorResponse body;
    body.message = "expired";
    return s::RoomCredentialsFailed{{ApiError::Response{url, body}}, link};
  }
  if (name == "FailureHttpSend")
    return s::RoomCredentialsFailed{{ApiError::FailedSend{url, "refused"}}, link};
  // A response that could not be parsed counts as a session-features failure, not a
  // room-credentials one.
  if (name == "FailureApiCall")
    return s::SessionFeaturesFailed{{ApiError::FailedParseResponse{url, "eof", std::nullopt}},
                                    link};
  if (name == "FailureMediaServerConnect")
    return s::MediaServerConnectFailed{"wss://m.example", media::RoomError::engine("tls")};
  if (name == "FailureMediaServerJoin")
    return s::ConsultantNotFound{"<i>me</i>"};
  if (name == "FatalInternalError")
    return s::OsdEngineFailed{"gone"};
  if (name == "Ended")
    return s::Ended{};
  // Any other name falls back here, JoiningSession and ActiveSession included; test_set_state
  // replaces those two with statuses that carry session data.
  return s::NoStartLinkGiven{};
}

using testing::session_in;

// One program instance, served on its own loopback origin. state and receiver are set only when
// AppState is managed. receiver is the far end of the channel whose sending side sits in AppState,
// so the test can read what join_session sent.
struct Server {
  std::optional<shell::App> app;
  std::shared_ptr<client::SharedAppState> state;
  std::optional<client::ToClientReceiver> receiver;
  std::unique_ptr<shell::testing::LoopbackServer> loopback;
};

struct PagesInChromium : ::testing::Test {
  base::ScopedLogCapture capture;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<shell::Json> revealed;
  std::vector<shell::Json> envelopes;

  // The program's commands and log plugin; `with_state`: AppState managed; `invalid`: the start
  // link that did not parse kept beside it.
  Server start(bool with_state, std::optional<InvalidInitialStartLink> invalid = std::nullopt) {
    Server server;
    shell::Builder builder;
    // The log plugin carries the pages' log lines into the program log, where capture picks them
    // up.
    builder.plugin(std::make_unique<shell::LogPlugin>(shell::LogPluginOptions{}));
    // The crash reporter's page script with a hook that keeps what it sends.
    shell::CrashReportBridgeOptions bridge;
    bridge.page_script = std::string(crash_report_page_script());
    // Keeps each envelope the page's crash reporter sends, so the test can count and parse them
    // later.
    bridge.envelope = [this](const shell::Json& args) -> shell::CommandResult {
      std::lock_guard lock(mutex);
      envelopes.push_back(args);
      base::log(base::Level::Warn, "kestrano_shell", "crash report received");
      return shell::Json();
    };
    builder.plugin(std::make_unique<shell::CrashReportBridgePlugin>(std::move(bridge)));
    // The real page commands under test, among them get_client_state and join_session.
    add_page_commands(builder);
    // Stands in for the opener plugin's command, which would start the desktop's file manager.
    builder.command("plugin:opener|reveal_item_in_dir",
                    [this](const shell::Invocation& invocation) {
                      std::lock_guard lock(mutex);
                      revealed.push_back(invocation.args());
                      base::log(base::Level::Warn, "kestrano_shell", "reveal requested");
                      changed.notify_all();
                      return shell::CommandResult(shell::Json());
                    });
    // Lets the browser script switch the shared status by case name before reading the page. It
    // fails when the case argument is missing or no AppState is managed.
    builder.command("test_set_state",
                    [](const shell::Invocation& invocation) -> shell::CommandResult {
                      auto name = invocation.arg<std::string>("case");
                      if (!name)
                        return base::unexpected(name.error());
                      auto state = invocation.state<client::SharedAppState>();
                      if (!state)
                        return base::unexpected(state.error());
                      client::SessionStatus status = status_for(*name);
                      // The two session states need session data that status_for does not build,
                      // so they are set here. The markup in the first room name checks that the
                      // page shows it as text.
                      if (*name == "JoiningSession")
                        status = s::JoiningSession{session_in("<b>room</b> 1", "client-7")};
                      if (*name == "ActiveSession")
                        status = s::ActiveSession{session_in("room-2", "client-8")};
                      // Replaces the status under the state's lock.
                      state->get().blocking_lock()->status = std::move(status);
                      return shell::Json();
                    });
    // Lets the script wait for a log line. It polls the capture 400 times, 25 ms apart, and
    // answers true as soon as the text shows up, or false after about 10 s.
    builder.command("test_wait_log",
                    [this](const shell::Invocation& invocation) -> shell::CommandResult {
                      const std::string text = invocation.arg<std::string>("text").value_or("?");
                      for (int i = 0; i < 400; ++i) {
                        if (capture.contains(text))
                          return shell::Json(true);
                        std::this_thread::sleep_for(25ms);
                      }
                      return shell::Json(false);
                    });
    auto built = builder.build(shell::generated_context(program_pages()));
    EXPECT_TRUE(built) << built.error();
    server.app.emplace(std::move(*built));
    // Without AppState, get_client_state has nothing to read; the rejected server is started this
    // way.
    if (with_state) {
      // The sender goes into AppState and the receiver stays with the test, which later checks
      // that exactly one link came through join_session.
      auto [tx, rx] = async::unbounded_channel<client::ParsedUrl>();
      server.receiver.emplace(std::move(rx));
      server.state =
          std::make_shared<client::SharedAppState>(client::AppState{s::NoStartLinkGiven{}, tx});
      server.app->handle().manage(server.state);
    }
    // The link that failed to parse is managed as its own state, next to AppState.
    if (invalid)
      server.app->handle().manage(std::move(*invalid));
    // Serves the built app on a loopback origin, which the browser script receives in its
    // configuration.
    server.loopback =
        std::make_unique<shell::testing::LoopbackServer>(server.app->handle(), "startup-failed");
    return server;
  }
};

// The picture as RGBA rows, or nothing when the file is no PNG.
std::optional<std::pair<png_image, std::vector<std::uint8_t>>> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return std::nullopt;
  // Asking for RGBA makes every pixel four bytes, whatever the file stores; the comparison's step
  // of 4 relies on this.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for tightly packed rows, matching the buffer sized by PNG_IMAGE_SIZE.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    return std::nullopt;
  return std::make_pair(image, std::move(pixels));
}

// Texts of both languages, by state: title and the `short` element's text.
struct Shown {
  std::string title, short_text;
};
// Expected title and short text per state. Rejected and Unknown are not in the list of cases the
// script sets, and Ended has no short text.
std::map<std::string, Shown> expected_texts(bool german) {
  const std::string generic =
      german ? "Die Bildschirmübertragung konnte nicht starten" : "Screen sharing could not start";
  const std::string line =
      german ? "Bitte kontaktieren Sie Ihren Support und geben die Logdatei mit."
             : "Please contact your support team and provide them with the log file.";
  const std::string retry = german
                                ? "Bitte versuchen Sie es noch einmal aus der Webanwendung "
                                  "heraus.\nSollte es wiederholt nicht klappen, "
                                  "kontaktieren Sie bitte Ihren Support und geben die Logdatei mit."
                                : "Please try again from the web application.\nIf it still does "
                                  "not work, please contact your support "
                                  "team and provide them with the log file.";
  return {
      {"NoStartLinkGiven",
       {generic, german
                     ? "Diese Anwendung wird ausschließlich aus dem Browser gestartet, wenn sie "
                       "benötigt wird."
                     : "This application is launched exclusively from the browser when needed."}},
      {"InvalidStartLink", {generic, line}},
      {"ExpiredStartLink", {generic, retry}},
      {"FailureHttpSend", {generic, retry}},
      {"FailureApiCall", {generic, line}},
      {"FailureMediaServerConnect", {generic, line}},
      {"FailureMediaServerJoin", {generic, line}},
      {"FatalInternalError", {generic, line}},
      {"JoiningSession",
       {german ? "Verbinde zu Sitzung <b>room</b> 1" : "Joining session <b>room</b> 1",
        german ? "Teilnehmer ID: client-7" : "participant id: client-7"}},
      {"ActiveSession",
       {german ? "Mit Sitzung room-2 verbunden" : "Active session room-2",
        german ? "Teilnehmer ID: client-8" : "participant id: client-8"}},
      {"Ended", {german ? "Die Sitzung wurde beendet." : "Session has ended", ""}},
      {"Rejected", {generic, line}},
      {"Unknown", {generic, line}},
  };
}

TEST_F(PagesInChromium, StatesLanguagesLogSectionAndDeveloperPage) {
  // Set before any server starts, so the log file path resolves under kDataHome and matches
  // kLogFile.
  setenv("XDG_DATA_HOME", kDataHome.c_str(), 1);
  Server main = start(true);
  // The invalid link as the program shows it, with the otp replaced by asterisks.
  const std::string masked = "zvk-kestrano://elsewhere.example/?session=012345678&otp=***";
  Server invalid =
      start(true, InvalidInitialStartLink{masked, "Will not connect to URL " + masked});
  // Started without AppState, so its page gets an error from get_client_state.
  Server rejected = start(false);

  const auto shots = std::filesystem::path(::testing::TempDir()) / "kestrano-page-screenshots";
  std::filesystem::create_directories(shots);
  // The states the script sets through test_set_state; InvalidStartLink, Rejected and Unknown are
  // not set this way.
  const std::vector<std::string> cases = {"NoStartLinkGiven",
                                          "ExpiredStartLink",
                                          "FailureHttpSend",
                                          "FailureApiCall",
                                          "FailureMediaServerConnect",
                                          "FailureMediaServerJoin",
                                          "FatalInternalError",
                                          "JoiningSession",
                                          "ActiveSession",
                                          "Ended"};
  const shell::Json config{
      {"main", main.loopback->origin()},         {"invalid", invalid.loopback->origin()},
      {"rejected", rejected.loopback->origin()}, {"cases", cases},
      {"screenshots", shots.string()},           {"devLink", kDevLink}};
  // The JSON goes to node as one single-quoted shell argument. Each ' inside it becomes '\''
  // (close the quote, an escaped quote, reopen), so it's passes as 'it'\''s'.
  std::string quoted = config.dump();
  std::string escaped;
  for (char c : quoted)
    escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
  const std::string command =
      "cd '" KESTRANO_APP_BROWSER_DIR "' && node pages_test.mjs '" + escaped + "'";
  FILE* node = popen(command.c_str(), "r");
  ASSERT_NE(node, nullptr);
  std::string text;
  char buffer[4096];
  // Reads the script's whole standard output, which must be one JSON object of results.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, node)) > 0;)
    text.append(buffer, n);
  // A nonzero exit status of the script fails the test and shows what the script printed.
  ASSERT_EQ(pclose(node), 0) << text;
  // Parsing without exceptions yields a discarded value on bad input, which the is_object check
  // then rejects.
  const shell::Json out = shell::Json::parse(text, nullptr, false);
  ASSERT_TRUE(out.is_object()) << text;

  // Every state in both languages; markup in the data is text; the log-file section.
  for (const char* language : {"en", "de"}) {
    const bool german = std::string(language) == "de";
    for (const auto& [state, shown] : expected_texts(german)) {
      SCOPED_TRACE(std::string(language) + " " + state);
      // Results are keyed by language and state, as the script reports them.
      const shell::Json& page = out["states"][language][state];
      EXPECT_EQ(page["title"], shown.title);
      EXPECT_EQ(page["short"], shown.short_text);
      EXPECT_EQ(page["elementsInState"], 0);
      EXPECT_EQ(page["lang"], "en");
      EXPECT_EQ(page["log"],
                shell::Json({{"heading", "Log file"},
                             {"path", kLogFile},
                             {"button", german ? "Logdatei anzeigen" : "Reveal log file"},
                             {"autofocus", true}}));
    }
  }
  // Any preferred language that begins with "de" selects German; the test is case-sensitive.
  EXPECT_EQ(out["languages"]["enThenDe"]["title"],
            "Die Bildschirmübertragung konnte nicht starten");
  EXPECT_EQ(out["languages"]["upperDE"]["title"], "Screen sharing could not start");

  // The page's log lines reach the log through the log plugin, with their location.
  const std::string log = capture.text();
  // The page logs the browser's preferred languages when it starts.
  EXPECT_NE(log.find("[INFO] languages: en-US, de-DE"), std::string::npos) << log;
  // The state's keys as the native side gives them: "state" first, the data's in field order.
  EXPECT_NE(log.find("[INFO] DesktopClientState: "
                     "{\"state\":\"JoiningSession\","
                     "\"data\":{\"session\":\"<b>room</b> 1\",\"participant_id\":\"client-7\"}}"),
            std::string::npos)
      << log;
  // Comes from the rejected server's page, whose get_client_state fails without AppState.
  EXPECT_NE(log.find("][ERROR] Command `get_client_state` returned an error"), std::string::npos);
  // An unknown state name is logged as an error with its whole payload.
  EXPECT_NE(log.find("][ERROR] Received an unexpected shape of `DesktopClientState`: "
                     "{\"state\":\"Bogus\",\"data\":{\"x\":1}}"),
            std::string::npos);
  // V8 writes its stacks in the form that begins "Error": the location is the caller's.
  const shell::AssetProvider pages(program_pages());
  // Each location must point at the page's own logging call in the served script, not inside the
  // logging function.
  testing::expect_caller_location(log, "languages: ", pages);
  testing::expect_caller_location(log, "DesktopClientState: ", pages);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(revealed.size(), 2u);
    EXPECT_EQ(revealed[0], shell::Json({{"paths", {kLogFile}}}));
  }

  // The developer page: its parts in order, a blank submit does nothing, the typed link is logged
  // masked and reaches join_session whole, the button reads the state again.
  EXPECT_EQ(out["dev"]["order"], shell::Json({"main", "div", "form"}));
  EXPECT_EQ(out["dev"]["placeholder"], "Enter a `zvk-kestrano://` session uri");
  EXPECT_EQ(out["dev"]["logged"], true);
  EXPECT_EQ(out["dev"]["title"], "Session has ended");
  EXPECT_EQ(out["dev"]["crashReport"], true);
  EXPECT_NE(
      log.find("[INFO] Trigger join_session({uri: \"zvk-kestrano://test-host-placeholder.example/"
               "?session=012345678&otp=***\"}) from dev page"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("[INFO] Got join_session result: \"Triggered ParsedUrl(ValidUrl("),
            std::string::npos);
  EXPECT_EQ(log.find("typed-secret"), std::string::npos);
  auto message = main.receiver->try_recv();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->link.api_server_and_otp().otp, "typed-secret");
  EXPECT_FALSE(main.receiver->try_recv());  // the blank submit sent nothing
  EXPECT_EQ(log.find("Trigger join_session({uri: \"\"}"), std::string::npos);

  // An uncaught error of a page becomes one error event, sent through the crash-report bridge.
  {
    std::lock_guard lock(mutex);
    // The page's uncaught error produced exactly one report.
    ASSERT_EQ(envelopes.size(), 1u);
    auto envelope = crash::parse_envelope(envelopes[0].value("envelope", ""));
    ASSERT_TRUE(envelope) << envelope.error();
    ASSERT_EQ(envelope->items.size(), 1u);
    EXPECT_EQ(envelope->items[0].header["type"], "event");
    const shell::Json event = shell::Json::parse(envelope->items[0].payload);
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "thrown on purpose");
    EXPECT_EQ(event["event_id"], envelope->header["event_id"]);
  }

  // One screenshot per language against its last accepted picture (tests/fixtures/app), with a
  // tolerance for font rendering. KESTRANO_ACCEPT_SCREENSHOTS=1 accepts the new pictures.
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    // The script wrote one failure-page screenshot per language into the screenshot directory.
    const std::string shot = (shots / ("failure-" + std::string(language) + ".png")).string();
    const std::string accepted = KESTRANO_APP_FIXTURES "/failure-" + std::string(language) + ".png";
    // With the variable set, the new picture overwrites the accepted one before the comparison, so
    // the comparison then passes.
    if (std::getenv("KESTRANO_ACCEPT_SCREENSHOTS"))
      std::filesystem::copy_file(shot, accepted, std::filesystem::copy_options::overwrite_existing);
    auto now = read_png(shot);
    auto then = read_png(accepted);
    ASSERT_TRUE(now && then);
    ASSERT_EQ(now->first.width, then->first.width);
    ASSERT_EQ(now->first.height, then->first.height);
    std::size_t differing = 0;
    double total = 0;
    // Walks the RGBA pixels four bytes at a time and compares only the colour channels; alpha is
    // ignored.
    for (std::size_t i = 0; i < now->second.size(); i += 4) {
      int most = 0;
      for (int c = 0; c < 3; ++c) {
        // Each channel difference adds to the total, and the largest difference of a pixel decides
        // whether that pixel differs clearly (over 64).
        const int d = std::abs(int(now->second[i + c]) - int(then->second[i + c]));
        most = std::max(most, d);
        total += d;
      }
      differing += most > 64;
    }
    const std::size_t pixels = now->second.size() / 4;
    // The mean difference per colour channel must stay under 3 out of 255. By the next check, a
    // 1000 × 800 picture (800 000 pixels) may have at most 15 999 pixels that differ clearly.
    EXPECT_LT(total / (pixels * 3.0), 3.0) << shot;
    EXPECT_LT(differing, pixels / 50) << shot;  // under 2 % of the pixels differ clearly
  }
}

}  // namespace
}  // namespace kestrano::app
