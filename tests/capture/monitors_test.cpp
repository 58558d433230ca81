/*
 * Tests listing monitors, looking one up and opening its device context against the simulated
 * desktop, which each test seeds with sim::reset and TearDown resets again so no monitors or
 * injected failures carry into the next test. Labels take what follows DISPLAY in the device name,
 * results keep the simulated order, a name without DISPLAY fails the whole list, and removed
 * handles and injected Win32 failures come back as distinct errors.
 */
#include "capture/monitors.h"

#include <gtest/gtest.h>

#include "win32/sim/desktop.h"

namespace kestrano::capture {
namespace {

namespace sim = win32::sim;

class MonitorsTest : public testing::Test {
 protected:
  void TearDown() override { sim::reset(); }
};

TEST_F(MonitorsTest, LabelsDeviceNamesAndOrder) {
  // The primary monitor is listed second, and the results keep this order; a bare DISPLAY with no
  // number still gets a label.
  sim::reset({{u"\\\\.\\DISPLAY12", {1920, 0, 3200, 1024}, false},
              {u"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, true},
              {u"\\\\.\\DISPLAY", {-800, 0, 0, 600}, false}});
  auto monitors = list_monitors();
  ASSERT_TRUE(monitors.has_value()) << monitors.error();
  ASSERT_EQ(monitors->size(), 3u);
  EXPECT_EQ((*monitors)[0].label, "Display 12");
  EXPECT_EQ((*monitors)[1].label, "Display 1");
  EXPECT_EQ((*monitors)[2].label, "Display ");
  const auto& first = (*monitors)[0];
  EXPECT_EQ(first.device_name, std::basic_string<WCHAR>(u"\\\\.\\DISPLAY12"));
  // Checks that the character just past the stored name is NUL, so c_str ends where the name does.
  EXPECT_EQ(first.device_name.c_str()[first.device_name.size()], WCHAR(0));
  EXPECT_EQ(first.bounds.left, 1920);
  EXPECT_EQ(first.bounds.right, 3200);
  EXPECT_EQ(first.bounds.bottom, 1024);
  auto info = get_monitor_info(first.handle);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->label, "Display 12");
}

TEST_F(MonitorsTest, ADeviceNameWithoutDisplayFailsTheWholeList) {
  sim::reset({{u"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, true},
              {u"\\\\.\\SCREEN2", {1920, 0, 3840, 1080}, false}});
  auto monitors = list_monitors();
  ASSERT_FALSE(monitors.has_value());
  EXPECT_EQ(monitors.error(),
            "WinAPI bug: invalid display name, which does not contain the DISPLAY");
}

TEST_F(MonitorsTest, GetMonitorInfoOfAnUnknownHandleFails) {
  sim::reset();
  HMONITOR removed = sim::add_monitor({u"\\\\.\\DISPLAY2", {1920, 0, 3840, 1080}, false});
  sim::remove_monitor(removed);
  auto info = get_monitor_info(removed);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), "Failed to get the monitor info");
}

TEST_F(MonitorsTest, OpenMonitorDc) {
  sim::reset();
  HMONITOR second = sim::add_monitor({u"\\\\.\\DISPLAY2", {1920, 0, 3840, 1080}, false});
  // Comparing DC counts before and after the scope checks that the DC opened by open_monitor_dc is
  // released when dc is destroyed.
  const auto before = sim::object_counts();
  {
    auto dc = open_monitor_dc(second);
    ASSERT_TRUE(dc.has_value()) << dc.error().text();
    EXPECT_EQ(dc->bounds.left, 1920);
    // The origin is 0,0 even though the monitor's bounds start at x=1920.
    EXPECT_EQ(dc->origin.x, 0);
    EXPECT_EQ(dc->origin.y, 0);
    EXPECT_NE(dc->dc.dc(), nullptr);
  }
  EXPECT_EQ(sim::object_counts().dcs, before.dcs);
  sim::remove_monitor(second);  // unplugged: its old handle is no longer found
  auto gone = open_monitor_dc(second);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "Could not find the requested monitor");
  EXPECT_FALSE(gone.error().is_win32());
}

TEST_F(MonitorsTest, OpenMonitorDcPassesOnTheWin32Error) {
  sim::reset();
  auto monitors = list_monitors();
  ASSERT_TRUE(monitors.has_value());
  // The next CreateDCW call fails with code 8, which open_monitor_dc passes on as a Win32 error
  // carrying that number.
  sim::fail_next("CreateDCW", ERROR_NOT_ENOUGH_MEMORY);
  auto dc = open_monitor_dc(monitors->at(0).handle);
  ASSERT_FALSE(dc.has_value());
  ASSERT_TRUE(dc.error().is_win32());
  EXPECT_EQ(dc.error().text(), "Win32 error code: 8");
}

}  // namespace
}  // namespace kestrano::capture
