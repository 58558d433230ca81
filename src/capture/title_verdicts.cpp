/*
 * Keeps the remembered verdicts in two generations behind one mutex. find looks in the newer
 * generation first and moves a hit from the older one into it, remember adds to the newer one, and
 * make_room turns the newer generation into the older one once a title would not fit.
 */
#include "capture/title_verdicts.h"

#include <mutex>
#include <utility>

namespace kestrano::capture {

std::optional<TitleMatch> TitleVerdicts::find(std::string_view title) {
  std::lock_guard lock(mutex_);
  if (const auto found = newer_.verdicts.find(title); found != newer_.verdicts.end())
    return found->second;
  const auto found = older_.verdicts.find(title);
  if (found == older_.verdicts.end())
    return std::nullopt;
  // Still in use: into the newer generation.
  auto node = older_.verdicts.extract(found);
  older_.bytes -= cost(node.key());
  const TitleMatch match = node.mapped();
  // The node is already out of older_, so a rotation here keeps it: with 2048 titles in the newer
  // generation, a 10-byte title (cost 74) ends up alone in the fresh newer generation at 74 bytes.
  make_room(cost(node.key()));
  newer_.bytes += cost(node.key());
  newer_.verdicts.insert(std::move(node));
  return match;
}

void TitleVerdicts::remember(std::string_view title, TitleMatch match) {
  // Checked before locking: with the default 1 MiB limit, a title longer than 1,048,512 bytes
  // costs more than a generation and is never kept; a titles limit of 0 turns remembering off.
  if (limits_.titles == 0 || cost(title) > limits_.bytes)
    return;
  std::lock_guard lock(mutex_);
  // Another thread may have decided the same title meanwhile.
  if (newer_.verdicts.contains(title))
    return;
  make_room(cost(title));
  newer_.bytes += cost(title);
  newer_.verdicts.emplace(std::string(title), match);
}

void TitleVerdicts::make_room(std::size_t cost) {
  if (newer_.verdicts.size() < limits_.titles && newer_.bytes + cost <= limits_.bytes)
    return;
  older_ = std::move(newer_);
  newer_ = Generation{};
}

std::size_t TitleVerdicts::titles() const {
  std::lock_guard lock(mutex_);
  return newer_.verdicts.size() + older_.verdicts.size();
}

std::size_t TitleVerdicts::bytes() const {
  std::lock_guard lock(mutex_);
  return newer_.bytes + older_.bytes;
}

}  // namespace kestrano::capture
