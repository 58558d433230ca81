// Switches off the minimize and restore animation for as long as it lives, for the logon session
// only (never in the user's profile), and puts the user's setting back when the last holder lets
// go.
#pragma once

#include <memory>

#include "base/log_targets.h"
#include "win32/api.h"
#include "win32/win_error.h"

namespace kestrano::osd {

class AnimationDisabler {
 public:
  // Reads the setting and switches the animation off when it is on. (`new` in the design, which
  // C++ reserves.)
  static win32::Win32Result<std::shared_ptr<AnimationDisabler>> new_(base::Generation generation);

  AnimationDisabler(const AnimationDisabler&) = delete;
  AnimationDisabler& operator=(const AnimationDisabler&) = delete;
  // Restores the saved setting when this disabler changed it; a failure is only logged.
  ~AnimationDisabler();

  bool changed() const { return changed_; }

 private:
  AnimationDisabler(base::Generation generation, bool changed, ANIMATIONINFO saved)
      : generation_(generation), changed_(changed), saved_(saved) {}

  base::Generation generation_;
  bool changed_;
  ANIMATIONINFO saved_;
};

}  // namespace kestrano::osd
