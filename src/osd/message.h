// The commands of the overlay thread and the events of its window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "base/deadlock.h"
#include "image/rgba_image.h"
#include "osd/config.h"

namespace kestrano::osd {

class MsgLoop;
struct OverlayCell;

// Input of the drawing tools; coordinates are canvas pixels.
struct ToolPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ToolPoint&, const ToolPoint&) = default;
};
struct ToolRelease {
  friend bool operator==(const ToolRelease&, const ToolRelease&) = default;
};
struct ToolStop {
  friend bool operator==(const ToolStop&, const ToolStop&) = default;
};
struct ToolTick {
  friend bool operator==(const ToolTick&, const ToolTick&) = default;
};
using ToolInput = std::variant<ToolPoint, ToolRelease, ToolStop, ToolTick>;

// What the overlay window's procedure reports; coordinates are client (canvas) coordinates.
struct MouseDown {
  bool right = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const MouseDown&, const MouseDown&) = default;
};
struct MouseUp {
  bool right = false;
  friend bool operator==(const MouseUp&, const MouseUp&) = default;
};
struct MouseMove {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
struct Escape {
  friend bool operator==(const Escape&, const Escape&) = default;
};
struct TimerEvent {
  friend bool operator==(const TimerEvent&, const TimerEvent&) = default;
};
using WindowEvent = std::variant<MouseDown, MouseUp, MouseMove, Escape, TimerEvent>;

// A channel without buffer for one value: the overlay thread answers the creator with it.
template <class T>
class Rendezvous {
 public:
  // Hands the value over; false when the receiver is no longer waiting.
  bool send(T value) {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_)
      return false;
    value_ = std::move(value);
    cv_.notify_all();
    return true;
  }
  // The sender gives up without a value.
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_alive_ = false;
    cv_.notify_all();
  }
  // Waits for the value; nothing when the sender is gone without one.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return value_.has_value() || !sender_alive_; });
    return std::exchange(value_, std::nullopt);
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
  }

 private:
  base::Mutex mutex_;
  base::ConditionVariable cv_;
  std::optional<T> value_;
  bool sender_alive_ = true;
  bool receiver_alive_ = true;
};

// The sending end; dropping it without a send tells the receiver that the sender is gone.
template <class T>
class RendezvousSender {
 public:
  explicit RendezvousSender(std::shared_ptr<Rendezvous<T>> channel)
      : channel_(std::move(channel)) {}
  RendezvousSender(RendezvousSender&&) noexcept = default;
  RendezvousSender& operator=(RendezvousSender&&) noexcept = default;
  ~RendezvousSender() {
    if (channel_)
      channel_->close_sender();
  }
  bool send(T value) {
    auto channel = std::move(channel_);
    const bool sent = channel->send(std::move(value));
    channel->close_sender();
    return sent;
  }

 private:
  std::shared_ptr<Rendezvous<T>> channel_;
};

using OverlayReply = RendezvousSender<std::weak_ptr<OverlayCell>>;

// Carried by a drawing command on its way to the overlay thread: one count of the commands posted
// and not yet handled, given back when the command is released (handled, or dropped unhandled).
class InFlight {
 public:
  InFlight() = default;
  explicit InFlight(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
  InFlight(InFlight&& other) noexcept = default;
  InFlight& operator=(InFlight&& other) noexcept {
    release();
    count_ = std::move(other.count_);
    return *this;
  }
  ~InFlight() { release(); }

 private:
  void release() {
    if (count_)
      count_->fetch_sub(1, std::memory_order_acq_rel);
    count_.reset();
  }
  std::shared_ptr<std::atomic<int>> count_;
};

struct UseHighlighter {
  std::shared_ptr<ToolToken> token;
  ToolConfig config;
  InFlight in_flight;
};
struct UseRectangle {
  std::shared_ptr<ToolToken> token;
  ToolConfig config;
  InFlight in_flight;
};
struct StopHighlighter {
  InFlight in_flight;
};
struct ShowPointer {
  std::uint64_t id = 0;
  // Top-left corner on the overlay canvas.
  std::int32_t x = 0;
  std::int32_t y = 0;
  image::RgbaImage image;
};
struct UpdatePointer {
  std::uint64_t id = 0;
  image::RgbaImage image;
};
struct HidePointer {
  std::uint64_t id = 0;
};
// Produced on the overlay thread itself, never posted.
struct Input {
  ToolInput input;
};
struct CreateWindowRequest {
  OverlayReply reply;
  std::weak_ptr<MsgLoop> sink;
};
struct WindowEventRequest {
  WindowEvent event;
};
struct WindowMessage {
  std::variant<CreateWindowRequest, WindowEventRequest> message;
};

// One command for the overlay thread, moved to the heap when posted and released by the overlay
// thread once handled.
using OsdMessage = std::variant<UseHighlighter, UseRectangle, StopHighlighter, ShowPointer,
                                UpdatePointer, HidePointer, Input, WindowMessage>;

// The window commands, built out of line: g++ 12 with optimisation warns about the nested
// variant's other alternative, which is never read.
OsdMessage window_event_message(WindowEvent event);
OsdMessage create_window_message(OverlayReply reply, std::weak_ptr<MsgLoop> sink);

// The use command for a tool with a fresh token, and the weak reference to that token.
std::pair<OsdMessage, std::weak_ptr<ToolToken>> make_use_tool_message(const ToolConfig& config,
                                                                      ToolKind kind);

}  // namespace kestrano::osd
