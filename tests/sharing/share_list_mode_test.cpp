// Share modes with the share list that the client gathers itself (share/share_info.h, not part of
// the Windows build).
#include <gtest/gtest.h>

#include "share/share_info.h"
#include "share_test_support.h"
#include "sharing/share_mode.h"

namespace kestrano::sharing {
namespace {

using testing::identity_of;

class ShareListModeTest : public testing::ShareTest {};

TEST_F(ShareListModeTest, WindowsOfTheGatheredShareListCanBeShared) {
  HWND window = add_window("Spreadsheet", {50, 50, 450, 350}, 0xFF208040);
  offered_.record(share::gather_share_info(state_.application_filter, nullptr));
  ASSERT_TRUE(offered_.offers_window(identity_of(window)));
  ASSERT_TRUE(offered_.offers_screen(identity_of(monitors().front())));
  EXPECT_TRUE(set_mode(share_mode::Window{identity_of(window)}).has_value());
  // A window closed after the list was sent stays known; its class can no longer be read.
  desktop_->close_window(window);
  EXPECT_EQ(set_mode(share_mode::Window{identity_of(window)}).error(),
            "Could not set share mode on capturer");
}

}  // namespace
}  // namespace kestrano::sharing
