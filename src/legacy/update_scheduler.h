// Pacing of the client's own updates (the screen and window lists on ctl, the stop notices on
// draw, the thumbnails on thumbnail): at most one unanswered update per channel, a bounded wait for
// the server's answer, a minimum spacing between updates, and a fixed order of the channels. One
// pass runs on every tick of the update interval; the dispatch calls on_answer for every ok or err
// of the server on an updating channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "legacy/channel.h"

namespace kestrano::legacy {

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyDuration = std::chrono::steady_clock::duration;

// The monotonic clock of the session loop; tests pass a fake one.
using Clock = std::function<SteadyTime()>;
Clock steady_clock();

struct UpdateScheduler {
  // While no answer is awaited the earliest time of the channel's next update; while one is
  // awaited the deadline of that wait.
  SteadyTime check_at;
  // When the update now awaiting its answer was queued; absent when none is awaited.
  std::optional<SteadyTime> waiting_since;

  explicit UpdateScheduler(SteadyTime start) : check_at(start) {}
};

// How long an update may wait for its answer before every pass reports it.
inline constexpr std::chrono::seconds kAnswerDeadline{90};

// The spacing of a channel's updates: after a pass with nothing to send, and after an answer
// counted from when the answered update was queued. 1 s for ctl and draw, 100 ms for thumbnail.
SteadyDuration update_spacing(Channel channel);

// What a channel's producer gives a pass: nothing to send, the bytes of one update, or an error
// whose text is logged and reported to the server.
struct ProducedUpdate {
  struct Nothing {};
  struct Error {
    std::string text;
  };
  std::variant<Nothing, std::vector<std::uint8_t>, Error> value;

  static ProducedUpdate nothing() { return {Nothing{}}; }
  static ProducedUpdate update(std::vector<std::uint8_t> bytes) { return {std::move(bytes)}; }
  static ProducedUpdate error(std::string text) { return {Error{std::move(text)}}; }
};

// An ok or an err of the server on the channel, after its permit has been lowered.
void on_answer(UpdateScheduler& scheduler, Channel channel, bool is_ok, SteadyTime now);

}  // namespace kestrano::legacy
