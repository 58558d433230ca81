// The CPU time that one second of a shared 1920 x 1080 screen costs the process, over the whole
// pipeline: the frame tick on its 150 ms period (capture from the benchmark desktop, cursor, I420
// conversion, the frame feed into the video source) with LiveKit's SDK publishing the track to
// the test media server and encoding it. Beside it, the reference of the same run: the SDK's
// encoder alone, fed the same I420 frame at the same period. Each iteration is 3 s of sharing;
// its time is the process CPU time per second of sharing, so "ratio" is what the pipeline costs
// over the encoder (goal at most 1.5). Needs the private network namespace: run it as
//   scripts/netns-run build/release/bench/sharing/sharing_pipeline_bench
// and the Windows build with its Windows DLL under Wine, on real windows, as scripts/wine-bench.
// It runs pinned to two CPUs, as on a small machine of a customer; the ratio is taken per round.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "capture/capture.h"
#include "media/livekit/sdk_room.h"
#include "media/task_runner.h"
#include "media/test_media_server.h"
#include "sharing/bench_desktop.h"
#include "sharing/frame_tick.h"
#include "sharing/share_mode.h"
#include "support/ratio_main.h"

namespace {

namespace sharing = kestrano::sharing;
namespace media = kestrano::media;
using kestrano::testing::TestMediaServer;
using Clock = std::chrono::steady_clock;

constexpr int kTicks = 20;  // 3 s at the tick's 150 ms
constexpr double kSeconds = kTicks * 0.150;
constexpr const char* kPipeline = "BM_SharedScreenPipeline/iterations:1/manual_time";
constexpr const char* kEncoder = "BM_SdkEncoderAlone/iterations:1/manual_time";

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The shared screen: the test media server, the SDK's room joined to it and the track of the
// primary screen published, with frames reaching the server. Made once for both benchmarks.
struct Share {
  std::unique_ptr<TestMediaServer> server;
  std::unique_ptr<media::livekit::SdkRoomConnector> connector;
  boost::asio::thread_pool pool{2};
  std::optional<sharing::ShareState> state;
  std::string error;

  static Share& get() {
    static Share* share = [] {
      auto* made = new Share;  // lives to the end of the process, as the SDK's runtime does
      made->start();
      return made;
    }();
    return *share;
  }

  void start() {
    if (std::string reason = kestrano::testing::network_namespace_skip_reason(); !reason.empty()) {
      error = reason;
      return;
    }
    kestrano::testing::trust_test_authority();
    server = TestMediaServer::start({}, &error);
    if (!server)
      return;
    auto created = media::livekit::SdkRoomConnector::create(KESTRANO_LIVEKIT_LIBRARY_DIR);
    if (!created) {
      error = created.error();
      return;
    }
    connector = std::move(created).value();
    auto joined =
        media::testing::run(pool, connector->connect(server->url(), server->token("customer"), {}));
    if (!joined) {
      error = joined.error().debug();
      return;
    }
    const HMONITOR monitor = kestrano::bench::set_up_desktop();
    state.emplace(sharing::new_share_state({}, joined->room));
    const auto identity = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(monitor));
    kestrano::protocol::DesktopClientShareInfo info;
    info.Screens.push_back({identity, {}, {}, {}});
    sharing::OfferedShares offered;
    offered.record(info);
    auto answer = media::testing::run(
        pool, sharing::set_share_mode(*state, offered, sharing::share_mode::Display{identity}));
    if (!answer) {
      error = answer.error();
      state.reset();
      return;
    }
    // The server subscribes and decodes: the encoder runs from here on.
    for (int i = 0; i < 10; ++i) {
      sharing::frame_tick(*state);
      std::this_thread::sleep_for(sharing::kFrameTickInterval);
    }
    server->command({{"cmd", "wait_video"},
                     {"name", sharing::kDesktopTrackName},
                     {"frames", 3},
                     {"timeout_ms", 20000}});
  }
};

// Runs `tick` every 150 ms for kTicks ticks per iteration; the iteration's time is the process
// CPU time per second of sharing.
template <class Tick>
void per_second(benchmark::State& state, Tick tick) {
  for (auto _ : state) {
    const double cpu = process_cpu_seconds();
    auto next = Clock::now();
    for (int i = 0; i < kTicks; ++i) {
      tick();
      next += sharing::kFrameTickInterval;
      std::this_thread::sleep_until(next);
    }
    state.SetIterationTime((process_cpu_seconds() - cpu) / kSeconds);
  }
}

void BM_SharedScreenPipeline(benchmark::State& state) {
  Share& share = Share::get();
  if (!share.state) {
    state.SkipWithError(share.error.c_str());
    return;
  }
  per_second(state, [&] { sharing::frame_tick(*share.state); });
}

void BM_SdkEncoderAlone(benchmark::State& state) {
  Share& share = Share::get();
  if (!share.state) {
    state.SkipWithError(share.error.c_str());
    return;
  }
  // The frame the pipeline makes, made once; pushed into the same source, so the same encoder gets
  // it.
  sharing::frame_tick(*share.state);
  const media::VideoFrame& frame = share.state->video_frame;
  per_second(state, [&] {
    share.state->video_source->capture_frame({frame.buffer, 0, frame.rotation});
  });
}

BENCHMARK(BM_SharedScreenPipeline)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdkEncoderAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using kestrano::bench::Ratio;
  return kestrano::bench::ratio_main(
      argc, argv, {Ratio("pipeline / encoder alone", {kPipeline}, {kEncoder}).at_most(1.5)}, 2);
}
