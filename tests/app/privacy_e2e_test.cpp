// What the consultant sees of windows that must stay hidden, with the real kestrano-client on a
// seeded desktop (program_session.h): the screen previews of the client information and of the
// periodic share list, decoded as the consultant decodes them, and the frames of a screen share
// and of two window shares, decoded at the media server. The customer's desktop changes while it is
// shared (the scene's control FIFO): a dialog of the shared window shows and is then retitled to a
// blocked title, a blocked window is raised above the task switcher, a blocked input-method window
// moves over the shared window, another window of a special window's process comes to the top.
// Each blocked window has a colour of its own that no frame or preview may hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/program_session.h"
#include "image/avif_decode.h"

namespace kestrano::testing {
namespace {

using namespace std::chrono_literals;
namespace rq = requests;
using Json = nlohmann::json;

struct Colour {
  const char* name;
  std::uint8_t rgb[3];
};

// Shown: the shared window, an allowed dialog of it, the special window.
constexpr Colour kReport{"report", {40, 200, 60}};
constexpr Colour kDialog{"dialog", {90, 160, 200}};
constexpr Colour kParts{"parts", {180, 140, 90}};
// Blocked, one colour per case.
constexpr Colour kBlockedColours[] = {
    {"other application", {255, 0, 255}},  // "Banking secrets", beside the shared window
    {"retitled dialog", {255, 0, 128}},    // the dialog once retitled
    {"tool window of the thread", {0, 0, 255}}, {"above the task switcher", {0, 255, 255}},
    {"input-method window", {128, 0, 255}},     {"window of the special process", {255, 0, 0}},
};
enum Blocked { kSecrets, kRetitled, kToolbox, kAboveSwitcher, kIme, kSpecialSibling };

// The shared windows, [left, top, right, bottom].
constexpr int kReportRect[4] = {40, 40, 440, 340};
constexpr int kPartsRect[4] = {650, 200, 930, 420};

std::string hex(const std::uint8_t (&rgb)[3]) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return text;
}

Json rect(int l, int t, int r, int b) {
  return Json::array({l, t, r, b});
}

// Every blocked window's title matches the block list "Banking*".
Json scene(const std::filesystem::path& control) {
  const auto& blocked = kBlockedColours;
  Json windows = Json::array({
      {{"title", "Notes"}, {"rect", rect(520, 60, 900, 180)}, {"color", "#E6DC78"}},
      {{"name", "report"},
       {"title", "Quarterly report"},
       {"rect", rect(kReportRect[0], kReportRect[1], kReportRect[2], kReportRect[3])},
       {"color", hex(kReport.rgb)},
       {"process", 1},
       {"thread", 1}},
      {{"title", "Banking secrets"},
       {"rect", rect(360, 200, 620, 420)},
       {"color", hex(blocked[kSecrets].rgb)}},
      // An owned dialog of the report, shown later.
      {{"name", "dialog"},
       {"title", "Report options"},
       {"rect", rect(60, 60, 200, 160)},
       {"color", hex(kDialog.rgb)},
       {"owner", "report"},
       {"process", 1},
       {"thread", 1},
       {"visible", false}},
      // A popup tool window of the report's thread.
      {{"title", "Banking toolbox"},
       {"rect", rect(240, 60, 320, 140)},
       {"color", hex(blocked[kToolbox].rgb)},
       {"process", 1},
       {"thread", 1},
       {"style", {"popup", "toolwindow"}}},
      // An input-method window, first beside the report.
      {{"name", "ime"},
       {"title", "Banking IME"},
       {"class", "IME"},
       {"rect", rect(460, 440, 600, 520)},
       {"color", hex(blocked[kIme].rgb)}},
      // The special window and another window of its process, first below it.
      {{"name", "sibling"},
       {"title", "Banking parts"},
       {"rect", rect(700, 250, 800, 350)},
       {"color", hex(blocked[kSpecialSibling].rgb)},
       {"process", 2}},
      {{"title", "Parts designer"},
       {"class", "PARTSWindowPart"},
       {"rect", rect(kPartsRect[0], kPartsRect[1], kPartsRect[2], kPartsRect[3])},
       {"color", hex(kParts.rgb)},
       {"process", 2}},
      // A blocked window over the report, first below the task switcher.
      {{"name", "popup"},
       {"title", "Banking popup"},
       {"rect", rect(240, 200, 330, 300)},
       {"color", hex(blocked[kAboveSwitcher].rgb)}},
      {{"title", "Task Switching"},
       {"class", "TaskListOverlayWnd"},
       {"rect", rect(620, 440, 940, 530)},
       {"color", "#808080"}},
  });
  return {{"monitors", Json::array({{{"rect", {0, 0, kScreenWidth, kScreenHeight}}}})},
          {"windows", windows},
          {"cursor", {900, 520}},
          {"control", control.string()}};
}

// Pixels of the picture within 40 of the colour in every channel.
int pixels_near(const image::RgbaImage& picture, const std::uint8_t (&rgb)[3]) {
  int n = 0;
  for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    bool near = true;
    for (int c = 0; c < 3; ++c)
      near = near && std::abs(int(picture.pixels[i + c]) - int(rgb[c])) <= 40;
    n += near;
  }
  return n;
}

const protocol::DesktopClientShareInfo* share_info_of(const protocol::FromDesktopClientMsg& m) {
  const auto* native = std::get_if<protocol::FromDesktopClientMsg::NativeClientMsg>(&m.msg);
  if (!native)
    return nullptr;
  if (const auto* helper =
          std::get_if<protocol::NativeClientMsg::HelperClientInfo>(&native->value.msg))
    return helper->value.DesktopClient ? &*helper->value.DesktopClient : nullptr;
  if (const auto* desktop =
          std::get_if<protocol::NativeClientMsg::DesktopClientMsg>(&native->value.msg)) {
    if (const auto* list =
            std::get_if<protocol::DesktopClientMsg::DesktopClientShareInfo>(&desktop->value.msg))
      return &list->value;
  }
  return nullptr;
}

class Privacy : public ProgramSessionTest {
 protected:
  // The screen preview of a client information or share list holds the shared window's colour and
  // none of the blocked ones.
  void expect_preview_hides_blocked(const protocol::FromDesktopClientMsg& message,
                                    const char* what) {
    SCOPED_TRACE(what);
    const protocol::DesktopClientShareInfo* info = share_info_of(message);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->Screens.size(), 1u);
    ASSERT_TRUE(info->Screens[0].Image.has_value());
    const image::RgbaImage preview =
        image::avif_reader::decode_with_aom(*info->Screens[0].Image).image;
    EXPECT_EQ(preview.width, 356u);
    EXPECT_GT(pixels_near(preview, kReport.rgb), 5000);
    for (const Colour& c : kBlockedColours)
      EXPECT_EQ(pixels_near(preview, c.rgb), 0) << c.name;
  }

  std::int64_t window_id(const protocol::FromDesktopClientMsg& message, const std::string& title) {
    const protocol::DesktopClientShareInfo* info = share_info_of(message);
    if (info)
      for (const auto& w : info->Windows)
        if (w.Title == title)
          return w.Identity;
    ADD_FAILURE() << "no window " << title << " is offered";
    return 0;
  }

  // Waits until the track has delivered `more` further frames of that size; returns the track.
  Json more_frames(int width, int height, int more) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const int seen = last_.is_null() ? 0 : last_.value("sizes", Json::object()).value(size, 0);
    const Json reply = server_->command({{"cmd", "wait_video"},
                                         {"name", kTrack},
                                         {"frames", seen + more},
                                         {"width", width},
                                         {"height", height},
                                         {"timeout_ms", 20000}},
                                        30s);
    last_ = reply.at("track");
    return last_;
  }
  int colour_frames(const Colour& c) const {
    return last_.is_null() ? 0 : last_.at("colour_frames").value(c.name, 0);
  }
  // Waits until further frames of that size show the colour (at most about 60 frames).
  bool wait_colour(int width, int height, const Colour& c) {
    const int before = colour_frames(c);
    for (int round = 0; round < 12 && colour_frames(c) == before; ++round)
      more_frames(width, height, 5);
    return colour_frames(c) > before;
  }
  void expect_no_blocked_colour(const char* step) {
    for (const Colour& c : kBlockedColours)
      EXPECT_EQ(colour_frames(c), 0) << c.name << ", by " << step << ": " << last_.dump();
  }

  Json last_;
};

TEST_F(Privacy, BlockedWindowsNeverReachTheConsultant) {
  write_scene(scene(fifo_).dump(2));
  consultant_.emplace(*room_);
  script_rest();
  for (const Colour& c : {kReport, kDialog, kParts})
    server_->command({{"cmd", "watch_colour"}, {"name", c.name}, {"rgb", c.rgb}});
  for (const Colour& c : kBlockedColours)
    server_->command({{"cmd", "watch_colour"}, {"name", c.name}, {"rgb", c.rgb}});
  start_program(current_link());

  auto info = consultant_->expect_client_info(kFirstAnswer);
  ASSERT_TRUE(info);
  expect_preview_hides_blocked(*info, "the client information");
  const std::int64_t report = window_id(*info, "Quarterly report");
  const std::int64_t parts = window_id(*info, "Parts designer");
  const protocol::DesktopClientShareInfo* offered = share_info_of(*info);
  ASSERT_TRUE(offered && !offered->Screens.empty());
  const std::int64_t screen = offered->Screens[0].Identity;
  consultant_->send(rq::ok(info->Id));
  ASSERT_TRUE(wait_for_log("The consultant approved this desktop-client"));

  // The screen, and meanwhile the first periodic share list.
  const std::string share_screen = consultant_->send(rq::share_screen(screen));
  consultant_->skip_share_lists = false;
  bool answered = false, listed = false;
  while (!(answered && listed)) {
    auto answer = consultant_->next();
    ASSERT_TRUE(answer);
    if (answer->kind == Answer::Kind::ShareInfo && !listed) {
      expect_preview_hides_blocked(answer->message, "the periodic share list");
      listed = true;
    } else if (answer->kind == Answer::Kind::Ok) {
      EXPECT_EQ(answer->answered_id, share_screen);
      answered = true;
    }
  }
  consultant_->skip_share_lists = true;
  more_frames(kScreenWidth, kScreenHeight, 5);
  EXPECT_GT(colour_frames(kReport), 0);
  expect_no_blocked_colour("the screen share");
  // The blocked popup goes above the task switcher.
  desktop("raise popup");
  more_frames(kScreenWidth, kScreenHeight, 5);
  expect_no_blocked_colour("the screen share with a blocked window above the task switcher");

  const int report_w = kReportRect[2] - kReportRect[0], report_h = kReportRect[3] - kReportRect[1];
  consultant_->expect_ok(consultant_->send(rq::share_window(report)));
  more_frames(report_w, report_h, 5);
  expect_no_blocked_colour("the window share");
  // The input-method window moves over the shared window.
  desktop("place ime 60 220 200 300");
  more_frames(report_w, report_h, 5);
  expect_no_blocked_colour("the input-method window over the shared window");
  // The dialog shows, then gets a blocked title and a colour of its own.
  desktop("show dialog");
  EXPECT_TRUE(wait_colour(report_w, report_h, kDialog)) << "the dialog never showed";
  desktop("retitle dialog Banking PIN");
  desktop("repaint dialog " + hex(kBlockedColours[kRetitled].rgb));
  more_frames(report_w, report_h, 5);
  expect_no_blocked_colour("the retitled dialog");
  EXPECT_GT(colour_frames(kReport), 0);

  const int parts_w = kPartsRect[2] - kPartsRect[0], parts_h = kPartsRect[3] - kPartsRect[1];
  consultant_->expect_ok(consultant_->send(rq::share_window(parts)));
  EXPECT_TRUE(wait_colour(parts_w, parts_h, kParts)) << "the special window never showed";
  desktop("raise sibling");
  more_frames(parts_w, parts_h, 5);
  expect_no_blocked_colour("the special window's sibling on top");
  desktop("minimise sibling");

  consultant_->expect_ok(consultant_->send(rq::share_nothing()));
  const Json gone = server_->command({{"cmd", "wait_unpublished"}, {"name", kTrack}});
  last_ = gone.at("track");
  expect_no_blocked_colour("the end of the session");
  room_->leave(consultant_->identity());
  ASSERT_TRUE(wait_for_log("The consultant has left the session, will quit now."));
  EXPECT_EQ(wait_exit(), 0);
}

}  // namespace
}  // namespace kestrano::testing
