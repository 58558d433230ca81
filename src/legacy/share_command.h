// What the session loop tells the legacy media-room client: the share mode asked for on the ctl
// channel and the application filter of the last bwlist command. The commands travel over the
// share command queue and are applied by the media-room client in queue order.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "capture/title_filter.h"

namespace kestrano::legacy {

// What the consultant wants to see: nothing, the last picture, a screen (its monitor handle) or a
// window (its window handle).
struct ShareMode {
  enum class Kind : std::uint8_t { Nothing, Freeze, Display, Window };
  Kind kind = Kind::Nothing;
  // The monitor handle of Display or the window handle of Window; meaningless otherwise.
  std::int64_t id = 0;

  friend bool operator==(const ShareMode&, const ShareMode&) = default;
};

struct ShareCommand {
  // The filter of a bwlist command; the session loop and the media-room client share its compiled
  // expressions.
  struct SetFilter {
    std::shared_ptr<const capture::ApplicationFilter> filter;
    bool strict = true;
  };
  struct SetShareMode {
    ShareMode mode;
  };
  std::variant<SetFilter, SetShareMode> command;
};

// An application filter with its strictness, as the session keeps it.
using ShareFilter = ShareCommand::SetFilter;

}  // namespace kestrano::legacy
