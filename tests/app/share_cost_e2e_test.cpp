// What sharing a full-HD screen costs the customer's machine over a whole session with the real
// program (program_session.h) on LiveKit's server: the consultant has the 1920 x 1080 screen shared
// and then nothing, again and again, and decodes frames of every publication. LiveKit's SDK keeps
// each publication's encoders until the room is left (the FFI cannot stop a transceiver), so what
// one publication leaves behind adds up over a long session: it stays within a bound, and the
// consultant decodes the codec that the program publishes with. On each host: the Linux program
// on a 1920 x 1080 desktop model, the Windows program under Wine on Wine's 1920 x 1080 X screen.
//
// What the program holds is, on the desktop model, what its live allocations take (the heap probe
// of program_session.h: glibc's arenas keep freed memory that the resident size would count), and
// under Wine the resident size of the Windows program, which the probe cannot reach (the count of
// the probe leaves out AddressSanitizer's quarantine of freed memory).
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/program_session.h"

namespace kestrano::testing {
namespace {

using namespace std::chrono_literals;
namespace rq = requests;
using Json = nlohmann::json;

constexpr int kFullHdWidth = 1920;
constexpr int kFullHdHeight = 1080;

// What one publication may leave behind, in MiB of what the program holds (held_kb), measured
// over three publications after the room's first. With the program's publish options a
// publication keeps about 55 MiB of allocations on the desktop model (under AddressSanitizer) and
// 100-110 MiB of resident memory under Wine; with the SDK's defaults about 114 and 179-196. The
// bounds leave room for a loaded machine.
long kept_per_publication_mib(ProgramHost host) {
  return host == ProgramHost::Wine ? 140 : 80;
}

// The codec that the program publishes with, as the consultant's browser names it.
constexpr std::string_view kCodec = "video/H264";

// The process of the program itself in its process group: kestrano-client (started through
// with-display on Linux), or kestrano-client.exe under Wine, whose name the kernel keeps cut to
// 15 characters. -1 when there is none.
pid_t program_process(pid_t group) {
  DIR* proc = ::opendir("/proc");
  if (!proc)
    return -1;
  pid_t found = -1;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream in("/proc/" + name + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    // "pid (comm) state ppid pgrp ...": the name may hold blanks; the fields follow its last ')'.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0, process_group = 0;
    fields >> state >> parent >> process_group;
    if (process_group == group && stat.substr(open + 1, close - open - 1) == "kestrano-client") {
      found = static_cast<pid_t>(std::stol(name));
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// VmRSS of the process, in kB, or -1.
long resident_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return -1;
}

class ShareCost : public ProgramSessionTest {
 protected:
  void SetUp() override {
    ProgramSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    // The desktop model's screen is full HD; Wine's X screen is already (scripts/wine-run).
    if (host_ == ProgramHost::DesktopModel) {
      Json scene = Json::parse(scene_json(fifo_));
      scene["monitors"][0]["rect"] = {0, 0, kFullHdWidth, kFullHdHeight};
      write_scene(scene.dump(2));
      screen_ = {kFullHdWidth, kFullHdHeight};
    }
    ASSERT_EQ(screen_.width, kFullHdWidth);
    ASSERT_EQ(screen_.height, kFullHdHeight);
    consultant_.emplace(*room_);
    script_rest();
    heap_probe_ = host_ == ProgramHost::DesktopModel;
    start_program(current_link());
    screen_id_ = approve_and_take_the_first_screen();
    ASSERT_FALSE(HasFailure());
    program_pid_ = program_process(program_);
    ASSERT_GT(program_pid_, 0) << "no kestrano-client process in the program's group";
  }

  // What the program holds, in kB: on the desktop model its live allocations (the heap probe of
  // program_session.h), under Wine the resident size of the Windows program (the probe cannot reach
  // Wine's heap). Told for the record with the resident size.
  long held_kb() {
    const long resident = resident_kb(program_pid_);
    if (host_ == ProgramHost::Wine) {
      std::cerr << "[ MEMORY   ] VmRSS " << resident << " kB\n";
      return resident;
    }
    const long allocated = allocated_kb();
    std::cerr << "[ MEMORY   ] allocated " << allocated << " kB, VmRSS " << resident << " kB\n";
    return allocated;
  }

  // The consultant's receiving statistics of the publication, once it has decoded `frames` frames
  // of it at full HD.
  Json decoded(const std::string& sid, std::uint64_t frames) {
    Json found;
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < end) {
      const Json reply = server_->command({{"cmd", "video_stats"}}, 30s);
      for (const auto& stats : reply.at("stats"))
        if (stats.value("sid", "") == sid)
          found = stats;
      if (!found.is_null() && found.value("frames_decoded", 0ull) >= frames &&
          found.value("width", 0) == screen_.width)
        return found;
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "the consultant decoded fewer than " << frames << " frames of " << sid
                  << " at full HD: " << found.dump();
    return found;
  }

  // The sid of the `count`-th publication of the session, from the program's log.
  std::string published_sid(std::size_t count) {
    constexpr std::string_view kPublished = "Publish track successful ";
    const auto end = std::chrono::steady_clock::now() + 60s;
    do {
      const std::string log = log_text();
      std::size_t seen = 0;
      for (auto at = log.find(kPublished); at != std::string::npos;
           at = log.find(kPublished, at + 1)) {
        if (++seen == count) {
          const auto start = at + kPublished.size();
          return log.substr(start, log.find_first_of("\r\n", start) - start);
        }
      }
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    ADD_FAILURE() << "no publication number " << count;
    return "";
  }

  // The screen shared until the consultant has decoded frames of it, then nothing; the consultant's
  // statistics of that publication.
  Json share_and_stop() {
    consultant_->expect_ok(consultant_->send(rq::share_screen(screen_id_)));
    const Json stats = decoded(published_sid(++publications_), 5);
    consultant_->expect_ok(consultant_->send(rq::share_nothing()));
    return stats;
  }

  std::int64_t screen_id_ = 0;
  pid_t program_pid_ = -1;
  std::size_t publications_ = 0;
};

using ShareCostOnEachHost = OnEachHost<ShareCost>;
INSTANTIATE_TEST_SUITE_P(, ShareCostOnEachHost,
                         ::testing::Values(ProgramHost::DesktopModel, ProgramHost::Wine),
                         host_name);

TEST_P(ShareCostOnEachHost, EachPublicationOfAFullHdScreenKeepsLittleMemory) {
  // The room's first publication also makes what every later one shares.
  const Json first = share_and_stop();
  if (HasFailure())
    return;
  const long before = held_kb();
  constexpr int kPublications = 3;
  for (int i = 0; i < kPublications && !HasFailure(); ++i)
    share_and_stop();
  const long after = held_kb();
  ASSERT_GE(before, 0);
  ASSERT_GE(after, 0);
  EXPECT_EQ(first.value("codec", ""), kCodec);
  const long per_publication = (after - before) / kPublications;
  const long bound_kb = kept_per_publication_mib(host_) * 1024;
  std::cerr << "[ MEMORY   ] " << kPublications << " publications of the full-HD screen: " << before
            << " kB -> " << after << " kB, " << per_publication << " kB each (bound "
            << bound_kb << " kB)\n";
  EXPECT_LT(per_publication, bound_kb);

  room_->leave(consultant_->identity());
  ASSERT_TRUE(wait_for_log("The consultant has left the session, will quit now."));
  EXPECT_EQ(wait_exit(), 0);
}

}  // namespace
}  // namespace kestrano::testing
