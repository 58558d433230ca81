#include "osd/animation_disabler.h"

#include "base/log.h"

namespace kestrano::osd {

namespace {
// Broadcast to the running applications, not written to the user's profile: the setting is off
// for this logon session only, so no way out of the process (a crash, being killed) can leave the
// user's own setting changed for good.
constexpr UINT kBroadcastOnly = SPIF_SENDCHANGE;
}  // namespace

win32::Win32Result<std::shared_ptr<AnimationDisabler>> AnimationDisabler::new_(
    base::Generation generation) {
  ANIMATIONINFO current{sizeof(ANIMATIONINFO), 0};
  if (!SystemParametersInfoW(SPI_GETANIMATION, sizeof(ANIMATIONINFO), &current, 0))
    return base::unexpected(win32::Win32Error::last());
  bool changed = false;
  ANIMATIONINFO saved{sizeof(ANIMATIONINFO), 0};
  if (current.iMinAnimate != 0) {
    ANIMATIONINFO off{sizeof(ANIMATIONINFO), 0};
    if (!SystemParametersInfoW(SPI_SETANIMATION, sizeof(ANIMATIONINFO), &off, kBroadcastOnly))
      return base::unexpected(win32::Win32Error::last());
    saved = current;
    changed = true;
  }
  return std::shared_ptr<AnimationDisabler>(new AnimationDisabler(generation, changed, saved));
}

AnimationDisabler::~AnimationDisabler() {
  if (!changed_)
    return;
  if (!SystemParametersInfoW(SPI_SETANIMATION, sizeof(ANIMATIONINFO), &saved_, kBroadcastOnly))
    base::log_error(base::module_target(generation_, base::Module::AnimationDisabler),
                    "Unable to restore animation properties on the system: ",
                    win32::Win32Error::last().display());
}

}  // namespace kestrano::osd
