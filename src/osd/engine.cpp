#include "osd/engine.h"

#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/deadlock.h"
#include "base/fatal.h"
#include "base/log.h"

namespace kestrano::osd {

using win32::fatal_win32;

namespace {

DWORD wait_for_thread_id(const std::atomic<DWORD>& cell) {
  DWORD id = cell.load(std::memory_order_acquire);
  while (id == 0) {
    SwitchToThread();
    id = cell.load(std::memory_order_acquire);
  }
  return id;
}

// The commands on their way to an overlay thread: each boxed command's address with the thread it
// was posted to. WM_USER reaches a thread's queue from anywhere (PostThreadMessageW from another
// process, PostMessageW to the overlay window), so the overlay thread takes an lParam as a command
// only when it finds it here, posted to itself, and removes it as it takes ownership.
class PostedCommands {
 public:
  void add(OsdMessage* message, DWORD thread) {
    std::lock_guard lock(mutex_);
    posted_.emplace(message, thread);
  }
  // Ownership of the command at this address when it was posted to this thread.
  std::unique_ptr<OsdMessage> take(LPARAM address, DWORD thread) {
    auto* message = reinterpret_cast<OsdMessage*>(address);
    std::lock_guard lock(mutex_);
    auto it = posted_.find(message);
    if (it == posted_.end() || it->second != thread)
      return nullptr;
    posted_.erase(it);
    return std::unique_ptr<OsdMessage>(message);
  }
  // The commands still queued for a thread that has left its loop.
  std::vector<std::unique_ptr<OsdMessage>> take_all(DWORD thread) {
    std::vector<std::unique_ptr<OsdMessage>> left;
    std::lock_guard lock(mutex_);
    for (auto it = posted_.begin(); it != posted_.end();) {
      if (it->second == thread) {
        left.emplace_back(it->first);
        it = posted_.erase(it);
      } else {
        ++it;
      }
    }
    return left;
  }

 private:
  base::Mutex mutex_;
  std::unordered_map<OsdMessage*, DWORD> posted_;
};

PostedCommands& posted_commands() {
  static auto* commands = new PostedCommands();  // used by threads that may outlive main
  return *commands;
}

}  // namespace

DWORD MsgLoop::thread_id() const {
  return wait_for_thread_id(*thread_id_);
}

MsgLoop::~MsgLoop() {
  const bool told = PostThreadMessageW(thread_id(), WM_QUIT, 0, 0) != FALSE;
  if (!thread_ || !thread_->joinable())
    return;
  // The release waits until the overlay thread has dropped its window, class, tools and sprites:
  // a thread left running would still hold them while the program makes the next engine, tears
  // down what the thread uses, or exits. Only when the thread cannot be told to quit, or the
  // release runs on the thread itself, is it left to finish on its own.
  if (told && thread_->get_id() != std::this_thread::get_id())
    thread_->join();
  else
    thread_->detach();
}

namespace {

Win32Result<void> post_to_thread(DWORD thread, OsdMessage message) {
  auto* boxed = new OsdMessage(std::move(message));
  posted_commands().add(boxed, thread);
  if (!PostThreadMessageW(thread, WM_USER, 0, reinterpret_cast<LPARAM>(boxed))) {
    const Win32Error error = Win32Error::last();
    // Not delivered: still ours, unless the thread took it while ending.
    posted_commands().take(reinterpret_cast<LPARAM>(boxed), thread);
    return base::unexpected(error);
  }
  return {};  // the overlay thread owns it now
}

}  // namespace

Win32Result<void> post_to_msgloop(const MsgLoop& msgloop, OsdMessage message) {
  return post_to_thread(msgloop.thread_id(), std::move(message));
}

Win32Result<void> post_to_own_msgloop(OsdMessage message) {
  return post_to_thread(GetCurrentThreadId(), std::move(message));
}

void run_osd_thread(OsdState state, ThreadIdCell thread_id) {
  MSG msg{};
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const DWORD self = GetCurrentThreadId();
  thread_id->store(self, std::memory_order_release);
  // When the last redraw tick came (GetTickCount), for the ticks taken out of turn below.
  DWORD last_tick = GetTickCount();
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1)
      break;
    if (msg.message == WM_USER && msg.hwnd == nullptr) {
      std::unique_ptr<OsdMessage> command = posted_commands().take(msg.lParam, self);
      if (!command) {
        base::log_warn(base::module_target(state.generation(), base::Module::Osd),
                       "Ignored a thread message that the engine did not post");
        continue;
      }
      state.handle(std::move(*command));
      state.redraw_timer_step();
      // The system makes a timer message only once the queue holds nothing else: while commands
      // keep coming faster than this thread handles them (a pointer's frames on a busy machine),
      // the redraw tick would never come and what they show would never be painted. A tick that
      // is a whole period late is taken out of turn and handled at once, not behind the queue as
      // the window's timer message would put it; the filter lets a quit through as well, which
      // ends the loop.
      if (GetTickCount() - last_tick >= 2 * kRedrawMilliseconds &&
          PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
          break;
        last_tick = GetTickCount();
        state.handle_event(TimerEvent{});
        state.redraw_timer_step();
      }
      continue;
    }
    if (msg.message == WM_TIMER)
      last_tick = GetTickCount();
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The state goes on this thread: window, class, tools and sprites; then the commands that were
  // still queued behind WM_QUIT.
  { OsdState ended = std::move(state); }
  { auto left = posted_commands().take_all(self); }
  thread_id.reset();
}

OsdEngine make_osd_engine(const OsdOptions& options) {
  // 1. The animation setting.
  auto disabler = osd::AnimationDisabler::new_(options.generation);
  if (!disabler)
    fatal_win32("Failed to create conn", disabler.error());

  // 2-4. The thread-id cell, the overlay thread and the loop.
  auto cell = std::make_shared<std::atomic<DWORD>>(0);
  std::thread thread;
  try {
    thread = std::thread(run_osd_thread, OsdState(options.generation, options.clock), cell);
  } catch (const std::system_error& error) {
    base::fatal(std::string("failed to spawn thread: ") + error.what());
  }
  auto msgloop = std::make_shared<MsgLoop>(cell, std::move(thread));

  // 5, 6. The window, made on the overlay thread.
  auto channel = std::make_shared<Rendezvous<std::weak_ptr<OverlayCell>>>();
  if (auto posted =
          post_to_msgloop(*msgloop, create_window_message(OverlayReply(channel), msgloop));
      !posted) {
    const Win32Error error = posted.error();
    channel.reset();
    msgloop.reset();
    disabler->reset();
    fatal_win32("Failed to create osd", error);
  }
  std::optional<std::weak_ptr<OverlayCell>> overlay = channel->receive();
  channel->close_receiver();
  if (!overlay)
    base::fatal("Bug: OSD state already dead");

  // 7. The engine.
  auto osd = std::make_shared<Win32Osd>(
      Win32Osd{std::move(msgloop), std::move(*overlay), options.generation});
  return OsdEngine{std::move(*disabler), std::move(osd)};
}

namespace {

void post_or_die(const Win32Osd& osd, OsdMessage message, const char* failure) {
  if (auto posted = post_to_msgloop(*osd.msgloop, std::move(message)); !posted)
    fatal_win32(failure, posted.error());
}

// One count of the waiting drawing commands, or nothing while the bound is reached.
std::optional<InFlight> take_tool_slot(const Win32Osd& osd) {
  if (osd.tool_commands->fetch_add(1, std::memory_order_acq_rel) >= kMaxToolCommandsInFlight) {
    osd.tool_commands->fetch_sub(1, std::memory_order_acq_rel);
    return std::nullopt;
  }
  return InFlight(osd.tool_commands);
}

base::Result<std::weak_ptr<ToolToken>, ToolCommandRefused> post_use_tool(const Win32Osd& osd,
                                                                         const ToolConfig& config,
                                                                         ToolKind kind) {
  std::optional<InFlight> slot = take_tool_slot(osd);
  if (!slot)
    return base::unexpected(ToolCommandRefused{});
  auto [message, token] = make_use_tool_message(config, kind);
  std::visit(
      [&](auto& command) {
        if constexpr (requires { command.in_flight; })
          command.in_flight = std::move(*slot);
      },
      message);
  post_or_die(osd, std::move(message), "Failed to post use highlighter message");
  return token;
}

}  // namespace

base::Result<std::weak_ptr<ToolToken>, ToolCommandRefused> post_use_highlighter(
    const Win32Osd& osd, const ToolConfig& config) {
  return post_use_tool(osd, config, ToolKind::Marker);
}

base::Result<std::weak_ptr<ToolToken>, ToolCommandRefused> post_use_rectangle(
    const Win32Osd& osd, const ToolConfig& config) {
  return post_use_tool(osd, config, ToolKind::Rectangle);
}

base::Result<void, ToolCommandRefused> post_stop_tool(const Win32Osd& osd) {
  std::optional<InFlight> slot = take_tool_slot(osd);
  if (!slot)
    return base::unexpected(ToolCommandRefused{});
  post_or_die(osd, StopHighlighter{std::move(*slot)}, "Failed to post stop highlighter message");
  return {};
}

void post_show_pointer(const Win32Osd& osd, std::uint64_t id, std::int32_t x, std::int32_t y,
                       image::RgbaImage image) {
  post_or_die(osd, ShowPointer{id, x, y, std::move(image)}, "Failed to post show pointer message");
}

void post_update_pointer(const Win32Osd& osd, std::uint64_t id, image::RgbaImage image) {
  post_or_die(osd, UpdatePointer{id, std::move(image)}, "Failed to post update pointer message");
}

void post_hide_pointer(const Win32Osd& osd, std::uint64_t id) {
  post_or_die(osd, HidePointer{id}, "Failed to post hide pointer message");
}

}  // namespace kestrano::osd
