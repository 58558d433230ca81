// What the title filter has decided about the titles it has seen. A title's verdict does not
// change while the filter stays the same, and every frame, share list and window list asks again
// about the same few titles, so each filter remembers its verdicts instead of matching a long list
// against every title on every frame.
//
// Bounded, so that a desktop (or a peer) that shows ever new titles cannot make it grow: the
// verdicts are kept in two generations, each of at most `titles` titles and `bytes` bytes. A
// verdict found in the older generation moves to the newer one; when the newer one is full, the
// older one is dropped and the newer one becomes the older. What is still in use therefore stays,
// and what has not been asked about for a generation goes. A title larger than a generation is
// never kept.
//
// Thread-safe: the frame tick, the share-list thread and the legacy session loop ask through
// copies of one filter at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/deadlock.h"

namespace kestrano::capture {

// How a non-empty title fares against the lists.
enum class TitleMatch : std::uint8_t {
  // The block list matches it.
  BlockListed,
  // The block list does not, and an allow list exists that does not match it either.
  NotAllowListed,
  Allowed,
};

class TitleVerdicts {
 public:
  struct Limits {
    std::size_t titles;
    std::size_t bytes;
  };
  // A few thousand windows' titles: far more than a desktop shows at once.
  static constexpr Limits kDefaultLimits{2048, std::size_t{1} << 20};

  explicit TitleVerdicts(Limits limits = kDefaultLimits) : limits_(limits) {}
  TitleVerdicts(const TitleVerdicts&) = delete;
  TitleVerdicts& operator=(const TitleVerdicts&) = delete;

  std::optional<TitleMatch> find(std::string_view title);
  void remember(std::string_view title, TitleMatch match);

  // How many titles and how many bytes are kept now, both generations together.
  std::size_t titles() const;
  std::size_t bytes() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  using Map = std::unordered_map<std::string, TitleMatch, Hash, std::equal_to<>>;
  struct Generation {
    Map verdicts;
    std::size_t bytes = 0;
  };

  // What one kept title costs: its text and about what the map spends on an entry.
  static std::size_t cost(std::string_view title) { return title.size() + 64; }
  // Makes room for one title of `cost` in the newer generation. Holds `mutex_`.
  void make_room(std::size_t cost);

  const Limits limits_;
  mutable base::Mutex mutex_;
  Generation newer_;
  Generation older_;
};

}  // namespace kestrano::capture
