// The animation disabler against the desktop model on Linux and the real setting under Wine.
#include "osd/animation_disabler.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fatal.h"
#include "base/log.h"
#include "win32/api.h"
#ifndef _WIN32
#include "win32/sim/desktop.h"
#endif

namespace kestrano::osd {
namespace {

class AnimationDisablerTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    win32::sim::reset();
#endif
  }
};

// The animation setting through the system call itself, so that the same test runs everywhere.
int read_animation() {
  ANIMATIONINFO info{sizeof(ANIMATIONINFO), -1};
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETANIMATION, sizeof info, &info, 0));
  return info.iMinAnimate;
}
void write_animation(int value) {
  ANIMATIONINFO info{sizeof(ANIMATIONINFO), value};
  EXPECT_TRUE(SystemParametersInfoW(SPI_SETANIMATION, sizeof info, &info, 0));
}
// Whether the system keeps the animation setting (Wine answers TRUE and keeps nothing).
bool animation_is_stored() {
  int before = read_animation();
  write_animation(before ? 0 : 1);
  bool stored = read_animation() != before;
  write_animation(before);
  return stored;
}

TEST_F(AnimationDisablerTest, AnimationDisablerSwitchesOffAndRestores) {
  if (!animation_is_stored()) {
    // Without a stored setting the disabler sees the animation as it is reported, switches it off
    // if it is on, and its restore still succeeds; nothing is logged.
    base::ScopedLogCapture logs;
    int reported = read_animation();
    auto d = osd::AnimationDisabler::new_(base::Generation::Current);
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)->changed(), reported != 0);
    d->reset();
    EXPECT_FALSE(logs.contains("Unable to restore"));
    return;
  }
  write_animation(1);
  {
    auto first = osd::AnimationDisabler::new_(base::Generation::Current);
    ASSERT_TRUE(first);
    EXPECT_TRUE((*first)->changed());
    EXPECT_EQ(read_animation(), 0);
    // A second engine in turn finds the animation off and keeps nothing.
    auto second = osd::AnimationDisabler::new_(base::Generation::Current);
    ASSERT_TRUE(second);
    EXPECT_FALSE((*second)->changed());
    first->reset();
    EXPECT_EQ(read_animation(), 1);  // only the first one's drop restores
    write_animation(0);
    second->reset();
    EXPECT_EQ(read_animation(), 0);
  }
  // Made while the animation is already off: nothing changed, nothing restored.
  auto off = osd::AnimationDisabler::new_(base::Generation::Legacy);
  ASSERT_TRUE(off);
  EXPECT_FALSE((*off)->changed());
  off->reset();
  EXPECT_EQ(read_animation(), 0);
  write_animation(1);
}

#ifndef _WIN32
namespace sim = win32::sim;

// The setting is switched off for the session only, never in the user's profile: however the
// process ends (a fatal error, an uncaught exception, a signal, being killed), the next logon
// starts with the user's own setting.
TEST_F(AnimationDisablerTest, TheUsersProfileKeepsTheSetting) {
  sim::set_animation(1);
  {
    auto disabler = osd::AnimationDisabler::new_(base::Generation::Current);
    ASSERT_TRUE(disabler);
    EXPECT_EQ(sim::animation(), 0);
    EXPECT_EQ(sim::profile_animation(), 1);
  }
  EXPECT_EQ(sim::animation(), 1);
  EXPECT_EQ(sim::profile_animation(), 1);
  // A process that ends without its restore leaves the profile as the user had it.
  EXPECT_EXIT(
      {
        auto disabler = osd::AnimationDisabler::new_(base::Generation::Current);
        if (sim::animation() != 0 || sim::profile_animation() != 1)
          std::_Exit(1);
        base::fatal("Bug: ends with the animation off");
      },
      ::testing::ExitedWithCode(base::kFatalExitCode), "Bug: ends with the animation off");
}

TEST_F(AnimationDisablerTest, AnimationFailuresAreErrorsAndAFailedRestoreIsLogged) {
  sim::set_animation(1);
  sim::fail_next("SystemParametersInfoW", 5);
  auto failed = osd::AnimationDisabler::new_(base::Generation::Current);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 5u);
  sim::fail_next("SystemParametersInfoW", 5, 1, 1);  // the read succeeds, the switch fails
  EXPECT_FALSE(osd::AnimationDisabler::new_(base::Generation::Current).has_value());
  EXPECT_EQ(sim::animation(), 1);
  for (base::Generation g : {base::Generation::Current, base::Generation::Legacy}) {
    auto d = osd::AnimationDisabler::new_(g);
    ASSERT_TRUE(d);
    base::ScopedLogCapture logs;
    sim::fail_next("SystemParametersInfoW", 1400);
    d->reset();
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].level, base::Level::Error);
    EXPECT_EQ(logs.records()[0].message,
              "Unable to restore animation properties on the system: Win32 error code: 1400");
    EXPECT_EQ(logs.records()[0].target,
              g == base::Generation::Current
                  ? "kestrano_lib::client::os::win32::animation_disabler"
                  : "kestrano_lib::client25::os::win32::animation_disabler");
    sim::set_animation(1);
  }
}
#endif

}  // namespace
}  // namespace kestrano::osd
