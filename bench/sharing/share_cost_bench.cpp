// What a shared 1920 x 1080 screen costs the customer's machine and what the consultant gets of it,
// for each way of publishing it, with LiveKit's SDK publishing to LiveKit's own server and the
// consultant a LiveKit client in headless Chromium that decodes the track (tests/fixtures/livekit):
// - the time of the benchmark is the process CPU time per shared frame: the frame tick on its
//   150 ms period (capture from the desktop model, cursor, I420 conversion, the push) and the SDK
//   encoding and sending the frame, on its own threads;
// - "fps": the frames per second that the consultant's decoder decoded (WebRTC's inbound-rtp);
// - "kbps": what the consultant received, in kbit/s;
// - "delay_p50_ms": the median delay from a change of the screen to the consultant's reading of the
//   first decoded frame that shows it (a time stamp in the picture, read by the consultant's page);
// - "kept_MiB": the heap that a publication left behind after its unpublishing (LiveKit's SDK keeps
//   each publication's encoders until the room is left), "kept_rss_MiB" the same of VmRSS.
// The screen changes four times a second: a page of text scrolling by a line ("text"), or four
// windows changing colour ("colours"); the content changes are made on a thread of their own,
// whose CPU time is left out. Each iteration joins a room, publishes once and unpublishes (the
// room's first publication), then measures the next one for 10 s, unpublishes it and leaves the
// room. Record the machine's load with every figure: "load" is the one-minute load average.
// Besides: "cpu_pct" (of one core), "tick_ms" (the CPU time of the tick itself, the SDK's encoding
// left out), "page_fps" (the frames that the consultant's page read: below "fps" the page fell
// behind the decoder, and the delays count that), "height" (of the frames the consultant decoded).
// With KESTRANO_BENCH_FRAMES naming a folder, the consultant keeps two frames of each measured
// publication there as PNG files (a folder per benchmark), to look at.
//
// Run inside the private network namespace, after scripts/livekit-server:
//   scripts/netns-run build/release/bench/sharing/sharing_share_cost_bench --benchmark_repetitions=3
// Each round is pinned to two CPUs, as on a small machine of a customer; the LiveKit server, the
// proxy and the browser are started before that and run unpinned. KESTRANO_BENCH_BUSY=1 has a
// process per CPU of the round compute beside the share (Busy, below), as on a busy machine. The
// ratios compare the options the program publishes with ("chosen") with the SDK's defaults, per
// round; the medians of the counters over the rounds follow them.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "media/livekit/sdk_room.h"
#include "media/task_runner.h"
#include "media/test_media_server.h"
#include "sharing/frame_tick.h"
#include "sharing/share_mode.h"
#include "support/ratio_main.h"
#include "win32/sim/desktop.h"

namespace {

namespace sharing = kestrano::sharing;
namespace media = kestrano::media;
namespace sim = kestrano::win32::sim;
using kestrano::testing::TestMediaServer;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto kChangeInterval = 250ms;
constexpr auto kMeasured = 10s;
constexpr double kMiB = 1024.0 * 1024.0;

// The consultant's page reads the stamp's 64 blocks (consultant-page.js): the Unix time in
// milliseconds modulo 2^32, lowest bit first, then its complement.
constexpr int kStampBlock = 16;
constexpr int kStampBits = 32;
constexpr int kStampLeft = 0;
constexpr int kStampTop = kHeight - kStampBlock;

// The ways of publishing that are measured; "chosen" is the program's own.
struct Variant {
  const char* name;
  media::TrackPublishOptions options;
};

media::TrackPublishOptions screen(std::optional<media::VideoCodec> codec, bool simulcast,
                                  bool capped) {
  media::TrackPublishOptions options;
  options.source = media::TrackSource::ScreenShare;
  options.video_codec = codec;
  options.simulcast = simulcast;
  if (capped)
    options.video_encoding = media::VideoEncoding{3'000'000, 7};
  return options;
}

std::vector<Variant> variants() {
  using media::VideoCodec;
  std::vector<Variant> all;
  media::TrackPublishOptions defaults;
  defaults.source = media::TrackSource::ScreenShare;
  all.push_back({"sdk_defaults", defaults});
  all.push_back({"chosen", sharing::screen_share_publish_options()});
  all.push_back({"vp8_single", screen(std::nullopt, false, false)});
  all.push_back({"vp8_single_capped", screen(std::nullopt, false, true)});
  all.push_back({"vp9_capped", screen(VideoCodec::VP9, false, true)});
  auto av1 = screen(VideoCodec::AV1, false, true);
  av1.scalability_mode = "L1T1";
  all.push_back({"av1_l1t1_capped", av1});
  all.push_back({"h264_single", screen(VideoCodec::H264, false, false)});
  all.push_back({"h264_single_capped", screen(VideoCodec::H264, false, true)});
  return all;
}

double cpu_seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The heap in use, the SDK's included (it allocates with malloc), in bytes.
double heap_bytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// VmRSS of the process, in bytes.
double resident_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stod(line.substr(6)) * 1024.0;
  return 0;
}

double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

// Other programs of a busy machine: KESTRANO_BENCH_BUSY=N starts N processes per CPU of the
// round that compute without end, for as long as it lives (each forked process only spins, so
// that it takes none of the locks that this process's threads may hold). Their CPU time is not
// this process's.
class Busy {
 public:
  Busy() {
    const char* value = std::getenv("KESTRANO_BENCH_BUSY");
    const int per_cpu = value ? std::atoi(value) : 0;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (per_cpu <= 0 || ::sched_getaffinity(0, sizeof cpus, &cpus) != 0)
      return;
    for (int i = 0; i < per_cpu * CPU_COUNT(&cpus); ++i) {
      const pid_t child = ::fork();
      if (child == 0) {
        volatile std::uint64_t n = 0;
        for (;;)
          n = n + 1;
      }
      if (child > 0)
        children_.push_back(child);
    }
  }
  ~Busy() {
    for (const pid_t child : children_)
      ::kill(child, SIGKILL);
    for (const pid_t child : children_)
      ::waitpid(child, nullptr, 0);
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  std::vector<pid_t> children_;
};

double median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

sim::Image filled(int width, int height, std::uint32_t argb) {
  return {width, height,
          std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, argb)};
}

// The stamp of the time `ms`: white blocks for ones, black for zeros, the complement after it.
sim::Image stamp_image(std::uint64_t ms) {
  sim::Image image = filled(2 * kStampBits * kStampBlock, kStampBlock, 0xFF000000);
  const auto value = static_cast<std::uint32_t>(ms);
  for (int i = 0; i < 2 * kStampBits; ++i) {
    const bool one = ((value >> (i % kStampBits)) & 1u) != (i >= kStampBits);
    if (!one)
      continue;
    for (int y = 0; y < kStampBlock; ++y)
      std::fill_n(image.pixels.begin() + y * image.width + i * kStampBlock, kStampBlock,
                  0xFFFFFFFF);
  }
  return image;
}

// A page of text, taller than its window: lines of words of glyph-like marks, dark on white, which
// scrolls by one line at each change.
class TextPage {
 public:
  static constexpr int kLine = 18;
  static constexpr int kLines = 64;

  TextPage(int width, int height) : width_(width), height_(height) {
    page_ = filled(width, height + kLines * kLine, 0xFFFFFFFF);
    std::mt19937 random(7);
    // 80 glyphs of 7 x 11 pixels, each two to four strokes of a letter's parts.
    constexpr int kGlyphW = 7, kGlyphH = 11;
    std::vector<std::vector<bool>> glyphs(80, std::vector<bool>(kGlyphW * kGlyphH));
    for (auto& glyph : glyphs) {
      const int strokes = 2 + static_cast<int>(random() % 3);
      for (int s = 0; s < strokes; ++s) {
        switch (random() % 6) {
          case 0:  // left stem
          case 1:  // right stem
            for (int y = 2; y < kGlyphH; ++y)
              glyph[y * kGlyphW + (random() % 2 ? 1 : kGlyphW - 2)] = true;
            break;
          case 2:  // bar at the top, middle or bottom
            for (int x = 1; x < kGlyphW - 1; ++x)
              glyph[(2 + 4 * (random() % 3)) * kGlyphW + x] = true;
            break;
          case 3:  // bowl
            for (int x = 2; x < kGlyphW - 2; ++x)
              glyph[6 * kGlyphW + x] = glyph[(kGlyphH - 1) * kGlyphW + x] = true;
            for (int y = 6; y < kGlyphH; ++y)
              glyph[y * kGlyphW + 1] = glyph[y * kGlyphW + kGlyphW - 2] = true;
            break;
          case 4:  // diagonal
            for (int y = 2; y < kGlyphH; ++y)
              glyph[y * kGlyphW + (y - 2) * (kGlyphW - 1) / (kGlyphH - 2)] = true;
            break;
          default:  // ascender
            for (int y = 0; y < 6; ++y)
              glyph[y * kGlyphW + 3] = true;
            break;
        }
      }
    }
    const std::uint32_t ink[] = {0xFF202020, 0xFF1A3A8A, 0xFF303030};
    for (int line = 0; line * kLine + kGlyphH < page_.height; ++line) {
      const int top = line * kLine + 3;
      const std::uint32_t colour = ink[line % 7 == 0 ? 1 : (line % 3 == 0 ? 2 : 0)];
      for (int x = 24; x + kGlyphW < width - 24;) {
        const int word = 2 + static_cast<int>(random() % 9);
        for (int g = 0; g < word && x + kGlyphW < width - 24; ++g, x += kGlyphW + 1) {
          const auto& glyph = glyphs[random() % glyphs.size()];
          for (int y = 0; y < kGlyphH; ++y)
            for (int gx = 0; gx < kGlyphW; ++gx)
              if (glyph[y * kGlyphW + gx])
                page_.pixels[static_cast<std::size_t>(top + y) * width + x + gx] = colour;
        }
        x += 6;
      }
    }
  }

  // The window's picture at scroll position `step`.
  sim::Image view(int step) const {
    sim::Image image{width_, height_, {}};
    const auto first = static_cast<std::size_t>((step % kLines) * kLine) * width_;
    image.pixels.assign(page_.pixels.begin() + static_cast<std::ptrdiff_t>(first),
                        page_.pixels.begin() +
                            static_cast<std::ptrdiff_t>(first + std::size_t(width_) * height_));
    return image;
  }

 private:
  int width_;
  int height_;
  sim::Image page_;
};

// The screen and what changes on it: the windows, the stamp, and the thread that changes them
// four times a second while running, with its CPU time counted.
class Screen {
 public:
  enum class Content { Text, Colours };

  Screen() : text_(1600, 900) {
    sim::reset();  // one 1920 x 1080 monitor
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
          *reinterpret_cast<HMONITOR*>(data) = monitor;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&monitor_));
    const std::uint32_t colours[] = {0xFF2060C0, 0xFF40A040, 0xFFC08020, 0xFF808080};
    for (int i = 0; i < 4; ++i) {
      sim::WindowSpec spec;
      spec.style = WS_POPUP | WS_VISIBLE;
      spec.title = u"Window " + std::u16string(1, static_cast<char16_t>(u'A' + i));
      spec.rect = {100 + i * 300, 80 + i * 150, 900 + i * 300, 780 + i * 60};
      spec.color = colours[i];
      windows_.push_back(sim::add_window(spec));
    }
    sim::WindowSpec page;
    page.style = WS_POPUP | WS_VISIBLE;
    page.title = u"Quarterly report";
    page.rect = {160, 90, 1760, 990};
    page_ = sim::add_window(page);
    sim::WindowSpec stamp;
    stamp.style = WS_POPUP | WS_VISIBLE;
    stamp.ex_style = WS_EX_TOPMOST;
    stamp.title = u"Clock";
    stamp.rect = {kStampLeft, kStampTop, kStampLeft + 2 * kStampBits * kStampBlock,
                  kStampTop + kStampBlock};
    stamp_ = sim::add_window(stamp);
    sim::mouse_move({kWidth / 2, kHeight / 2});
    thread_ = std::thread([this] { run(); });
  }

  ~Screen() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  HMONITOR monitor() const { return monitor_; }

  // Changes start (with the content shown at once) or stop.
  void start(Content content) {
    {
      std::lock_guard lock(mutex_);
      content_ = content;
      running_ = true;
    }
    sim::set_visible(page_, content == Content::Text);
    wake_.notify_all();
  }
  void stop() {
    std::unique_lock lock(mutex_);
    running_ = false;
    // The change under way ends first: what is measured next sees no half-made picture.
    idle_.wait(lock, [&] { return !changing_; });
  }

  // The CPU time the changes took so far.
  double cpu() const { return cpu_.load(); }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    auto next = Clock::now();
    int step = 0;
    while (!ending_) {
      if (!running_) {
        wake_.wait(lock, [&] { return ending_ || running_; });
        next = Clock::now();
        continue;
      }
      changing_ = true;
      const Content content = content_;
      lock.unlock();
      const double start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
      change(content, ++step);
      cpu_.store(cpu_.load() + cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start);
      lock.lock();
      changing_ = false;
      idle_.notify_all();
      next += kChangeInterval;
      wake_.wait_until(lock, next, [&] { return ending_ || !running_; });
    }
  }

  void change(Content content, int step) {
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count());
    if (content == Content::Text) {
      sim::set_window_pixels(page_, text_.view(step));
    } else {
      for (std::size_t i = 0; i < windows_.size(); ++i) {
        const auto shade = static_cast<std::uint32_t>((step * 37 + i * 61) % 200 + 30);
        sim::fill_window(windows_[i], 0xFF000000 | shade << 16 | (255 - shade) << 8 |
                                          static_cast<std::uint32_t>((shade * 3 + 90) % 256));
      }
    }
    sim::set_window_pixels(stamp_, stamp_image(ms));
  }

  TextPage text_;
  HMONITOR monitor_ = nullptr;
  std::vector<HWND> windows_;
  HWND page_ = nullptr;
  HWND stamp_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  Content content_ = Content::Colours;
  bool running_ = false;
  bool changing_ = false;
  bool ending_ = false;
  std::atomic<double> cpu_{0};
  std::thread thread_;
};

// The frame tick on its period, on a thread of its own, under the session's lock, as the session
// runs it; counts its ticks.
class Ticker {
 public:
  Ticker(std::mutex& lock, sharing::ShareState& state) : lock_(lock), state_(state) {
    thread_ = std::thread([this] {
      auto next = Clock::now();
      while (!ending_) {
        const double start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        {
          std::lock_guard session(lock_);
          sharing::frame_tick(state_);
        }
        cpu_.store(cpu_.load() + cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start);
        ++ticks_;
        next += sharing::kFrameTickInterval;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Ticker() {
    ending_ = true;
    thread_.join();
  }
  std::uint64_t ticks() const { return ticks_; }
  // The CPU time of the ticks so far: capture, cursor, conversion and the push into the SDK.
  double cpu() const { return cpu_.load(); }

 private:
  std::mutex& lock_;
  sharing::ShareState& state_;
  std::atomic<bool> ending_{false};
  std::atomic<std::uint64_t> ticks_{0};
  std::atomic<double> cpu_{0};
  std::thread thread_;
};

// What the process keeps for all benchmarks: the server with the consultant, the SDK, the screen.
struct Bench {
  std::unique_ptr<TestMediaServer> server;
  std::unique_ptr<media::livekit::SdkRoomConnector> connector;
  std::unique_ptr<Screen> screen;
  boost::asio::thread_pool pool{2};
  std::string error;
  int joins = 0;

  static Bench& get() {
    static Bench* bench = [] {
      auto* made = new Bench;  // lives to the end of the process, as the SDK's runtime does
      made->start();
      return made;
    }();
    return *bench;
  }

  void start() {
    if (std::string reason = kestrano::testing::network_namespace_skip_reason(); !reason.empty()) {
      error = reason;
      return;
    }
    kestrano::testing::trust_test_authority();
    TestMediaServer::Options options;
    options.kind = TestMediaServer::Options::Kind::LiveKit;
    server = TestMediaServer::start(options, &error);
    if (!server)
      return;
    try {
      server->command({{"cmd", "add_participant"},
                       {"identity", "consultant"},
                       {"attributes", {{"kind", "consultant"}}},
                       {"watch", true}},
                      120s);
      server->command({{"cmd", "watch_stamp"},
                       {"left", kStampLeft},
                       {"top", kStampTop},
                       {"block", kStampBlock}});
    } catch (const std::exception& e) {
      error = e.what();
      server.reset();
      return;
    }
    auto created = media::livekit::SdkRoomConnector::create(KESTRANO_LIVEKIT_LIBRARY_DIR);
    if (!created) {
      error = created.error();
      server.reset();
      return;
    }
    connector = std::move(created).value();
    screen = std::make_unique<Screen>();
  }

  // The consultant's track of that sid as the server tells it, or null.
  Json track(const std::string& sid) {
    const Json state = server->command({{"cmd", "state"}}, 60s);
    for (const auto& track : state.at("tracks"))
      if (track.value("sid", "") == sid)
        return track;
    return nullptr;
  }

  // The consultant's receiving statistics of that track, or null.
  Json stats(const std::string& sid) {
    const Json reply = server->command({{"cmd", "video_stats"}}, 60s);
    for (const auto& stats : reply.at("stats"))
      if (stats.value("sid", "") == sid)
        return stats;
    return nullptr;
  }
};

// The medians of the counters over the rounds, by benchmark.
std::map<std::string, std::map<std::string, std::vector<double>>>& counters_by_benchmark() {
  static std::map<std::string, std::map<std::string, std::vector<double>>> counters;
  return counters;
}

// One publication of a round: published with the options, the screen shared and the tick running;
// its sid, or a failure text.
struct Publication {
  std::string sid;
  std::string error;
};

Publication publish(Bench& bench, sharing::ShareState& state, std::mutex& lock,
                    const media::TrackPublishOptions& options) {
  const auto identity = static_cast<std::int64_t>(
      reinterpret_cast<std::intptr_t>(bench.screen->monitor()));
  std::lock_guard session(lock);
  auto published = media::testing::run(
      bench.pool, state.room->publish_track(
                      media::LocalVideoTrack::create(std::string(sharing::kDesktopTrackName),
                                                     state.video_source),
                      options));
  if (!published)
    return {"", published.error().text()};
  kestrano::protocol::DesktopClientShareInfo info;
  info.Screens.push_back({identity, {}, {}, {}});
  sharing::OfferedShares offered;
  offered.record(info);
  auto answer = media::testing::run(
      bench.pool, sharing::set_share_mode(state, offered, sharing::share_mode::Display{identity}));
  if (!answer)
    return {"", answer.error()};
  return {published->sid, ""};
}

bool unpublish(Bench& bench, sharing::ShareState& state, std::mutex& lock) {
  std::lock_guard session(lock);
  sharing::OfferedShares none;
  return media::testing::run(bench.pool,
                             sharing::set_share_mode(state, none, sharing::share_mode::Nothing{}))
      .has_value();
}

// Waits until the consultant has decoded `frames` frames of the track.
bool wait_for_frames(Bench& bench, const std::string& sid, std::uint64_t frames) {
  const auto end = Clock::now() + 90s;
  while (Clock::now() < end) {
    const Json stats = bench.stats(sid);
    if (!stats.is_null() && stats.value("frames_decoded", 0ull) >= frames)
      return true;
    std::this_thread::sleep_for(200ms);
  }
  std::fprintf(stderr, "no frames of %s: %s %s\n", sid.c_str(),
               bench.server->command({{"cmd", "state"}}).dump().c_str(),
               bench.server->command({{"cmd", "video_stats"}}).dump().c_str());
  return false;
}

void BM_ShareCost(benchmark::State& state, const std::string& name, const Variant& variant,
                  Screen::Content content) {
  Bench& bench = Bench::get();
  if (!bench.server) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  for (auto _ : state) {
    const Busy busy;
    auto joined = media::testing::run(
        bench.pool,
        bench.connector->connect(bench.server->url(),
                                 bench.server->token("customer-" + std::to_string(++bench.joins)),
                                 media::RoomOptions{.auto_subscribe = false}));
    if (!joined) {
      state.SkipWithError(joined.error().debug().c_str());
      return;
    }
    std::mutex lock;
    std::optional<sharing::ShareState> share(sharing::new_share_state({}, joined->room));
    bench.screen->start(content);
    std::optional<Ticker> ticker(std::in_place, lock, *share);
    const auto fail = [&](const std::string& what) {
      bench.screen->stop();
      ticker.reset();
      state.SkipWithError(what.c_str());
    };

    // The room's first publication, which also makes what every later one shares.
    Publication first = publish(bench, *share, lock, variant.options);
    if (!first.error.empty() || !wait_for_frames(bench, first.sid, 3))
      return fail("the first publication reached the consultant: " + first.error);
    unpublish(bench, *share, lock);
    bench.screen->stop();
    std::this_thread::sleep_for(1s);
    const double heap_before = heap_bytes();
    const double rss_before = resident_bytes();
    bench.screen->start(content);

    Publication measured = publish(bench, *share, lock, variant.options);
    if (!measured.error.empty() || !wait_for_frames(bench, measured.sid, 3))
      return fail("the publication reached the consultant: " + measured.error);
    std::this_thread::sleep_for(2s);
    if (const char* dir = std::getenv("KESTRANO_BENCH_FRAMES"); dir && *dir)
      bench.server->command({{"cmd", "save_frames"},
                             {"dir", std::string(dir) + "/" + name.substr(name.find('/') + 1)},
                             {"count", 2},
                             {"every", 20}});
    const Json stats_before = bench.stats(measured.sid);
    const std::size_t delays_before = bench.track(measured.sid).at("delays_ms").size();
    const auto start = Clock::now();
    const double cpu_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - bench.screen->cpu();
    const std::uint64_t ticks_before = ticker->ticks();
    const double tick_cpu_before = ticker->cpu();
    const std::uint64_t page_frames_before = bench.track(measured.sid).value("frames", 0ull);
    std::this_thread::sleep_for(kMeasured);
    const double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - bench.screen->cpu() - cpu_before;
    const auto ticks = static_cast<double>(ticker->ticks() - ticks_before);
    const double tick_cpu = ticker->cpu() - tick_cpu_before;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double load = load_average();
    const Json stats_after = bench.stats(measured.sid);
    const Json track = bench.track(measured.sid);
    const Json delays = track.at("delays_ms");

    unpublish(bench, *share, lock);
    bench.screen->stop();
    std::this_thread::sleep_for(1s);
    const double kept = heap_bytes() - heap_before;
    const double kept_rss = resident_bytes() - rss_before;
    ticker.reset();
    share.reset();
    joined->room.reset();

    std::vector<double> window;
    for (std::size_t i = delays_before; i < delays.size(); ++i)
      window.push_back(delays[i].get<double>());
    const auto delta = [&](const char* field) {
      return static_cast<double>(stats_after.value(field, 0ull) - stats_before.value(field, 0ull));
    };
    state.SetIterationTime(cpu / std::max(ticks, 1.0));
    const std::map<std::string, double> counters = {
        {"fps", delta("frames_decoded") / seconds},
        {"kbps", delta("bytes_received") * 8 / seconds / 1000},
        {"delay_p50_ms", median(window)},
        {"kept_MiB", kept / kMiB},
        {"kept_rss_MiB", kept_rss / kMiB},
        {"cpu_pct", 100 * cpu / seconds},
        {"tick_ms", 1000 * tick_cpu / std::max(ticks, 1.0)},
        {"page_fps",
         static_cast<double>(track.value("frames", 0ull) - page_frames_before) / seconds},
        {"height", stats_after.value("height", 0.0)},
        {"load", load},
    };
    auto& record = counters_by_benchmark()[name];
    for (const auto& [name, value] : counters) {
      state.counters[name] = value;
      record[name].push_back(value);
    }
    state.SetLabel(stats_after.value("codec", std::string()));
  }
}

void register_benchmarks() {
  static const std::vector<Variant> all = variants();
  for (const Variant& variant : all) {
    for (const auto& [content, what] : {std::pair{Screen::Content::Text, "text"},
                                        std::pair{Screen::Content::Colours, "colours"}}) {
      const std::string name = "BM_ShareCost/" + std::string(variant.name) + "/" + what;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [name, &variant, content = content](benchmark::State& state) {
                                     BM_ShareCost(state, name, variant, content);
                                   })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using kestrano::bench::Ratio;
  // Started before the rounds are pinned: the server's processes run where the system puts them.
  Bench::get();
  register_benchmarks();
  const int status = kestrano::bench::ratio_main(
      argc, argv,
      {Ratio("CPU per frame, text: chosen / SDK defaults",
             {"BM_ShareCost/chosen/text/iterations:1/manual_time"},
             {"BM_ShareCost/sdk_defaults/text/iterations:1/manual_time"}),
       Ratio("CPU per frame, colours: chosen / SDK defaults",
             {"BM_ShareCost/chosen/colours/iterations:1/manual_time"},
             {"BM_ShareCost/sdk_defaults/colours/iterations:1/manual_time"})},
      2);
  std::printf("\nmedians over the rounds:\n");
  for (const auto& [name, counters] : counters_by_benchmark()) {
    std::printf("  %-48s", name.c_str());
    for (const auto& [counter, values] : counters)
      std::printf(" %s %.1f", counter.c_str(), median(values));
    std::printf("\n");
  }
  return status;
}
