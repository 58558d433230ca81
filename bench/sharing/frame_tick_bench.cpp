// The frame tick of a shared 1920 x 1080 screen (capture, cursor, I420 conversion, push to the
// video source of a published track) beside two floors of the same screen: capture_display through
// kept buffers with libyuv's ABGRToI420 into a ready buffer, and the bare system calls, BitBlt of
// the screen into a kept bitmap, GetDIBits into kept memory and ABGRToI420 of those pixels. The
// goal is the tick at most 1.2 times each floor, and a tick under the longest block and allow
// lists at most 1.2 times one without lists and one under a one-entry list, once the filter has
// seen the desktop's titles. The
// screen is the benchmark desktop's: the desktop model on Linux, real windows on Windows (under
// Wine, scripts/wine-bench). The whole tick runs with the session lock held: "lock_ms" is the time
// the lock is held per tick.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <boost/asio/thread_pool.hpp>

#include "capture/capture.h"
#include "media/room_in_process.h"
#include "media/task_runner.h"
#include "sharing/bench_desktop.h"
#include "sharing/frame_tick.h"
#include "sharing/share_mode.h"
#include "support/ratio_main.h"
#include "support/title_lists.h"
#include "win32/api.h"

namespace {

namespace sharing = kestrano::sharing;
using kestrano::media::testing::run;
using kestrano::bench::kScreenHeight;
using kestrano::bench::kScreenWidth;

// The tick of a shared screen under `filter`: a tick without lists, which copies the screen as it
// is; one under an allow list of one star, which admits every window (the same picture) but walks
// the windows for the parts to paint white, as every filter with a list does; and one under the
// 16,000 entries of support/title_lists.h, which admit every window too. The filter decides each
// title once: the tick before the timed ones has seen the desktop's titles.
void frame_tick_under(benchmark::State& state, kestrano::capture::ApplicationFilter filter) {
  const HMONITOR monitor = kestrano::bench::set_up_desktop();
  boost::asio::thread_pool pool(1);
  auto server = kestrano::media::InProcessMediaServer::create();
  kestrano::media::InProcessRoomConnector connector(server);
  auto joined = run(pool, connector.connect(server->url(), server->issue_token("customer"), {}));
  sharing::ShareState share = sharing::new_share_state(std::move(filter), joined.value().room);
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
  sharing::frame_tick(share);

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

void BM_FrameTick(benchmark::State& state) {
  frame_tick_under(state, {});
}

void BM_FrameTickOneEntry(benchmark::State& state) {
  frame_tick_under(state, kestrano::capture::create_application_filter("", "*").value());
}

void BM_FrameTick16000Entries(benchmark::State& state) {
  auto filter = kestrano::bench::sixteen_thousand_entries();
  if (!filter) {
    state.SkipWithError("the lists do not compile");
    return;
  }
  frame_tick_under(state, std::move(*filter));
}

// 1920 x 1080 pixels of 4 bytes, R G B A in memory, into the I420 buffer.
void abgr_to_i420(const std::uint8_t* pixels, kestrano::media::I420Buffer& buffer) {
  libyuv::ABGRToI420(pixels, kScreenWidth * 4, buffer.data_y().data(), buffer.stride_y(),
                     buffer.data_u().data(), buffer.stride_u(), buffer.data_v().data(),
                     buffer.stride_v(), kScreenWidth, kScreenHeight);
}

void BM_Floor_CaptureDisplayAbgrToI420(benchmark::State& state) {
  const HMONITOR monitor = kestrano::bench::set_up_desktop();
  auto buffer = *kestrano::media::I420Buffer::create(kScreenWidth, kScreenHeight);
  kestrano::capture::CaptureBuffers buffers;
  for (auto _ : state) {
    auto frame = kestrano::capture::capture_display(monitor, &buffers);
    if (!frame.has_value()) {
      state.SkipWithError("capture failed");
      return;
    }
    abgr_to_i420(frame->image.pixels.data(), *buffer);
    benchmark::ClobberMemory();
    buffers.give_back(std::move(frame->image));
  }
}

// GDI's pixels are B G R A in memory: converted as they are, the picture's red and blue change
// places, at the cost of the conversion the tick makes.
void BM_Floor_BitBltGetDIBitsAbgrToI420(benchmark::State& state) {
  kestrano::bench::set_up_desktop();
  auto buffer = *kestrano::media::I420Buffer::create(kScreenWidth, kScreenHeight);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, kScreenWidth, kScreenHeight);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kScreenWidth;
  info.bmiHeader.biHeight = -kScreenHeight;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(std::size_t{kScreenWidth} * kScreenHeight * 4);
  for (auto _ : state) {
    if (!BitBlt(memory, 0, 0, kScreenWidth, kScreenHeight, screen, 0, 0, SRCCOPY | CAPTUREBLT) ||
        GetDIBits(memory, bitmap, 0, kScreenHeight, pixels.data(), &info, DIB_RGB_COLORS) !=
            kScreenHeight) {
      state.SkipWithError("BitBlt or GetDIBits failed");
      break;
    }
    abgr_to_i420(pixels.data(), *buffer);
    benchmark::ClobberMemory();
  }
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

BENCHMARK(BM_FrameTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameTickOneEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameTick16000Entries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_CaptureDisplayAbgrToI420)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_BitBltGetDIBitsAbgrToI420)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The tick and the floor run on the calling thread; the room's pool thread only answers the
  // share request before the tick starts.
  using kestrano::bench::Ratio;
  return kestrano::bench::ratio_main(
      argc, argv,
      {Ratio("frame tick / floor", {"BM_FrameTick"}, {"BM_Floor_CaptureDisplayAbgrToI420"})
           .at_most(1.2)
           .of_cpu_time(),
       Ratio("frame tick / bare BitBlt + GetDIBits + ABGRToI420", {"BM_FrameTick"},
             {"BM_Floor_BitBltGetDIBitsAbgrToI420"})
           .at_most(1.2)
           .of_cpu_time(),
       Ratio("frame tick under 16,000 entries / without lists", {"BM_FrameTick16000Entries"},
             {"BM_FrameTick"})
           .at_most(1.2)
           .of_cpu_time(),
       Ratio("frame tick under 16,000 entries / under one entry", {"BM_FrameTick16000Entries"},
             {"BM_FrameTickOneEntry"})
           .at_most(1.2)
           .of_cpu_time()});
}
