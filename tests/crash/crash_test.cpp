#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#endif

#include "base/log.h"
#include "crash/bridge.h"
#include "crash/client.h"
#include "crash/reporter.h"
#include "crash/scope.h"
#include "crash/tags.h"
#include "net/test_servers.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace kestrano::crash {
namespace {

using net::testing::ConnectProxy;
using net::testing::HttpRequest;
using net::testing::HttpResponse;
using net::testing::HttpsServer;
using nlohmann::json;

// The endpoint of a loopback receiver.
std::string dsn_of(const HttpsServer& server, std::string_view key = "public",
                   std::string_view project = "42") {
  return "https://" + std::string(key) + "@127.0.0.1:" + std::to_string(server.port()) + "/" +
         std::string(project);
}

std::string url_of(const ConnectProxy& proxy) {
  return "http://127.0.0.1:" + std::to_string(proxy.port());
}

// Waits (bounded, generously) until the receiver has `count` requests, and returns them all.
std::vector<HttpRequest> wait_for_requests(const HttpsServer& server, std::size_t count) {
  for (int i = 0; i < 3000 && server.requests().size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return server.requests();
}

EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end())
      return std::nullopt;
    return it->second;
  };
}

// The client trusts the test authority through the ordinary trust-store lookup.
class CrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net::testing::trust_test_authority(); }
};

ClientOptions options_for(const std::string& dsn, std::map<std::string, std::string> env = {}) {
  return make_client_options(dsn, env_of(std::move(env))).value();
}

// The event of the envelope that a request carried.
json event_of(const HttpRequest& request) {
  auto envelope = parse_envelope(request.body());
  EXPECT_TRUE(envelope.has_value());
  if (!envelope)
    return {};
  for (const auto& item : envelope->items)
    if (item.header.value("type", "") == "event")
      return json::parse(item.payload);
  ADD_FAILURE() << "no event item";
  return {};
}

std::vector<std::string> frame_functions(const json& event) {
  std::vector<std::string> names;
  // A report without frames has no stack trace.
  const json& exception = event["exception"]["values"][0];
  for (const auto& frame :
       exception.value("stacktrace", json::object()).value("frames", json::array()))
    names.push_back(frame.value("function", ""));
  return names;
}

// The report names `function` in its stack.
bool stack_names(const json& event, std::string_view function) {
  for (const auto& name : frame_functions(event))
    if (name.find(function) != std::string::npos)
      return true;
  return false;
}

// The loaded image that holds `address`, from the report's list; null when none does.
const json* image_holding(const json& event, std::uint64_t address) {
  for (const auto& image : event["debug_meta"]["images"]) {
    const auto start = std::stoull(image["image_addr"].get<std::string>(), nullptr, 16);
    if (address >= start && address < start + image["image_size"].get<std::uint64_t>())
      return &image;
  }
  return nullptr;
}

// --- settings --------------------------------------------------------------------------------

TEST(CrashDsn, ParsesTheServicesForm) {
  auto dsn = parse_dsn("https://abc123:s3cret@sentry.example.com:8443/prefix/path/42").value();
  EXPECT_EQ(dsn.public_key, "abc123");
  EXPECT_EQ(dsn.secret_key, "s3cret");
  EXPECT_EQ(dsn.host, "sentry.example.com");
  EXPECT_EQ(dsn.port, 8443);
  EXPECT_EQ(dsn.path, "/prefix/path");
  EXPECT_EQ(dsn.project_id, "42");
  EXPECT_EQ(dsn.envelope_url().href(),
            "https://sentry.example.com:8443/prefix/path/api/42/envelope/");
  EXPECT_EQ(dsn.auth_header("c/1"),
            "Sentry sentry_version=7, sentry_key=abc123, sentry_secret=s3cret, sentry_client=c/1");

  auto plain = parse_dsn("https://key@o1.ingest.example.io/7").value();
  EXPECT_EQ(plain.port_or_default(), 443);
  EXPECT_EQ(plain.envelope_url().href(), "https://o1.ingest.example.io/api/7/envelope/");
}

TEST(CrashDsn, RefusesWhatIsNoDsn) {
  for (const char* text :
       {"", "not a dsn", "ftp://key@host/1", "https://host/1", "https://key@/1", "https://key@host",
        "https://key@host/", "https://key@host/1?x=y", "https://key@host//1", "mailto:key@host"}) {
    auto dsn = parse_dsn(text);
    ASSERT_FALSE(dsn.has_value()) << text;
    EXPECT_EQ(dsn.error(), "invalid value for DSN") << text;
  }
}

TEST(CrashDsn, AnInvalidBuildSettingStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(init("https://no-key-here/1", env_of({})), ::testing::ExitedWithCode(101),
              "invalid value for DSN");
}

TEST(CrashOptions, FollowTheEnvironment) {
  const std::string dsn = "https://key@host.example/1";
  auto defaults = options_for(dsn);
  EXPECT_EQ(defaults.release, "kestrano-client@26.1.0");
  EXPECT_EQ(defaults.environment, "production");
  EXPECT_EQ(defaults.sample_rate, 1.0);
  EXPECT_EQ(defaults.traces_sample_rate, 0.2);
  EXPECT_FALSE(defaults.auto_session_tracking);
  EXPECT_EQ(defaults.max_breadcrumbs, 100u);
  EXPECT_EQ(defaults.shutdown_timeout, std::chrono::seconds(2));
  EXPECT_TRUE(defaults.verify_certificates);
  EXPECT_FALSE(defaults.http_proxy);
  EXPECT_FALSE(defaults.https_proxy);

  EXPECT_EQ(options_for(dsn, {{"SENTRY_ENVIRONMENT", "staging"}}).environment, "staging");
  // The build's settings win over the reporter's own variables.
  auto own = options_for(
      dsn, {{"SENTRY_DSN", "https://other@elsewhere/9"}, {"SENTRY_RELEASE", "other@1"}});
  EXPECT_EQ(own.dsn.host, "host.example");
  EXPECT_EQ(own.release, "kestrano-client@26.1.0");
  // Formed once: every use reads the same string.
  EXPECT_EQ(&init_release_name(), &init_release_name());

  struct {
    std::optional<std::string> value;
    bool verify;
  } ssl_cases[] = {{"false", false}, {"False", true}, {"0", true},         {"no", true},
                   {"true", true},   {"", true},      {std::nullopt, true}};
  for (const auto& c : ssl_cases) {
    std::map<std::string, std::string> env;
    if (c.value)
      env["SSL_VERIFY"] = *c.value;
    EXPECT_EQ(options_for(dsn, env).verify_certificates, c.verify) << c.value.value_or("unset");
  }
}

TEST(CrashOptions, ProxyPrecedence) {
  using Env = std::map<std::string, std::string>;
  struct {
    Env env;
    std::optional<std::string> http, https;
  } cases[] = {
      {{{"HTTP_PROXY", "http://a:1"}}, "http://a:1", "http://a:1"},
      {{{"http_proxy", "http://b:1"}}, "http://b:1", "http://b:1"},
      {{{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:1"}}, "http://a:1", "http://a:1"},
      {{{"https_proxy", "http://c:1"}}, std::nullopt, "http://c:1"},
      {{{"HTTPS_PROXY", "http://d:1"}, {"https_proxy", "http://c:1"}}, std::nullopt, "http://d:1"},
      {{{"HTTP_PROXY", "http://a:1"}, {"https_proxy", "http://c:1"}}, "http://a:1", "http://c:1"},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto options = options_for("https://key@host/1", c.env);
    EXPECT_EQ(options.http_proxy, c.http);
    EXPECT_EQ(options.https_proxy, c.https);
    EXPECT_EQ(options.proxy_for_endpoint(), c.https);
  }
}

TEST(CrashEnvelope, ReadsAndWritesTheEnvelopeForm) {
  Envelope envelope;
  envelope.header = {{"event_id", "e1"}};
  envelope.items.push_back({{{"type", "event"}}, "{\"a\":\"line\\nfeed\"}"});
  envelope.items.push_back({{{"type", "attachment"}}, "two\nlines"});
  auto back = parse_envelope(envelope.serialize()).value();
  EXPECT_EQ(back.header["event_id"], "e1");
  ASSERT_EQ(back.items.size(), 2u);
  EXPECT_EQ(back.items[1].payload, "two\nlines");
  EXPECT_EQ(back.items[0].header["type"], "event");

  // Items without a length end at the line feed; the last one may lack it.
  auto loose =
      parse_envelope("{}\n{\"type\":\"event\"}\n{\"x\":1}\n{\"type\":\"session\"}\n{}").value();
  ASSERT_EQ(loose.items.size(), 2u);
  EXPECT_EQ(loose.items[0].payload, "{\"x\":1}");
  EXPECT_EQ(loose.items[1].payload, "{}");

  for (const char* bad :
       {"", "[]\n", "{}\n{\"length\":3}\nabc", "{}\n{\"type\":\"a\",\"length\":99}\nabc",
        "{}\n{\"type\":\"a\",\"length\":-1}\nabc", "{}\nnot json\n"})
    EXPECT_FALSE(parse_envelope(bad).has_value()) << bad;

  // Text that is not UTF-8 does not stop a report.
  FatalError error;
  error.type = "fatal";
  error.value = "bad \xff byte";
  error.mechanism = "fatal";
  Scope scope;
  auto options =
      make_client_options("https://k@h/1", [](const char*) { return std::nullopt; }).value();
  auto text =
      event_envelope(fatal_event(error, scope, options, new_event_id()), options.dsn).serialize();
  EXPECT_NE(text.find("bad \xef\xbf\xbd byte"), std::string::npos);
  EXPECT_EQ(new_event_id().size(), 32u);
  EXPECT_NE(new_event_id(), new_event_id());
}

// --- scopes and tags ---------------------------------------------------------------------------

TEST(CrashScope, CopiesShareTheirPartsUntilOneChanges) {
  Scope scope;
  scope.set_tag("a", "1");
  Scope copy = scope;
  EXPECT_TRUE(copy.shares_tags_with(scope));
  copy.set_tag("b", "2");
  EXPECT_FALSE(copy.shares_tags_with(scope));
  EXPECT_EQ(scope.tags().size(), 1u);
  EXPECT_EQ(copy.tags().size(), 2u);
  // Removing a key that is not there keeps the shared map.
  Scope again = copy;
  again.remove_tag("missing");
  EXPECT_TRUE(again.shares_tags_with(copy));

  for (int i = 0; i < 105; ++i)
    scope.add_breadcrumb({{"message", std::to_string(i)}}, 100);
  ASSERT_EQ(scope.breadcrumbs().size(), 100u);
  EXPECT_EQ(scope.breadcrumbs().front()["message"], "5");
  EXPECT_EQ(scope.breadcrumbs().back()["message"], "104");
}

TEST_F(CrashTest, TagOperationsChangeTheProcessScope) {
  shutdown();
  // Without an active client every operation is skipped.
  auto before = Hub::main().scope();
  tag_session("999999999");
  tag_track_sid(kTagTrackSid, "TR_none");
  EXPECT_FALSE(is_active());
  EXPECT_EQ(Hub::main().scope(), before);

  HttpsServer receiver;
  init(dsn_of(receiver), env_of({}));
  ASSERT_TRUE(is_active());
  tag_room("room-1", "customer-1");
  tag_track_sid(kTagTrackSid, "TR_first");
  auto snapshot = Hub::main().scope();
  tag_track_sid(kTagTrackSid, "TR_second");
  auto tags = Hub::main().scope()->tags();
  EXPECT_EQ(tags.at(kTagTrackSid), "TR_second");
  EXPECT_EQ(tags.at(kTagRoomName), "room-1");
  EXPECT_EQ(tags.at(kTagIdentifier), "customer-1");
  // A snapshot taken before keeps what it had.
  EXPECT_EQ(snapshot->tags().at(kTagTrackSid), "TR_first");

  untag_track_sid();
  untag_track_sid();  // a scope without the tag keeps the others
  tags = Hub::main().scope()->tags();
  EXPECT_EQ(tags.count(kTagTrackSid), 0u);
  EXPECT_EQ(tags.at(kTagRoomName), "room-1");
  EXPECT_EQ(tags.at(kTagIdentifier), "customer-1");
  shutdown();
}

TEST_F(CrashTest, UpdatesFromManyThreadsAreNotLost) {
  HttpsServer receiver;
  init(dsn_of(receiver), env_of({}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        tag_track_sid("tag-" + std::to_string(t) + "-" + std::to_string(i), "x");
    });
  for (auto& thread : threads)
    thread.join();
  const auto& tags = Hub::main().scope()->tags();
  int ours = 0;
  for (const auto& [key, value] : tags)
    ours += key.rfind("tag-", 0) == 0;
  EXPECT_EQ(ours, 400);
  shutdown();
}

// --- reports over HTTPS ------------------------------------------------------------------------

[[gnu::noinline]] void report_from_here() {
  FatalError error;
  error.type = "fatal";
  error.value = "Bug: reported from the test";
  error.mechanism = "fatal";
  error.frames = base::resolve_stack(base::capture_stack());
  report_fatal(error);
}

TEST_F(CrashTest, TheReceiverGetsReleaseEnvironmentTagsAndStack) {
  HttpsServer receiver;
  init(dsn_of(receiver, "k3y", "42"), env_of({{"SENTRY_ENVIRONMENT", "staging"}}));
  tag_build_info("abc1234", "Thu, 01 Jan 2026 12:00:00 +0000");
  // The pair of one update is set from another thread than the report.
  std::thread([] { tag_room("room-7", "customer-1"); }).join();
  report_from_here();

  auto requests = wait_for_requests(receiver, 1);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method(), boost::beast::http::verb::post);
  EXPECT_EQ(request.target(), "/api/42/envelope/");
  EXPECT_EQ(request["Content-Type"], "application/x-sentry-envelope");
  EXPECT_NE(request["X-Sentry-Auth"].find("sentry_key=k3y"), std::string::npos);

  auto envelope = parse_envelope(request.body()).value();
  EXPECT_EQ(envelope.header["dsn"], dsn_of(receiver, "k3y", "42"));
  json event = event_of(request);
  EXPECT_EQ(envelope.header["event_id"], event["event_id"]);
  EXPECT_EQ(event["release"], "kestrano-client@26.1.0");
  EXPECT_EQ(event["environment"], "staging");
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["tags"]["commit"], "abc1234");
  EXPECT_EQ(event["tags"]["built_time_utc"], "Thu, 01 Jan 2026 12:00:00 +0000");
  EXPECT_EQ(event["tags"]["livekit-room-name"], "room-7");
  EXPECT_EQ(event["tags"]["livekit-identifier"], "customer-1");
  const json& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["value"], "Bug: reported from the test");
  EXPECT_EQ(exception["mechanism"]["handled"], false);
  EXPECT_TRUE(stack_names(event, "report_from_here"));
  // Outermost call first: the test function comes before the function it called.
  auto names = frame_functions(event);
  auto at = [&](std::string_view f) {
    return std::find_if(names.begin(), names.end(),
                        [&](const std::string& n) { return n.find(f) != std::string::npos; });
  };
  EXPECT_LT(at("TheReceiverGetsReleaseEnvironmentTagsAndStack"), at("report_from_here"));
  // The innermost frame, the caller of the reporting code, lies in one of the images listed, so
  // that the service can symbolise it again.
  const json& frames = event["exception"]["values"][0]["stacktrace"]["frames"];
  ASSERT_FALSE(frames.empty());
  const json* image = image_holding(
      event, std::stoull(frames.back()["instruction_addr"].get<std::string>(), nullptr, 16));
  ASSERT_NE(image, nullptr) << event["debug_meta"].dump(1);
#ifdef _WIN32
  EXPECT_EQ((*image)["type"], "pe");
  EXPECT_FALSE((*image).value("code_id", "").empty());
#endif
  shutdown();
}

TEST_F(CrashTest, CertificateCheckOffOnlyForFalse) {
  HttpsServer receiver("untrusted");
  const json event = {{"event_id", new_event_id()}, {"message", "x"}};
  {
    base::ScopedLogCapture capture;
    Client client(options_for(dsn_of(receiver), {{"SSL_VERIFY", "false"}}));
    client.capture_event(event);
    EXPECT_TRUE(client.flush(std::chrono::seconds(30)));
    EXPECT_EQ(client.delivered(), 1u);
    EXPECT_TRUE(capture.contains("certificate check of crash reports is off"));
  }
  EXPECT_EQ(receiver.requests().size(), 1u);
  {
    base::ScopedLogCapture capture;
    Client client(options_for(dsn_of(receiver), {{"SSL_VERIFY", "False"}}));
    client.capture_event(event);
    EXPECT_TRUE(client.flush(std::chrono::seconds(30)));
    EXPECT_EQ(client.delivered(), 0u);
    EXPECT_FALSE(capture.contains("certificate check"));
  }
  // The second connection ended in the handshake: no request came through it.
  EXPECT_EQ(receiver.requests().size(), 1u);
  EXPECT_EQ(receiver.connections(), 2);
}

TEST_F(CrashTest, ReportsGoThroughTheProxyTheEnvironmentNames) {
  HttpsServer receiver;
  ConnectProxy first, second;
  using Env = std::map<std::string, std::string>;
  struct {
    Env env;
    int first_connects, second_connects;
  } cases[] = {
      {{{"HTTP_PROXY", url_of(first)}}, 1, 0},
      {{{"https_proxy", url_of(second)}}, 0, 1},
      {{{"HTTPS_PROXY", url_of(first)}, {"https_proxy", url_of(second)}}, 1, 0},
      {{{"HTTP_PROXY", url_of(first)}, {"HTTPS_PROXY", url_of(second)}}, 0, 1},
      {{{"HTTP_PROXY", url_of(second)}, {"http_proxy", url_of(first)}}, 0, 1},
      {{}, 0, 0},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    const auto first_before = first.targets().size(), second_before = second.targets().size();
    Client client(options_for(dsn_of(receiver), c.env));
    client.capture_event({{"event_id", new_event_id()}});
    EXPECT_TRUE(client.flush(std::chrono::seconds(30)));
    EXPECT_EQ(client.delivered(), 1u);
    EXPECT_EQ(first.targets().size() - first_before, static_cast<std::size_t>(c.first_connects));
    EXPECT_EQ(second.targets().size() - second_before, static_cast<std::size_t>(c.second_connects));
    EXPECT_EQ(receiver.requests().size(), ++sent);
  }
  ASSERT_FALSE(first.targets().empty());
  EXPECT_EQ(first.targets()[0], "127.0.0.1:" + std::to_string(receiver.port()));
}

TEST_F(CrashTest, PageCommandsUseTheSameClient) {
  HttpsServer receiver;
  init(dsn_of(receiver), env_of({}));
  tag_session("555000111");

  EXPECT_FALSE(page_envelope(json::object()).has_value());
  EXPECT_FALSE(page_envelope({{"envelope", "not an envelope"}}).has_value());
  EXPECT_FALSE(page_breadcrumb({{"breadcrumb", "text"}}).has_value());

  ASSERT_TRUE(page_breadcrumb({{"breadcrumb", {{"category", "ui.click"}, {"message", "Join"}}}}));
  const std::string page_event =
      R"({"event_id":"0123456789abcdef0123456789abcdef","message":"page error","tags":{"session":"page-own"},"environment":"page"})";
  const std::string envelope = R"({"event_id":"0123456789abcdef0123456789abcdef"})"
                               "\n"
                               R"({"type":"event"})"
                               "\n" +
                               page_event + "\n";
  ASSERT_TRUE(page_envelope({{"envelope", envelope}}));
  auto requests = wait_for_requests(receiver, 1);
  ASSERT_EQ(requests.size(), 1u);
  json event = event_of(requests[0]);
  EXPECT_EQ(event["message"], "page error");
  EXPECT_EQ(event["release"], "kestrano-client@26.1.0");
  EXPECT_EQ(event["environment"], "page");          // its own
  EXPECT_EQ(event["tags"]["session"], "page-own");  // its own tag wins
  EXPECT_EQ(event["breadcrumbs"]["values"][0]["message"], "Join");

  // The breadcrumb also goes with native reports.
  report_from_here();
  requests = wait_for_requests(receiver, 2);
  ASSERT_EQ(requests.size(), 2u);
  event = event_of(requests[1]);
  EXPECT_EQ(event["tags"]["session"], "555000111");
  EXPECT_EQ(event["breadcrumbs"]["values"][0]["category"], "ui.click");
  EXPECT_TRUE(event["breadcrumbs"]["values"][0].contains("timestamp"));
  shutdown();
}

// --- fatal ends of a real process --------------------------------------------------------------

struct ProbeEnd {
  bool exited = false;
  int code = 0;
  int signal = 0;
};

#ifdef _WIN32
ProbeEnd run_probe(const std::string& mode, const std::string& dsn) {
  const std::string program = KESTRANO_CRASH_PROBE;
  const char* argv[] = {program.c_str(), mode.c_str(), dsn.c_str(), nullptr};
  const intptr_t code = _spawnv(_P_WAIT, program.c_str(), argv);
  EXPECT_NE(code, -1) << program;
  return ProbeEnd{code != -1, static_cast<int>(code), 0};
}
#else
// `started`, when given, learns the probe's process id as soon as it runs.
ProbeEnd run_probe(const std::string& mode, const std::string& dsn,
                   const std::function<void(pid_t)>& started = {}) {
  // Under AddressSanitizer the probe's own handlers, not the sanitizer's, take its fatal signals.
  std::vector<std::string> env_text;
  std::string asan = "ASAN_OPTIONS=handle_segv=0:handle_abort=0";
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) == 0)
      asan = std::string(*e) + ":handle_segv=0:handle_abort=0";
    else
      env_text.emplace_back(*e);
  }
  env_text.push_back(asan);
  std::vector<char*> env;
  for (auto& e : env_text)
    env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = KESTRANO_CRASH_PROBE;
  std::vector<char*> argv{program.data(), const_cast<char*>(mode.c_str()),
                          const_cast<char*>(dsn.c_str()), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
  if (started)
    started(pid);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  ProbeEnd end;
  end.exited = WIFEXITED(status);
  end.code = end.exited ? WEXITSTATUS(status) : 0;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return end;
}
#endif

TEST_F(CrashTest, FatalErrorsOfAProcessAreReportedWithTheirStack) {
  struct {
    const char* mode;
    const char* function;
    const char* type;
    const char* mechanism;
    int exit_code;
    int signal;
    // Windows: the fault's own frame, the innermost, is `function`'s unless this says that the
    // fault lies outside every function (a call through a null pointer), with `function` next.
    bool fault_outside = false;
  } cases[] = {
      {"fatal", "probe_fatal", "fatal", "fatal", 101, 0},
      // An uncaught C++ exception is std::terminate's to report (on Windows the exception filter
      // passes such an exception on to the runtime, which continues it to std::terminate).
      {"terminate", "probe_throw", "std::runtime_error", "terminate", 101, 0},
#ifdef _WIN32
      // The process ends with the exception's code once the report is sent.
      {"write-fault", "probe_write_fault", "EXCEPTION_ACCESS_VIOLATION", "UnhandledExceptionFilter",
       static_cast<int>(0xc0000005u), 0},
      // The second thread's crash waits for the first one's report: one report, sent in full.
      {"two-faults", "probe_fault_together", "EXCEPTION_ACCESS_VIOLATION",
       "UnhandledExceptionFilter", static_cast<int>(0xc0000005u), 0},
      {"stack-overflow", "probe_recurse", "EXCEPTION_STACK_OVERFLOW", "UnhandledExceptionFilter",
       static_cast<int>(0xc00000fdu), 0},
      // The walk goes on from the return address on top of the stack.
      {"null-call", "probe_null_call", "EXCEPTION_ACCESS_VIOLATION", "UnhandledExceptionFilter",
       static_cast<int>(0xc0000005u), 0, true},
      // The fault's own address is named as it is: one byte before it is the previous function.
      {"first-instruction", "probe_first_instruction", "EXCEPTION_ACCESS_VIOLATION",
       "UnhandledExceptionFilter", static_cast<int>(0xc0000005u), 0},
      // The filter comes first (from a vectored handler); the walk stops where the frame register
      // points outside the stack, and the report goes out with what lies before.
      {"smashed-frame", "probe_smashed_frame", "EXCEPTION_ACCESS_VIOLATION",
       "UnhandledExceptionFilter", static_cast<int>(0xc0000005u), 0},
#else
      {"write-fault", "probe_write_fault", "SIGSEGV", "signalhandler", 0, SIGSEGV},
      {"two-faults", "probe_fault_together", "SIGSEGV", "signalhandler", 0, SIGSEGV},
#endif
  };
  // Each case on its own: a failed assertion ends its case only.
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(c.mode);
    HttpsServer receiver;
    const ProbeEnd end = run_probe(c.mode, dsn_of(receiver));
    if (c.signal) {
      EXPECT_EQ(end.signal, c.signal) << c.mode;
    } else {
      EXPECT_TRUE(end.exited) << c.mode;
      EXPECT_EQ(end.code, c.exit_code) << c.mode;
    }
    auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u) << c.mode;
    json event = event_of(requests[0]);
    EXPECT_EQ(event["release"], "kestrano-client@26.1.0");
    EXPECT_EQ(event["tags"]["session"], "123456789");
    EXPECT_EQ(event["tags"]["commit"], "abc1234");
    const json& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], c.type) << c.mode;
    EXPECT_EQ(exception["mechanism"]["type"], c.mechanism) << c.mode;
    EXPECT_TRUE(stack_names(event, c.function)) << c.mode << ": " << event["exception"].dump(1);
    if (std::string_view(c.mechanism) == "UnhandledExceptionFilter") {
      // The stack starts where the fault happened, in the probe itself, not in the system's
      // exception dispatch.
      const json frames =
          exception.value("stacktrace", json::object()).value("frames", json::array());
      ASSERT_GE(frames.size(), c.fault_outside ? 2u : 1u) << c.mode << ": " << exception.dump(1);
      const json& named = frames[frames.size() - (c.fault_outside ? 2 : 1)];
      EXPECT_NE(named.value("function", "").find(c.function), std::string::npos) << named;
      const auto fault =
          std::stoull(frames.back()["instruction_addr"].get<std::string>(), nullptr, 16);
      char at[32];
      std::snprintf(at, sizeof at, "at 0x%llx", static_cast<unsigned long long>(fault));
      EXPECT_NE(exception["value"].get<std::string>().find(at), std::string::npos)
          << exception["value"];
      const json* image = image_holding(
          event, std::stoull(named["instruction_addr"].get<std::string>(), nullptr, 16));
      ASSERT_NE(image, nullptr) << event["debug_meta"].dump(1);
      EXPECT_NE((*image).value("code_file", "").find("crash_probe"), std::string::npos);
      if (c.fault_outside) {
        EXPECT_EQ(fault, 0u);
        EXPECT_NE(exception["value"].get<std::string>().find(", executing 0x0"), std::string::npos)
            << exception["value"];
      }
      if (std::string_view(c.mode) == "write-fault") {
        EXPECT_NE(exception["value"].get<std::string>().find(", writing 0x"), std::string::npos)
            << exception["value"];
      }
    }
  }();
}

#ifndef _WIN32
// How many threads of the process wait in poll(): the probe's handlers waiting for their reports.
int threads_in_poll(pid_t pid) {
  int count = 0;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream file(task.path() / "syscall");
    long number = -1;
    if (file >> number && number == SYS_poll)
      ++count;
  }
  return count;
}

// A fatal error that comes while another thread's fault is being reported: each requester waits
// for its own report's answer, and neither ends the process while the other's report is under
// way, so that both reports arrive whole.
TEST_F(CrashTest, AFatalErrorWhileAFaultIsReportedIsReportedToo) {
  HttpsServer receiver;
  std::atomic<pid_t> probe{0};
  std::atomic<int> answered{0};
  // The fault's report is answered once the fatal error's requester waits beside the fault's.
  receiver.set_response([&](const HttpRequest&) {
    if (answered.fetch_add(1) == 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (threads_in_poll(probe.load()) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    HttpResponse response{boost::beast::http::status::ok, 11};
    response.body() = "{}";
    return response;
  });
  const ProbeEnd end =
      run_probe("fatal-during-fault", dsn_of(receiver), [&](pid_t pid) { probe.store(pid); });
  // Whichever requester goes on first ends the process, the fault's with its signal.
  EXPECT_TRUE(end.signal == SIGSEGV || (end.exited && end.code == 101))
      << end.exited << " " << end.code << " " << end.signal;
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  const json fault = event_of(requests[0]);
  EXPECT_EQ(fault["exception"]["values"][0]["type"], "SIGSEGV");
  EXPECT_TRUE(stack_names(fault, "probe_write_fault")) << fault["exception"].dump(1);
  const json fatal = event_of(requests[1]);
  EXPECT_EQ(fatal["exception"]["values"][0]["value"], "Bug: the probe ends on purpose");
  EXPECT_TRUE(stack_names(fatal, "probe_fatal")) << fatal["exception"].dump(1);
}
#endif

TEST_F(CrashTest, TagsSetOnOneThreadReachAReportTakenOnAnother) {
  HttpsServer receiver;
  const ProbeEnd end = run_probe("tags-from-worker", dsn_of(receiver));
  EXPECT_EQ(end.code, 101);
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  json event = event_of(requests[0]);
  EXPECT_EQ(event["tags"]["livekit-room-name"], "room-7");
  EXPECT_EQ(event["tags"]["livekit-identifier"], "customer-1");
  EXPECT_EQ(event["tags"]["session"], "123456789");
}

TEST_F(CrashTest, AReceiverThatNeverAnswersDoesNotHoldTheExit) {
  HttpsServer receiver;
  receiver.set_mode(HttpsServer::Mode::NeverAnswer);
  const ProbeEnd end = run_probe("fatal", dsn_of(receiver));
  // The process ended on its own with the fatal-error code although its report was never
  // answered: the receiver got the request and still holds its side of the connection.
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 101);
  EXPECT_EQ(receiver.requests().size(), 1u);
}

}  // namespace
}  // namespace kestrano::crash
