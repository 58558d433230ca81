// The real kestrano-client (program_session.h) against peers that try to make it hold memory: the
// consultant sends streams the client never reads (one deflated to a few hundred kilobytes that
// inflates to 280 MB, one that never ends), has the screen shared and unshared again and again,
// and floods the client with valid but large requests while the media server answers publishes
// late; and it and another participant flood the client with small requests. After each act the
// program still answers (every request of the consultant, once), still publishes frames, holds
// memory within a bound, keeps its log escaped and free of secrets, and ends with code 0.
//
// What the program holds is what its live allocations take, as the program's allocator counts them
// (the heap probe of program_session.h), not its resident size: glibc keeps freed memory in its
// arenas, up to eight per core, and the resident size of the same session grew by 78 MB for 40
// publishes here (49 arenas, 121 MB free in them) while the allocations shrank by 6 MB. Under
// AddressSanitizer the count leaves out its quarantine of freed memory (the program runs with a
// quarantine of 16 MB, which keeps its resident size, told for the record, near that without it).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program_session.h"
#include "base/debug_text.h"
#include "client/dispatch.h"
#include "legacy/legacy_server.h"
#include "protocol/session_message.h"

namespace kestrano::testing {
namespace {

using namespace std::chrono_literals;
namespace rq = requests;
using Json = nlohmann::json;

constexpr long kMiB = 1024;  // in the kB of /proc/PID/status

// A valid request of about `size` bytes: the share-list wish (which the client serves silently)
// followed by an unknown field that the reader keeps.
std::vector<std::uint8_t> padded_request(std::size_t size) {
  protocol::FromDesktopClientMsg message = rq::share_info_wanted(true);
  message.Id = "room_consultant_flood";
  std::vector<std::uint8_t> bytes = protocol::encode_session_message(message).value();
  // Field 1000, wire type 2 (length-delimited): the tag and the length as varints.
  const auto varint = [&](std::uint64_t value) {
    for (; value >= 0x80; value >>= 7)
      bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
    bytes.push_back(static_cast<std::uint8_t>(value));
  };
  varint((1000u << 3) | 2u);
  varint(size);
  bytes.insert(bytes.end(), size, 0x5a);
  return bytes;
}

// The acts run on the fixture media server (tests/fixtures/media-server), which plays what LiveKit's
// server and clients do not: streams written as a hostile peer writes them (deflated at any ratio,
// never ended), publishes answered late, and a publish answered at once and unpublished before
// any frame is encoded, so that what is measured is what the client itself makes per publish (once
// frames of a publication are encoded, on either server, the SDK keeps that publication's encoding
// until the room is left: see HostilePeersOnLiveKit below).
class HostilePeers : public ProgramSessionTest {
 protected:
  TestMediaServer::Options::Kind media_server() const override {
    return TestMediaServer::Options::Kind::Fixture;
  }

  void SetUp() override {
    ProgramSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    consultant_.emplace(*room_);
    script_rest();
    watch_frames();
    // The program's environment is taken from the test's when it starts.
    const char* asan = std::getenv("ASAN_OPTIONS");
    saved_asan_ = asan ? std::optional<std::string>(asan) : std::nullopt;
    const std::string options = (asan && *asan ? std::string(asan) + ":" : std::string()) +
                                "quarantine_size_mb=16";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    heap_probe_ = true;
    start_program(current_link());
    if (saved_asan_)
      ::setenv("ASAN_OPTIONS", saved_asan_->c_str(), 1);
    else
      ::unsetenv("ASAN_OPTIONS");

    screen_id_ = approve_and_take_the_first_screen();
  }

  // What the program holds now, in kB: its live allocations. Told for the record with its
  // resident size and what its allocator keeps.
  long held() {
    const auto memory = held_memory();
    if (!memory)
      return -1;
    std::cerr << "[ MEMORY   ] allocated " << memory->allocated / 1024 << " kB ("
              << memory->allocator << "), VmRSS " << memory->rss_kb << " kB ("
              << memory->trimmed_rss_kb << " kB once trimmed), glibc arenas " << memory->arenas
              << " of " << memory->arena_bytes / 1024 << " kB with "
              << memory->free_in_arenas / 1024 << " kB free\n";
    return static_cast<long>(memory->allocated / 1024);
  }

  // The growth of an act, in kB, told for the record and checked against the bound.
  void expect_growth_below(long before, long after, long bound, const std::string& act) {
    std::cerr << "[ MEMORY   ] " << act << ": held " << before << " kB -> " << after << " kB (+"
              << after - before << " kB, bound " << bound << " kB)\n";
    EXPECT_GE(before, 0);
    EXPECT_GE(after, 0);
    EXPECT_LT(after - before, bound) << act;
  }

  // The program still answers a request and publishes frames of the screen.
  void still_serves() {
    expect_ok_after_others(consultant_->send(rq::share_screen(screen_id_)));
    const std::uint64_t before = frames_seen_;
    const Json track = server_->command({{"cmd", "wait_video"},
                                         {"name", kTrack},
                                         {"frames", before + 5},
                                         {"width", screen_.width},
                                         {"height", screen_.height},
                                         {"timeout_ms", 60000}},
                                        70s);
    frames_seen_ = track.at("track").at("frames").get<std::uint64_t>();
  }

  // The session ends: the consultant leaves, the program ends with code 0; its log holds no
  // secret and no line that a peer's text began.
  void ends_cleanly() {
    room_->leave(consultant_->identity());
    ASSERT_TRUE(wait_for_log("The consultant has left the session, will quit now."));
    EXPECT_EQ(wait_exit(), 0);
    expect_no_secrets();
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);)
      EXPECT_FALSE(line.starts_with("FORGED")) << line.substr(0, 200);
  }

  // The OkMsg for `id`, passing over the answers to earlier requests (among them those to what
  // the room dropped of a flood) and the answers to other participants.
  void expect_ok_after_others(const std::string& id) {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
      auto stream = room_->next_stream(30s);
      if (!stream)
        break;
      auto answer = decoded_answer(*stream);
      if (answer && answer->answered_id == id &&
          stream->destinations == std::vector<std::string>{consultant_->identity()}) {
        EXPECT_EQ(answer->kind, Answer::Kind::Ok) << id << ": " << answer->text.value_or("");
        return;
      }
    }
    ADD_FAILURE() << "no answer to " << id;
  }

  // An OkMsg or ErrorMsg in the stream, decoded; nothing for other streams (share lists).
  static std::optional<Answer> decoded_answer(const ClientStream& stream) {
    auto message = protocol::parse_session_message(stream.data);
    EXPECT_TRUE(message);
    if (!message)
      return std::nullopt;
    const auto* c = std::get_if<protocol::FromDesktopClientMsg::CommunicationMsg>(&message->msg);
    if (!c)
      return std::nullopt;
    Answer answer;
    if (const auto* ok = std::get_if<protocol::CommunicationMsg::OkMsg>(&c->value.msg)) {
      answer.kind = Answer::Kind::Ok;
      answer.answered_id = ok->value.Id;
    } else if (const auto* error =
                   std::get_if<protocol::CommunicationMsg::ErrorMsg>(&c->value.msg)) {
      answer.kind = Answer::Kind::Error;
      answer.answered_id = error->value.Id;
      answer.text = error->value.Text;
    } else {
      return std::nullopt;
    }
    return answer;
  }

  Json send_stream(Json command) {
    command["cmd"] = "send_stream";
    command["from"] = consultant_->identity();
    command["to"] = kProgramIdentity;
    return server_->command(command, 300s);
  }

  std::optional<std::string> saved_asan_;
  std::int64_t screen_id_ = 0;
  std::uint64_t frames_seen_ = 0;
};


// Streams the client does not read are released as they open: neither the stream that inflates
// to 280 MB nor the one that never ends stays in memory. (Before, the first alone kept about 290
// MB, resident until the process ended.)
TEST_F(HostilePeers, StreamsThatTheClientDoesNotReadHoldNoMemory) {
  still_serves();
  const long before = held();
  const Json inflating = send_stream(
      {{"topic", "desktop-client\nFORGED line"}, {"size", 280 << 20}, {"compress", true}});
  EXPECT_LT(inflating.at("bytes").get<int>(), 1 << 20);
  send_stream(
      {{"topic", "desktop-client"}, {"kind", "text"}, {"size", 8 << 20}, {"trailer", false}});
  send_stream({{"topic", "desktop-client"}, {"size", 8 << 20}});
  still_serves();
  expect_growth_below(before, held(), 64 * kMiB, "streams of 280 MB (inflated) and 2 x 8 MB");
  EXPECT_TRUE(log_shows("Ignored a byte stream on the topic `desktop-client\\nFORGED line` from "
                        "`consultant`: this client reads no streams",
                        1s));
  ends_cleanly();
}

// Every publish of the session uses its one video source: sharing the screen and then nothing,
// again and again, costs no memory per publish. (Before, each publish made a video source of the
// SDK that was never freed, about 3 MB each under the sanitizers.)
TEST_F(HostilePeers, PublishingAgainAndAgainHoldsNoMoreMemory) {
  const auto cycle = [&] {
    consultant_->expect_ok(consultant_->send(rq::share_screen(screen_id_)));
    consultant_->expect_ok(consultant_->send(rq::share_nothing()));
  };
  for (int i = 0; i < 5; ++i)
    cycle();
  const long before = held();
  constexpr int kCycles = 40;
  for (int i = 0; i < kCycles; ++i)
    cycle();
  expect_growth_below(before, held(), kCycles * kMiB, std::to_string(kCycles) + " publishes");
  still_serves();
  ends_cleanly();
}

// While the media server answers publishes late (the SDK gives up on each after 10 s), the
// consultant floods the client with valid requests of 200 kB, a share request among every ten so
// that the client's loop is kept waiting: what waits for the loop stays within its bound, the
// rest is dropped with one line (and answered as dropped), and the session goes on once the
// server answers again. (Before, everything that arrived waited, 120 MB here.)
TEST_F(HostilePeers, AFloodOfLargeRequestsWhilePublishesAreSlowIsBounded) {
  still_serves();
  consultant_->expect_ok(consultant_->send(rq::share_nothing()));
  const long before = held();
  server_->command({{"cmd", "delay_publish"}, {"ms", 60000}});
  const std::string padded = base64_encode(padded_request(200'000));
  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    consultant_->send(rq::share_screen(screen_id_));
    server_->command({{"cmd", "send_data"},
                      {"from", consultant_->identity()},
                      {"to", kProgramIdentity},
                      {"topic", "desktop-client"},
                      {"payload", padded},
                      {"count", 10}},
                     120s);
  }
  expect_growth_below(before, held(), 40 * kMiB,
                      "a flood of " + std::to_string(kRounds * 2) + " MB of requests");
  server_->command({{"cmd", "delay_publish"}, {"ms", 0}});
  still_serves();
  const std::string log = log_text();
  std::size_t dropped_lines = 0;
  for (auto at = log.find("Dropped a data packet of 200"); at != std::string::npos;
       at = log.find("Dropped a data packet of 200", at + 1))
    ++dropped_lines;
  EXPECT_GE(dropped_lines, 1u);
  EXPECT_LE(dropped_lines, 3u) << "drops are logged once per burst";
  ends_cleanly();
}

// While the client waits on a slow publish, a participant that is not the consultant floods it
// with small requests, more than the room queues of one sender: the consultant's request that
// follows is queued all the same and answered once the publish is done, and the visitor's are
// answered "Not allowed" (or not at all, those dropped). (Before, the visitor's flood took the
// room's whole queue and the consultant's request was dropped, never answered.)
TEST_F(HostilePeers, AVisitorsFloodWhilePublishesAreSlowTakesNothingOfTheConsultantsRoom) {
  consultant_->add_participant("visitor", {{"kind", "viewer"}});
  server_->command({{"cmd", "delay_publish"}, {"ms", 60000}});
  const std::string share = consultant_->send(rq::share_screen(screen_id_));
  // The client's loop waits on the publish from now on.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (server_->command({{"cmd", "delay_publish"}, {"ms", 60000}}).value("held", 0) == 0 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  protocol::FromDesktopClientMsg marker = rq::draw_start_marker();
  marker.Id = "visitor-flood";
  server_->command({{"cmd", "send_data"},
                    {"from", "visitor"},
                    {"to", kProgramIdentity},
                    {"topic", "desktop-client"},
                    {"payload", base64_encode(protocol::encode_session_message(marker).value())},
                    {"count", 400}},
                   120s);
  const std::string stop = consultant_->send(rq::draw_stop());
  server_->command({{"cmd", "delay_publish"}, {"ms", 0}});
  std::size_t refused = 0;
  bool share_answered = false;
  // The share lists keep coming meanwhile: the answer must come within the time.
  const auto answered_by = std::chrono::steady_clock::now() + 90s;
  for (;;) {
    auto stream = room_->next_stream(30s);
    ASSERT_TRUE(stream && std::chrono::steady_clock::now() < answered_by)
        << "no answer to the consultant's " << stop << " after the visitor's " << refused
        << " answers";
    auto answer = decoded_answer(*stream);
    if (!answer)
      continue;
    if (stream->destinations == std::vector<std::string>{"visitor"}) {
      EXPECT_EQ(answer->answered_id, "visitor-flood");
      EXPECT_EQ(answer->text, "Not allowed");
      ++refused;
      continue;
    }
    ASSERT_EQ(stream->destinations, std::vector<std::string>{consultant_->identity()});
    EXPECT_EQ(answer->kind, Answer::Kind::Ok) << answer->answered_id;
    if (answer->answered_id == share) {
      share_answered = true;
      continue;
    }
    EXPECT_EQ(answer->answered_id, stop);
    break;
  }
  EXPECT_TRUE(share_answered);
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, 400u) << "the visitor's flood was not bounded";
  EXPECT_TRUE(log_shows("Dropped a data packet of ", 1s));
  ends_cleanly();
}

// The consultant on LiveKit's own server, where it decodes frames of each publication before it
// has the screen unshared again.
class HostilePeersOnLiveKit : public HostilePeers {
 protected:
  TestMediaServer::Options::Kind media_server() const override {
    return TestMediaServer::Options::Kind::LiveKit;
  }

  // The sid of the `count`-th successful publish of the session, from the program's log.
  std::string published_sid(std::size_t count) {
    constexpr std::string_view kPublished = "Publish track successful ";
    std::string sid;
    EXPECT_TRUE(wait_until([&] {
      const std::string log = log_text();
      std::size_t seen = 0;
      for (auto at = log.find(kPublished); at != std::string::npos;
           at = log.find(kPublished, at + 1)) {
        if (++seen == count) {
          const auto start = at + kPublished.size();
          sid = log.substr(start, log.find_first_of("\r\n", start) - start);
          return true;
        }
      }
      return false;
    })) << "no publish number " << count;
    return sid;
  }

  // The consultant has decoded `frames` frames of the publication.
  void wait_for_frames_of(const std::string& sid, std::uint64_t frames) {
    EXPECT_TRUE(wait_until([&] {
      const Json state = server_->command({{"cmd", "state"}}, 30s);
      for (const auto& track : state.at("tracks"))
        if (track.value("sid", "") == sid && track.value("frames", 0ull) >= frames)
          return true;
      return false;
    })) << "the consultant decoded fewer than " << frames << " frames of " << sid;
  }

  template <class Condition>
  static bool wait_until(Condition done, std::chrono::seconds limit = 90s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }
};

// The consultant sends 3,000 requests at once, far more than the room queues of one sender: each
// is answered exactly once, those that the room dropped with an ErrorMsg that says the client is
// busy, and what the flood leaves waiting stays within the bound. (Before, 747 to 1,134 of them
// were answered and the rest dropped with one warning.)
TEST_F(HostilePeersOnLiveKit, EveryRequestOfAFloodOfTheConsultantIsAnsweredOnce) {
  still_serves();
  const long before = held();
  constexpr std::size_t kRequests = 3000;
  Json payloads = Json::array();
  for (std::size_t i = 0; i < kRequests; ++i) {
    protocol::FromDesktopClientMsg freeze = rq::share_last_frame();
    freeze.Id = "flood-" + std::to_string(i);
    payloads.push_back(base64_encode(protocol::encode_session_message(freeze).value()));
  }
  server_->command({{"cmd", "send_data"},
                    {"from", consultant_->identity()},
                    {"to", kProgramIdentity},
                    {"topic", "desktop-client"},
                    {"payloads", payloads}},
                   300s);
  // A request after the flood: its answer comes after every answer of the flood, so that one
  // answered twice would show before it.
  const std::string probe = consultant_->send(rq::share_last_frame());
  std::vector<int> answers(kRequests, 0);
  std::size_t answered = 0, busy = 0;
  bool probed = false;
  while (!probed) {
    // The answers come in batches; share lists among them only fill a batch sooner.
    Json batch;
    try {
      batch = server_->command({{"cmd", "wait_streams"},
                                {"topic", "desktop-client"},
                                {"count", std::min<std::size_t>(100, kRequests + 1 - answered)},
                                {"timeout_ms", 60000}},
                               70s);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the answers stopped coming: " << e.what();
      break;
    }
    for (const auto& entry : batch.at("streams")) {
      ClientStream stream;
      stream.data = base64_decode(entry.at("data").get<std::string>());
      auto answer = decoded_answer(stream);
      if (!answer)
        continue;
      ++answered;
      if (answer->answered_id == probe) {
        probed = true;  // served or, behind the flood, dropped too
        break;
      }
      ASSERT_TRUE(answer->answered_id.starts_with("flood-")) << answer->answered_id;
      const std::size_t index = std::stoul(answer->answered_id.substr(6));
      ASSERT_LT(index, kRequests);
      ++answers[index];
      if (answer->kind == Answer::Kind::Error) {
        EXPECT_EQ(answer->text, std::string(client::kDroppedRequestAnswer));
        ++busy;
      }
    }
  }
  const auto count_of = [&](auto condition) {
    return std::count_if(answers.begin(), answers.end(), condition);
  };
  const auto unanswered = count_of([](int n) { return n == 0; });
  std::cerr << "[ ANSWERS  ] " << kRequests - unanswered << " of " << kRequests << " answered, "
            << busy << " of them as dropped\n";
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(count_of([](int n) { return n > 1; }), 0) << "answered more than once";
  EXPECT_GT(busy, 0u) << "the flood never passed the bound";
  expect_growth_below(before, held(), 40 * kMiB,
                      "a flood of " + std::to_string(kRequests) + " requests");
  still_serves();
  ends_cleanly();
}

// Sharing the screen and then nothing, again and again, with frames encoded in each publication,
// costs no memory per publication. Disabled while the SDK keeps what each publication's encoding
// allocated until the room is left (media/room_sdk_test.cpp shows it freed then): 40 publications
// took the program from 786 MB to 2018 MB under the sanitizers (about 26 MB each without them, of
// 960 x 540 frames), and nothing that the SDK's requests offer frees it sooner (one track
// republished, the track muted before its unpublishing, no simulcast, an SDK video source per
// publication released after it: each as much). Run with --gtest_also_run_disabled_tests.
TEST_F(HostilePeersOnLiveKit, DISABLED_PublicationsWhoseFramesWereEncodedHoldNoMoreMemory) {
  std::size_t publishes = 0;
  const auto cycle = [&] {
    consultant_->expect_ok(consultant_->send(rq::share_screen(screen_id_)));
    wait_for_frames_of(published_sid(++publishes), 3);
    consultant_->expect_ok(consultant_->send(rq::share_nothing()));
  };
  for (int i = 0; i < 5; ++i)
    cycle();
  const long before = held();
  constexpr int kCycles = 40;
  for (int i = 0; i < kCycles && !HasFailure(); ++i)
    cycle();
  expect_growth_below(before, held(), kCycles * kMiB,
                      std::to_string(kCycles) + " publications with frames encoded");
  ends_cleanly();
}

// A hostile legacy session server: a command of 7 MB reaches the log cut, and a media server URL
// that is not encrypted, with the access token and a forged log line in it, is refused with a line
// that shows neither. The program then ends with code 0 as the media-room client's failure ends
// the session. (Before, the URL went to the log raw, token and line feed included.)
class HostileLegacyServer : public ProgramSessionTest {
 protected:
  void SetUp() override {
    ProgramSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    legacy_ = std::make_unique<legacy::testing::LegacyServer>(443);
    ASSERT_TRUE(legacy_->started());
    ASSERT_EQ(legacy_->port(), 443);
  }
  void TearDown() override {
    legacy_.reset();
    ProgramSessionTest::TearDown();
  }
  void send(int id, const std::string& text) {
    ASSERT_TRUE(legacy_->command_and_wait(
        {{"cmd", "send"}, {"id", id}, {"text", text}, {"binary", true}}, 60s));
  }
  // The client's first message on the connection that starts with the text.
  bool answered(int id, const std::string& prefix) {
    return legacy_
        ->wait_for(
            [&](const Json& e) {
              return e.value("event", "") == "message" && e.value("id", 0) == id &&
                     e.value("text", std::string()).starts_with(prefix);
            },
            60s)
        .has_value();
  }
  std::unique_ptr<legacy::testing::LegacyServer> legacy_;
};

TEST_F(HostileLegacyServer, ItsLongCommandsAreCutAndItsUrlIsMaskedAndEscapedInTheLog) {
  start_program(deprecated_link());
  auto connection = legacy_->wait_for_connection(60s);
  ASSERT_TRUE(connection);
  const int id = connection->value("id", 0);

  send(id, "(ctl " + std::string(7'000'000, 'z') + " 2)");
  ASSERT_TRUE(answered(id, "(err ctl \"Ignoring unknown `ctl` message: zzz"));
  send(id, "(ctl share nothing)");
  ASSERT_TRUE(answered(id, "(ok ctl)"));

  const std::string token = "eyJhostile.access.token";
  send(id, "(settings (livekit-url \"ws://127.0.0.1:9/rtc?access_token=" + token +
               "\nFORGED line\") (livekit-token \"" + token + "\"))");
  ASSERT_TRUE(wait_for_log("LiveKit failed: the media server URL "
                           "ws://127.0.0.1:9/rtc?access_token=*** is not encrypted"));
  EXPECT_EQ(wait_exit(), 0);

  const std::string written = log_text() + "\n" + [&] {
    std::ifstream in(dir_ / "stdout", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }();
  EXPECT_EQ(written.find(token), std::string::npos) << "the access token reached the log";
  std::istringstream lines(written);
  std::size_t cut = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("FORGED")) << line;
    EXPECT_LT(line.size(), 2 * base::kLogTextLimit + 200) << line.substr(0, 200);
    cut += line.find(" bytes cut)") != std::string::npos;
  }
  EXPECT_GE(cut, 2u) << "the command and the failure that names it, in the log and its copy";
  expect_no_secrets();
}

}  // namespace
}  // namespace kestrano::testing
