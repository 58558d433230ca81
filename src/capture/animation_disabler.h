// Switches off the minimize and restore animation for as long as it lives, and puts the user's
// setting back when the last holder lets go.
#pragma once

#include <memory>

#include "capture/generation.h"
#include "capture/win_error.h"
#include "win32/api.h"

namespace kestrano::capture {

class AnimationDisabler {
 public:
  // Reads the setting and switches the animation off when it is on. (`new` in the design, which
  // C++ reserves.)
  static Win32Result<std::shared_ptr<AnimationDisabler>> new_(Generation generation);

  AnimationDisabler(const AnimationDisabler&) = delete;
  AnimationDisabler& operator=(const AnimationDisabler&) = delete;
  // Restores the saved setting when this disabler changed it; a failure is only logged.
  ~AnimationDisabler();

  bool changed() const { return changed_; }

 private:
  AnimationDisabler(Generation generation, bool changed, ANIMATIONINFO saved)
      : generation_(generation), changed_(changed), saved_(saved) {}

  Generation generation_;
  bool changed_;
  ANIMATIONINFO saved_;
};

}  // namespace kestrano::capture
