// Helpers for tests of the media-room layer: running its coroutines to their end from a test
// (task_runner.h), and waiting for room events with a limit, so that a missing event fails the test
// instead of hanging it.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "async/channel.h"
#include "media/room.h"
#include "media/task_runner.h"

namespace kestrano::media::testing {

// The next event within the limit, or nothing.
inline std::optional<RoomEvent> next_event(async::UnboundedReceiver<RoomEvent>& events,
                                           std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto event = events.try_recv())
      return event;
    if (events.senders_gone() || std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The next event of type E within the limit, passing over events of the kinds in Skip (by
// default the Other events, which a real server sends many of: track and quality updates).
template <class E, class... Skip>
std::optional<E> next_event_of(async::UnboundedReceiver<RoomEvent>& events,
                               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto event = next_event(events, std::max(left, std::chrono::milliseconds(0)));
    if (!event)
      return std::nullopt;
    if (auto* wanted = std::get_if<E>(&*event))
      return std::move(*wanted);
    const bool skipped = std::holds_alternative<room_event::Other>(*event) ||
                         (std::holds_alternative<Skip>(*event) || ...);
    if (!skipped) {
      ADD_FAILURE() << "unexpected room event " << debug_form(*event);
      return std::nullopt;
    }
  }
}

}  // namespace kestrano::media::testing
