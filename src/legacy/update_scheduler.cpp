/*
 * Paces the updates: a fixed spacing per channel, and on_answer, which on the server's answer to
 * an update sets check_at so that updates start at least that spacing apart and clears the wait.
 */
#include "legacy/update_scheduler.h"

#include "base/log.h"
#include "base/log_targets.h"

namespace kestrano::legacy {

Clock steady_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

SteadyDuration update_spacing(Channel channel) {
  if (channel == Channel::Thumbnail)
    return std::chrono::milliseconds(100);
  return std::chrono::seconds(1);
}

void on_answer(UpdateScheduler& scheduler, Channel channel, bool is_ok, SteadyTime now) {
  // An answer with no update waiting changes nothing; only an extra ok is warned about.
  if (!scheduler.waiting_since) {
    if (is_ok)
      base::log_warn(base::targets::kClient25UpdateScheduler,
                     "Received an additional `ack` command, perhaps a bug on server");
    return;
  }
  const SteadyDuration spacing = update_spacing(channel);
  SteadyDuration elapsed = now - *scheduler.waiting_since;
  if (elapsed < SteadyDuration::zero())
    elapsed = SteadyDuration::zero();
  // With the thumbnail spacing of 100 ms, an answer after 30 ms sets check_at to now plus 70 ms;
  // one after 150 ms sets it to now. A negative elapsed time counts as zero.
  scheduler.check_at = elapsed >= spacing ? now : now + (spacing - elapsed);
  scheduler.waiting_since.reset();
}

}  // namespace kestrano::legacy
