// The overlay engine: a dedicated overlay thread with a Win32 message loop that owns the overlay
// window, the tools, the pointer sprites and the damage. Other threads reach it only by posting
// boxed commands as thread messages.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "base/log_targets.h"
#include "base/result.h"
#include "osd/animation_disabler.h"
#include "osd/config.h"
#include "osd/message.h"
#include "osd/overlay.h"
#include "osd/state.h"
#include "win32/win_error.h"

namespace kestrano::osd {

// 0 until the overlay thread has made its message queue, then that thread's Win32 id.
using ThreadIdCell = std::shared_ptr<std::atomic<DWORD>>;

// The overlay thread's message loop as its holders see it. Releasing the last holder tells the
// loop to quit and waits until the thread has ended (its window and class released).
class MsgLoop {
 public:
  MsgLoop(ThreadIdCell thread_id, std::thread thread)
      : thread_id_(std::move(thread_id)), thread_(std::move(thread)) {}
  MsgLoop(const MsgLoop&) = delete;
  MsgLoop& operator=(const MsgLoop&) = delete;
  ~MsgLoop();

  // The overlay thread's id, waiting (giving up the processor) until it is published.
  DWORD thread_id() const;

 private:
  ThreadIdCell thread_id_;
  std::optional<std::thread> thread_;
};

// Posts one command to the overlay thread; callable from any thread. Waits without bound for the
// thread to publish its id, which it does as its first act.
Win32Result<void> post_to_msgloop(const MsgLoop& msgloop, OsdMessage message);
// The same, from the overlay thread to its own loop (the window's event sink), without holding a
// share of the loop: the last share's release waits for the thread, so the thread takes none.
Win32Result<void> post_to_own_msgloop(OsdMessage message);

// Shared by the session and every viewer-pointer painter.
struct Win32Osd {
  std::shared_ptr<MsgLoop> msgloop;
  // Upgraded by painters only to read the overlay's rectangle.
  std::weak_ptr<OverlayCell> overlay;
  // The client generation that made the engine (log targets, id counter).
  Generation generation = Generation::Current;
  // The drawing commands posted to the overlay thread and not yet handled.
  std::shared_ptr<std::atomic<int>> tool_commands = std::make_shared<std::atomic<int>>(0);
};

// The drawing commands (use a tool, stop it) that may wait for the overlay thread at once. A peer
// decides how fast they come; bounded, they never fill the thread's queue (10,000 messages), whose
// overflow ends the process. A command beyond the bound is refused, and the peer told so.
inline constexpr int kMaxToolCommandsInFlight = 64;
inline constexpr std::string_view kToolCommandRefused =
    "Too many drawing commands are waiting; this one was dropped";
struct ToolCommandRefused {};

// What a session keeps; copies share both parts, and the last copy's release restores the
// animation setting and ends the message loop (once no painter holds the Win32Osd any more).
struct OsdEngine {
  std::shared_ptr<osd::AnimationDisabler> disabler;
  std::shared_ptr<Win32Osd> osd;
};

struct OsdOptions {
  Generation generation = Generation::Current;
  // The clock of the tools' fading; the steady clock when empty.
  OsdClock clock;
};

// Steps of create_osd up to the finished engine: switches the animation off, starts the overlay
// thread, has it create the overlay window and waits until it exists. Every failure ends the
// process.
OsdEngine make_osd_engine(const OsdOptions& options = {});

// The job that the application's main thread runs: makes the engine and sends it on the one-shot
// channel. `Sender` has `send(OsdEngine)` returning a result that holds the engine when the
// receiving end is gone; the engine is then dropped at once, which quits the new loop again.
template <class Sender>
void create_osd(Sender reply, const OsdOptions& options = {}) {
  auto sent = reply.send(make_osd_engine(options));
  (void)sent;
}

// The engine posts. Each failed post ends the process with its own text. The drawing commands are
// refused instead while kMaxToolCommandsInFlight of them wait.
base::Result<std::weak_ptr<ToolToken>, ToolCommandRefused> post_use_highlighter(
    const Win32Osd& osd, const ToolConfig& config);
base::Result<std::weak_ptr<ToolToken>, ToolCommandRefused> post_use_rectangle(
    const Win32Osd& osd, const ToolConfig& config);
base::Result<void, ToolCommandRefused> post_stop_tool(const Win32Osd& osd);
void post_show_pointer(const Win32Osd& osd, std::uint64_t id, std::int32_t x, std::int32_t y,
                       image::RgbaImage image);
void post_update_pointer(const Win32Osd& osd, std::uint64_t id, image::RgbaImage image);
void post_hide_pointer(const Win32Osd& osd, std::uint64_t id);

// The body of the overlay thread.
void run_osd_thread(OsdState state, ThreadIdCell thread_id);

}  // namespace kestrano::osd
