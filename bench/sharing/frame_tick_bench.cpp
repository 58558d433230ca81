// The frame tick of a shared 1920 x 1080 screen (capture, cursor, I420 conversion, push to the
// video source of a published track) beside its floor: capture_display through kept buffers and
// libyuv's ABGRToI420 of the same screen into a ready buffer. The goal is the tick at most 1.2
// times the floor in every round. The whole tick runs with the session lock held: "lock_ms" is the
// time the lock is held per tick.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "capture/capture.h"
#include "media/room_in_process.h"
#include "sharing/bench_desktop.h"
#include "sharing/frame_tick.h"
#include "sharing/share_mode.h"
#include "support/ratio_main.h"
#include "win32/sim/desktop.h"

namespace {

namespace sharing = kestrano::sharing;
namespace sim = kestrano::win32::sim;

// Runs the coroutine on the pool and returns its result (wrapped, since a future's value must be
// default-constructible).
template <class T>
T run(boost::asio::thread_pool& pool, boost::asio::awaitable<T> task) {
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  return *boost::asio::co_spawn(pool, wrapped(std::move(task)), boost::asio::use_future).get();
}

void BM_FrameTick(benchmark::State& state) {
  const HMONITOR monitor = kestrano::bench::set_up_desktop();
  boost::asio::thread_pool pool(1);
  auto server = kestrano::media::InProcessMediaServer::create();
  kestrano::media::InProcessRoomConnector connector(server);
  auto joined = run(pool, connector.connect(server->url(), server->issue_token("customer"), {}));
  sharing::ShareState share = sharing::new_share_state({}, joined.value().room);
  sharing::OfferedShares offered;
  const auto identity = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(monitor));
  kestrano::protocol::DesktopClientShareInfo info;
  info.Screens.push_back({identity, {}, {}, {}});
  offered.record(info);
  const auto answer =
      run(pool, sharing::set_share_mode(share, offered, sharing::share_mode::Display{identity}));
  if (!answer.has_value()) {
    state.SkipWithError("the screen could not be shared");
    return;
  }

  std::mutex session_lock;
  double held_ms = 0;
  for (auto _ : state) {
    std::lock_guard lock(session_lock);
    const auto start = std::chrono::steady_clock::now();
    sharing::frame_tick(share);
    held_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["lock_ms"] = benchmark::Counter(held_ms, benchmark::Counter::kAvgIterations);
}

void BM_Floor_CaptureDisplayAbgrToI420(benchmark::State& state) {
  const HMONITOR monitor = kestrano::bench::set_up_desktop();
  auto buffer = *kestrano::media::I420Buffer::create(1920, 1080);
  kestrano::capture::CaptureBuffers buffers;
  for (auto _ : state) {
    auto frame = kestrano::capture::capture_display(monitor, &buffers);
    if (!frame.has_value()) {
      state.SkipWithError("capture failed");
      return;
    }
    libyuv::ABGRToI420(frame->image.pixels.data(), 1920 * 4, buffer->data_y().data(),
                       buffer->stride_y(), buffer->data_u().data(), buffer->stride_u(),
                       buffer->data_v().data(), buffer->stride_v(), 1920, 1080);
    benchmark::ClobberMemory();
    buffers.give_back(std::move(frame->image));
  }
}

BENCHMARK(BM_FrameTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_CaptureDisplayAbgrToI420)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The tick and the floor run on the calling thread; the room's pool thread only answers the
  // share request before the tick starts.
  using kestrano::bench::Ratio;
  return kestrano::bench::ratio_main(
      argc, argv,
      {Ratio("frame tick / floor", {"BM_FrameTick"}, {"BM_Floor_CaptureDisplayAbgrToI420"})
           .at_most(1.2)
           .of_cpu_time()});
}
