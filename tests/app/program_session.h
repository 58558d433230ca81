// Whole sessions with the real program, the REST service on port 443 of the test host (resolved to
// 127.0.0.1 through a hosts file bind-mounted in a mount namespace of the program's own), a media
// server, and the scripted consultant driven from here over the media server's control protocol.
// Runs inside the private network namespace of scripts/netns-run.
//
// The media server is LiveKit's own (tests/fixtures/livekit): the program joins it through a TLS
// proxy, and the consultant and the other participants are LiveKit clients in headless Chromium,
// which receive the program's byte streams and decode its video themselves; what the cases check of
// the answers and the frames is what those participants received. A case that needs what only the
// fixture server can do (tests/fixtures/media-server: dropping a signalling socket for a resume,
// holding back the room's sid) names that server (media_server()).
//
// The program runs on one of two hosts (ProgramHost), with the same scene and the same customer:
// the Linux kestrano-client on a private X server with a temporary home and the desktop model
// seeded from the scene (KESTRANO_DESKTOP_SCENE), or kestrano-client.exe under Wine among real
// windows made from that scene. Either way the customer's hand and eyes are the lines written to
// the scene's control FIFO ("move X Y", "down", "up", "screenshot PATH").
//
// With KESTRANO_DEMO_DIR set, the frames that the consultant decoded at each step of the session
// and the customer's screenshots are written there as PNG files, a line per step goes to standard
// output, and the log file is copied there at the end (what `scripts/run --demo` shows).
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/rest_service.h"
#include "consultant/consultant.h"
#include "image/rgba_image.h"
#include "media/test_media_server.h"

namespace kestrano::testing {

// The desktop the program starts with (scene_json()): one 960 x 540 screen (under Wine the X
// server's screen instead) and three application windows in colours nothing else on the desktop
// has, "Banking secrets" on the block list.
inline constexpr int kScreenWidth = 960;
inline constexpr int kScreenHeight = 540;
// The shared window, [left, top, right, bottom].
inline constexpr int kReport[4] = {40, 40, 440, 340};
// The blocked window, overlapping the shared one.
inline constexpr int kBlocked[4] = {360, 200, 620, 420};
inline constexpr std::uint8_t kBlockedRgb[3] = {255, 0, 255};
inline constexpr std::uint8_t kReportRgb[3] = {40, 200, 60};

// Where the customer draws the marker line across the shared window: the screen's row and its
// first and last column.
inline constexpr int kMarkerRow = 110;
inline constexpr int kMarkerFrom = 80;
inline constexpr int kMarkerTo = 320;
inline constexpr std::uint8_t kMarkerRgb[3] = {255, 0, 0};
// Where the consultant points, in percent of the shared window's frame (away from its centre, so
// that a mix-up of the axes or the sizes shows).
inline constexpr int kPointerPercent[2] = {30, 60};
// The viewer pointer's colour (its frames' only one).
inline constexpr std::uint8_t kPointerRgb[3] = {151, 199, 215};

// The program's first answer comes once it has started, joined the room and opened its data
// channel over WebRTC; started with the sanitizers on a loaded machine, it may need a minute or
// two.
inline constexpr std::chrono::seconds kFirstAnswer{120};

// The video track of the current client.
inline constexpr std::string_view kTrack = "kestrano-desktop-client";

inline constexpr std::string_view kProgramOtp = "Otp-Program-2718";
inline constexpr std::string_view kProgramIdentity = "desktop-client-e2e";
inline constexpr std::string_view kApiSecret = "test-secret-with-at-least-thirty-two-bytes";

// Where the program runs, and what reads the scene's control FIFO.
enum class ProgramHost {
  // The Linux kestrano-client on the desktop model, on a private X server; the model reads the
  // FIFO.
  DesktopModel,
  // kestrano-client.exe under Wine, in the environment of `scripts/netns-run scripts/wine-run`,
  // started by kestrano_wine_scene.exe among the real windows it makes from the scene; the FIFO is
  // read by `kestrano_x11_window control` on Wine's X display (the mouse through XTEST,
  // screenshots of the root window). KESTRANO_WINE_PROGRAM_DIR names the Windows build's folder
  // of these programs (tests/app/wine-program of the mingw build); without it, or outside Wine's
  // environment, the cases skip.
  Wine,
};

// The cases' names: "DesktopModel", "Wine".
std::string host_name(const ::testing::TestParamInfo<ProgramHost>& info);
void PrintTo(ProgramHost host, std::ostream* out);

class ProgramSessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host of this case; OnEachHost makes it the test parameter.
  virtual ProgramHost host() const { return ProgramHost::DesktopModel; }
  // The media server of this case.
  virtual TestMediaServer::Options::Kind media_server() const {
    return TestMediaServer::Options::Kind::LiveKit;
  }

  static std::string scene_json(const std::filesystem::path& control);
  // Replaces the scene that SetUp wrote (before start_program).
  void write_scene(const std::string& json);
  // The current start link, naming the test host.
  static std::string current_link();
  // The deprecated start link, naming the legacy session server on port 443 of the test host.
  static std::string deprecated_link();
  // Starts the REST service on port 443 (once) and scripts its two answers: the media room and
  // the features with the block list, each sent after the delay.
  void script_rest(std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  // Starts the program with the link on its host, in its own process group.
  void start_program(const std::string& link);
  // Waits for the program to end; its exit code, or nothing when it still runs after the limit.
  // The default limits leave the program, built with the sanitizers, time on a loaded machine.
  std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(60));
  std::string log_text() const;
  // Waits until the log holds the text; a failure when it does not within the limit.
  bool wait_for_log(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60));
  // The same without the failure.
  bool log_shows(std::string_view text, std::chrono::milliseconds limit);

  // The customer's hand and eyes on the program's desktop model.
  void desktop(const std::string& command);
  std::optional<image::RgbaImage> screenshot(const std::string& name);

  // The consultant counts the decoded frames that show the blocked and the shared window's colours
  // (and, for the demo, keeps a few frames as PNG files).
  void watch_frames();
  // The published track showed the shared window's colour and never the blocked window's.
  void expect_colours(const nlohmann::json& track);
  // Under Wine the customer waits until the overlay has taken the pen (it is the window under the
  // mouse) before pressing: a press that comes earlier reaches the window below, and Wine then
  // stacks that window's X window above the overlay's, topmost as the overlay is, so that the
  // overlay is neither seen nor pressed any more. The desktop model keeps the overlay on top.
  void wait_until_the_overlay_takes_the_pen();
  // The customer draws a line across the shared window while the marker is on; the program's
  // screen shows it in the marker's colour. Returns that screenshot.
  std::optional<image::RgbaImage> draw_and_check_marker_line();
  // The customer draws the marker line along the row (kMarkerFrom to kMarkerTo) until the screen
  // shows it (three tries); the last screenshot, kept as desktop-<name>.png in the demo.
  std::optional<image::RgbaImage> draw_marker_line(int row, const std::string& name);

  // The consultant's pointer shows at the centre of the shared window: the screen there differs
  // from `before`, a screenshot taken before the pointer was asked for.
  void expect_pointer_at_report_centre(const image::RgbaImage& before);

  // The pointer shows at the screen point (x, y), as above.
  void expect_pointer_at(int x, int y, const image::RgbaImage& before);
  // ... at the point of the shared window where the consultant points (kPointerPercent).
  void expect_pointer_at_the_consultants_point(const image::RgbaImage& before);

  // What the consultant decodes of the track: the scripted consultant looks at every frame it
  // decodes from now on for the first one that fits the conditions (watch_frame of
  // tests/fixtures/livekit). In the demo that frame is kept as frame-<name>.png. The watch's id.
  int watch_frame(std::string_view track, nlohmann::json conditions, const std::string& name = "");
  // The frame of the watch once one has been decoded (within a minute); a failure that says what
  // the consultant saw instead when none is.
  std::optional<nlohmann::json> wait_frame(int watch);
  // Whether a frame of the watch has been decoded so far; the watch ends.
  bool seen_frame(int watch);

  // The steps of a whole session as the consultant sees them, each the first fitting frame from
  // now on (the demo's pictures): the whole screen with the shared window and the blocked one
  // painted white; the shared window alone, its corner under the blocked window white; the
  // marker line across it, and nothing of the marker's colour away from the line.
  void consultant_sees_the_screen(std::string_view track);
  void consultant_sees_the_window(std::string_view track);
  void consultant_sees_the_marker_line(std::string_view track);
  // The viewer pointer in the shared window's frames where the consultant put it
  // (kPointerPercent): watched before the pointer is asked for, then waited for.
  int watch_the_pointer(std::string_view track);
  void consultant_sees_the_pointer(int watch);
  // The end of the share: a frame of the shared window that holds what the customer drew after
  // the consultant asked for nothing (a second marker line, which the customer draws once that
  // request has been answered, or sent on the legacy path) would be one of the old share. Watched
  // from before the request on; the customer then draws that line (the customer's screen shows
  // it), and once the track is unpublished the consultant has decoded no such frame. In the demo
  // the blank frame with which LiveKit's server ends the forwarded track is kept as well.
  int watch_the_old_share(std::string_view track);
  void expect_no_frame_of_the_old_share(std::string_view track, int watch);

  // In the demo, a line on standard output that says how far the session is.
  void progress(const std::string& step) const;

  // No secret of the session reached the log file or the program's output.
  void expect_no_secrets();

  // The consultant approves the client information, the program's first answer: the identity of
  // the first screen that it offers, or -1 with a failure.
  std::int64_t approve_and_take_the_first_screen();

  // The program runs under a group of its own, by which the media server's fixture tells its
  // packets from everyone else's (call before start_program).
  void give_the_program_a_group_of_its_own();
  // The network between the program and everything else is cut both ways (drop rules in the
  // network namespace), and healed.
  void cut_the_program_off();
  void heal_the_cut();
  // Waits until the media server lists none of the clients that are not its fixture's own; the
  // room's state of the last look.
  nlohmann::json wait_until_the_room_lists_no_client(std::chrono::seconds limit);
  // What the program holds (tests/app/heap_probe.cpp), for the cases that bound its memory: the
  // program's resident size counts what its allocator keeps of memory that the program has freed
  // (glibc keeps it in per-thread arenas, more of them on more cores), what it holds does not.
  // The probe is loaded when `heap_probe_` is set before start_program, on the desktop model.
  struct HeldMemory {
    // Bytes in the program's live allocations: what it holds on its heap (the SDK's included).
    std::size_t allocated = 0;
    // "glibc", or "sanitizer" when the sanitizers' allocator serves the program.
    std::string allocator;
    // glibc's arenas and what they take from the system, in use or free; 0 under the sanitizers.
    long arenas = 0;
    std::size_t arena_bytes = 0;
    std::size_t free_in_arenas = 0;
    // VmRSS as it was, and after the allocator gave back what it could (malloc_trim).
    long rss_kb = 0;
    long trimmed_rss_kb = 0;
  };
  // Asks the program; a failure (and nothing) when it does not answer within the limit.
  std::optional<HeldMemory> held_memory(std::chrono::seconds limit = std::chrono::seconds(30));
  // The program's live allocations in kB (HeldMemory::allocated), or -1 with a failure.
  long allocated_kb();

  // The host's screen: the scene's monitor, or Wine's X screen.
  struct Screen {
    int width = kScreenWidth;
    int height = kScreenHeight;
  };

  ProgramHost host_ = ProgramHost::DesktopModel;
  Screen screen_;
  std::filesystem::path dir_;
  std::filesystem::path home_;
  std::filesystem::path fifo_;
  // Where the program writes its log on its host.
  std::filesystem::path log_file_;
  std::optional<std::filesystem::path> demo_dir_;
  std::unique_ptr<RestService> rest_;
  std::unique_ptr<TestMediaServer> server_;
  std::unique_ptr<ConsultantRoom> room_;
  std::optional<ScriptedConsultant> consultant_;
  std::string room_token_;
  pid_t program_ = -1;
  bool heap_probe_ = false;
  // In the demo: the watch of the frame that ends the forwarded track.
  std::optional<int> stop_watch_;
  // The program's own group (give_the_program_a_group_of_its_own), or 0 for the test's.
  gid_t program_group_ = 0;
  // Under Wine: the compositing manager and the reader of the control FIFO, ended in TearDown.
  std::vector<pid_t> helpers_;
};

// A fixture whose cases run on each host: TEST_P cases, instantiated with
// INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::Values(ProgramHost::DesktopModel,
// ProgramHost::Wine), host_name).
template <class Fixture>
class OnEachHost : public Fixture, public ::testing::WithParamInterface<ProgramHost> {
 protected:
  ProgramHost host() const override { return this->GetParam(); }
};

}  // namespace kestrano::testing
