// The page commands against a built shell: dispatch by exact name, join_session's texts and its
// message on the client channel, get_log_file, get_client_state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "app/client_state.h"
#include "app/commands.h"
#include "app/deep_link.h"
#include "base/log.h"
#include "kestrano_pages.h"
#include "shell/context.h"

namespace kestrano::app {
namespace {

using namespace std::chrono_literals;

// A start link whose host the commands accept and whose OTP lets the tests check masking.
const std::string kValidLink =
    "zvk-kestrano://test-host-placeholder.example/?session=012345678&otp=secret1";

// Invokes a command from the failure page's origin and waits up to ten seconds for the reply,
// turning a timeout into a "no reply" error.
shell::CommandResult call(const shell::AppHandle& app, std::string command,
                          shell::Json args = shell::Json::object()) {
  // Held by a shared pointer so the callback keeps the promise alive even if the reply comes after
  // a timeout has returned.
  auto promise = std::make_shared<std::promise<shell::CommandResult>>();
  auto future = promise->get_future();
  app.invoke({std::move(command), std::move(args), "startup-failed", "startup-failed",
              shell::PageOrigin::own("kestrano://localhost/failure.html")},
             [promise](shell::CommandResult result) { promise->set_value(std::move(result)); });
  if (future.wait_for(10s) != std::future_status::ready)
    return base::unexpected(std::string("no reply"));
  return future.get();
}

struct Commands : ::testing::Test {
  void SetUp() override {
    // Points the data directory at a fixed temporary path, which the log file test expects.
    setenv("XDG_DATA_HOME", "/tmp/kestrano-app-commands-test", 1);
    shell::Builder builder;
    add_page_commands(builder);
    // A failed build stops the test before app is set.
    auto built = builder.build(shell::generated_context(program_pages()));
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
  }
  // Called only by tests that need the state, so the unmanaged case can be seen.
  void manage_state() {
    auto [tx, rx] = async::unbounded_channel<client::ParsedUrl>();
    receiver.emplace(std::move(rx));
    // The sender goes into the state, and the receiver stays with the test to read what
    // join_session sends.
    state = std::make_shared<client::SharedAppState>(
        client::AppState{client::status::NoStartLinkGiven{}, tx});
    app->handle().manage(state);
  }
  std::optional<shell::App> app;
  std::shared_ptr<client::SharedAppState> state;
  std::optional<client::ToClientReceiver> receiver;
};

// Only exact names dispatch: a different case, a trailing space or hyphens all fail.
TEST_F(Commands, NamesAreComparedByteForByte) {
  manage_state();
  for (const char* name : {"Get_client_state", "get_client_state ", "GET_LOG_FILE", "join-session"})
    EXPECT_EQ(call(app->handle(), name).error(), "command " + std::string(name) + " not found");
}

// Without manage_state the shell itself rejects the command, naming the state field.
TEST_F(Commands, StateCommandsWithoutTheManagedStateGetTheShellsError) {
  EXPECT_EQ(call(app->handle(), "get_client_state").error(),
            "state not managed for field `state` on command `get_client_state`. You must call "
            "`.manage()` before "
            "using this command");
}

TEST_F(Commands, GetClientStateAnswersTheMappedStatus) {
  manage_state();
  EXPECT_EQ(*call(app->handle(), "get_client_state"),
            shell::Json::parse(R"({"state":"NoStartLinkGiven"})"));
  // A status changed under the lock shows up in the next answer.
  state->blocking_lock()->status = client::status::ConsultantNotFound{"me"};
  EXPECT_EQ(
      *call(app->handle(), "get_client_state"),
      shell::Json::parse(
          R"({"state":"FailureMediaServerJoin","data":{"message":"Could not find consultant","participant_id":"me"}})"));
  // The page receives the keys in this order: "state" first, the data's fields as listed.
  state->blocking_lock()->status = client::status::ConsultantNotFound{"me"};
  // Comparing the dumped text rather than parsed JSON checks the key order too.
  EXPECT_EQ(
      call(app->handle(), "get_client_state")->dump(),
      R"({"state":"FailureMediaServerJoin","data":{"message":"Could not find consultant","participant_id":"me"}})");
}

TEST_F(Commands, JoinSessionSendsOneMessageAndAnswersItsTextForm) {
  manage_state();
  // Captures log lines while the test runs, to check that the OTP is masked.
  base::ScopedLogCapture capture;
  auto answer = call(app->handle(), "join_session", {{"uri", kValidLink}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string text = answer->get<std::string>();
  // The answer starts with the parsed URL's text form and ends with the app handle's.
  EXPECT_TRUE(text.starts_with("Triggered ParsedUrl(ValidUrl(ApiServerAndOtp {")) << text;
  EXPECT_TRUE(text.ends_with(", {shell::AppHandle})")) << text;
  // The answer's text masks the OTP.
  EXPECT_EQ(text.find("secret1"), std::string::npos) << text;
  auto message = receiver->try_recv();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->link.api_server_and_otp().otp, "secret1");  // the link itself is whole
  // The answer is "Triggered " followed by the message's text form.
  EXPECT_EQ("Triggered " + parsed_url_text(*message), text);
  // Exactly one message is sent.
  EXPECT_FALSE(receiver->try_recv());
  EXPECT_TRUE(
      capture.contains("[kestrano_lib][INFO] Received command join_session('"
                       "zvk-kestrano://test-host-placeholder.example/?session=012345678&otp=***')"))
      << capture.text();
  EXPECT_FALSE(capture.contains("secret1")) << capture.text();
}

TEST_F(Commands, JoinSessionErrors) {
  manage_state();
  struct Case {
    std::string uri;
    std::string error;
  };
  // A URI that cannot be parsed and one whose host is outside the allowed list; each error shows
  // the URI with its OTP masked.
  const Case cases[] = {
      {"not a url?otp=abcdef",
       "Could not parse uri 'not a url?otp=***': Invalid uri not a url?otp=***"},
      {"zvk-kestrano://elsewhere.example/?session=012345678&otp=abcdefg",
       "Could not parse uri 'zvk-kestrano://elsewhere.example/?session=012345678&otp=***': Will "
       "not connect to "
       "URL zvk-kestrano://elsewhere.example/?session=012345678&otp=*** because the domain is not "
       "in the allowed "
       "list"},
  };
  for (const Case& c : cases) {
    base::ScopedLogCapture capture;
    EXPECT_EQ(call(app->handle(), "join_session", {{"uri", c.uri}}).error(), c.error);
    EXPECT_TRUE(capture.contains("[kestrano_lib][ERROR] " + c.error)) << capture.text();
    // Checking for "abcdef" also covers the longer "abcdefg".
    EXPECT_FALSE(capture.contains("abcdef")) << capture.text();
  }
  // Rejected links send nothing to the client.
  EXPECT_FALSE(receiver->try_recv());

  // Without the argument: the shell's error, and the command logs nothing.
  base::ScopedLogCapture capture;
  EXPECT_EQ(call(app->handle(), "join_session").error(),
            "invalid args `uri` for command `join_session`: command join_session missing required "
            "key uri");
  // The shell rejects the call before the command runs, so no received-command line is logged.
  EXPECT_FALSE(capture.contains("join_session(")) << capture.text();

  // After the session client has stopped.
  receiver.reset();
  // Dropping the receiver closes the channel, so the send fails and the command reports it.
  EXPECT_EQ(call(app->handle(), "join_session", {{"uri", kValidLink}}).error(),
            "Could not send cmd to client thread (Channel `to_client` is already closed)");
  EXPECT_TRUE(capture.contains(
      "[kestrano_lib][ERROR] Could not send cmd to client thread (Channel `to_client` is "
      "already closed) ParsedUrl(ValidUrl("))
      << capture.text();
  // The log line ends with the send error's text form after the message.
  EXPECT_TRUE(capture.contains(", {shell::AppHandle}): SendError { .. }")) << capture.text();
}

TEST_F(Commands, GetLogFileIsTheLogDirectoryJoinedWithTheFileName) {
  // Also before any line was written: the file need not exist.
  EXPECT_EQ(*call(app->handle(), "get_log_file"),
            "/tmp/kestrano-app-commands-test/com.zvk-software.kestrano/logs/kestrano-client.log");
}

}  // namespace
}  // namespace kestrano::app
