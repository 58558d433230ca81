#include "osd/animation_disabler.h"

#include "base/log.h"

namespace kestrano::osd {

namespace {
constexpr UINT kUpdateAndBroadcast = SPIF_UPDATEINIFILE | SPIF_SENDCHANGE;
}

win32::Win32Result<std::shared_ptr<AnimationDisabler>> AnimationDisabler::new_(
    base::Generation generation) {
  ANIMATIONINFO current{sizeof(ANIMATIONINFO), 0};
  if (!SystemParametersInfoW(SPI_GETANIMATION, sizeof(ANIMATIONINFO), &current, 0))
    return base::unexpected(win32::Win32Error::last());
  bool changed = false;
  ANIMATIONINFO saved{sizeof(ANIMATIONINFO), 0};
  if (current.iMinAnimate != 0) {
    ANIMATIONINFO off{sizeof(ANIMATIONINFO), 0};
    if (!SystemParametersInfoW(SPI_SETANIMATION, sizeof(ANIMATIONINFO), &off, kUpdateAndBroadcast))
      return base::unexpected(win32::Win32Error::last());
    saved = current;
    changed = true;
  }
  return std::shared_ptr<AnimationDisabler>(new AnimationDisabler(generation, changed, saved));
}

AnimationDisabler::~AnimationDisabler() {
  if (!changed_)
    return;
  if (!SystemParametersInfoW(SPI_SETANIMATION, sizeof(ANIMATIONINFO), &saved_, kUpdateAndBroadcast))
    base::log_error(base::module_target(generation_, base::Module::AnimationDisabler),
                    "Unable to restore animation properties on the system: ",
                    win32::Win32Error::last().display());
}

}  // namespace kestrano::osd
