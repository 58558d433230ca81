#include "app/program_session.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image.h"
#include "net/test_servers.h"

extern char** environ;

namespace kestrano::testing {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

Json rect_json(const int (&r)[4]) {
  return Json::array({r[0], r[1], r[2], r[3]});
}

std::string hex_colour(const std::uint8_t (&rgb)[3]) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return text;
}

// The program's environment is the test's, with these replaced (or left out).
constexpr std::string_view kReplacedVariables[] = {
    "HOME=", "XDG_DATA_HOME=", "SSL_CERT_FILE=", "SSL_CERT_DIR=", "KESTRANO_DESKTOP_SCENE="};

// A path of the Linux side as the Windows program names it: on Wine's drive Z:, the root.
std::string windows_path(const std::filesystem::path& path) {
  std::string text = "Z:" + std::filesystem::absolute(path).string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The program of that name on PATH; the name itself when there is none (exec then fails).
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
      return folder + "/" + name;
  return name;
}

// Wine's loader of 64-bit programs, found as scripts/wine-run finds it.
std::string wine_loader() {
  if (::access("/usr/lib/wine/wine64", X_OK) == 0)
    return "/usr/lib/wine/wine64";
  const std::string wine64 = on_path("wine64");
  return wine64.starts_with("/") ? wine64 : on_path("wine");
}

// Starts a helper program with its standard error to the file; its PID.
pid_t spawn(std::vector<std::string> command, const std::filesystem::path& error_file) {
  std::vector<char*> argv;
  for (auto& word : command)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string err = error_file.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(e, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Where the Windows program's session cannot run: the reason, or nothing.
std::string wine_missing() {
  const char* prefix = std::getenv("WINEPREFIX");
  const char* display = std::getenv("DISPLAY");
  if (!prefix || !*prefix || !display || !*display)
    return "the Windows program's session needs Wine's environment (scripts/wine-run)";
  return network_namespace_skip_reason();
}

// The user's local application data in the Wine prefix (LocalAppData): the one user folder of
// drive C: besides Public.
std::filesystem::path wine_local_app_data() {
  const std::filesystem::path users = std::filesystem::path(std::getenv("WINEPREFIX")) /
                                      "drive_c" / "users";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(users, error))
    if (entry.path().filename() != "Public" &&
        std::filesystem::is_directory(entry.path() / "AppData" / "Local"))
      return entry.path() / "AppData" / "Local";
  return {};
}

// Runs a command with the test's environment: its standard output, or nothing when it fails.
std::optional<std::string> output_of(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& word : command)
    line += "'" + word + "' ";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe)
    return std::nullopt;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe))
    out += buffer;
  if (::pclose(pipe) != 0)
    return std::nullopt;
  return out;
}

// Pixels of the image inside [left, top, right, bottom) that satisfy the test.
template <class Test>
int count_pixels(const image::RgbaImage& shot, int left, int top, int right, int bottom,
                 Test test) {
  int n = 0;
  for (int y = std::max(top, 0); y < std::min<int>(bottom, static_cast<int>(shot.height)); ++y)
    for (int x = std::max(left, 0); x < std::min<int>(right, static_cast<int>(shot.width)); ++x)
      if (test(shot.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))))
        ++n;
  return n;
}

// A pixel of the marker's red on the customer's screen.
bool marker_red(const std::uint8_t* p) {
  return p[0] > 200 && p[1] < 60 && p[2] < 60;
}

// The marker's red pixels of a screenshot along a line drawn at the row (kMarkerFrom to kMarkerTo).
int marker_line_pixels(const image::RgbaImage& shot, int row) {
  return count_pixels(shot, kMarkerFrom, row - 10, kMarkerTo, row + 10, marker_red);
}

}  // namespace

std::string host_name(const ::testing::TestParamInfo<ProgramHost>& info) {
  return info.param == ProgramHost::Wine ? "Wine" : "DesktopModel";
}

void PrintTo(ProgramHost host, std::ostream* out) {
  *out << (host == ProgramHost::Wine ? "Wine" : "DesktopModel");
}

std::string ProgramSessionTest::scene_json(const std::filesystem::path& control) {
  const int notes[4] = {520, 60, 900, 180};
  Json scene = {
      {"monitors", Json::array({{{"rect", {0, 0, kScreenWidth, kScreenHeight}}}})},
      {"windows",
       Json::array({{{"title", "Notes"}, {"rect", rect_json(notes)}, {"color", "#E6DC78"}},
                    {{"title", "Quarterly report"},
                     {"rect", rect_json(kReport)},
                     {"color", hex_colour(kReportRgb)}},
                    {{"title", "Banking secrets"},
                     {"rect", rect_json(kBlocked)},
                     {"color", hex_colour(kBlockedRgb)}}})},
      {"cursor", {700, 480}}};
  if (!control.empty())
    scene["control"] = control.string();
  return scene.dump(2);
}

void ProgramSessionTest::SetUp() {
  host_ = host();
  if (host_ == ProgramHost::Wine) {
    // Without the Windows build's folder, the case is not meant to run here; with it, it must
    // run (so that a Wine stage that lost its environment fails instead of passing).
    const char* programs = std::getenv("KESTRANO_WINE_PROGRAM_DIR");
    if (!programs || !*programs)
      GTEST_SKIP() << "the Windows program's session runs in the Wine stage of scripts/test "
                      "(KESTRANO_WINE_PROGRAM_DIR names the Windows build's tests/app/wine-program)";
    const std::string missing = wine_missing();
    ASSERT_TRUE(missing.empty()) << missing;
  } else if (const auto reason = network_namespace_skip_reason(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  if (host_ == ProgramHost::Wine) {
    const std::filesystem::path folder = std::getenv("KESTRANO_WINE_PROGRAM_DIR");
    for (const char* file : {"kestrano-client.exe", "livekit_ffi.dll", "bcryptprimitives.dll",
                             "kestrano_wine_scene.exe"})
      ASSERT_TRUE(std::filesystem::exists(folder / file)) << "no " << file << " in " << folder;
    std::istringstream size(output_of({KESTRANO_X11_WINDOW, "screen"}).value_or(""));
    ASSERT_TRUE(size >> screen_.width >> screen_.height) << "Wine's X screen has no size";
    const std::filesystem::path local = wine_local_app_data();
    ASSERT_FALSE(local.empty()) << "no user's AppData\\Local in the Wine prefix";
    // The prefix serves the whole Wine run: this case's log starts afresh.
    std::filesystem::remove_all(local / "com.zvk-software.kestrano");
    log_file_ = local / "com.zvk-software.kestrano/logs/kestrano-client.log";
  }
  // The case's name, whose host follows a slash ("ACase/Wine"), as one folder name.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  dir_ = std::filesystem::temp_directory_path() /
         ("kestrano-e2e-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir_);
  home_ = dir_ / "home";
  std::filesystem::create_directories(home_);
  if (host_ == ProgramHost::DesktopModel)
    log_file_ = home_ / ".local/share/com.zvk-software.kestrano/logs/kestrano-client.log";
  if (const char* demo = std::getenv("KESTRANO_DEMO_DIR"); demo && *demo) {
    demo_dir_ = demo;
    std::filesystem::create_directories(*demo_dir_);
  }
  fifo_ = dir_ / "desktop-control";
  ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0) << std::strerror(errno);
  write_file(dir_ / "scene.json", scene_json(fifo_));
  write_file(dir_ / "hosts", "127.0.0.1 localhost\n127.0.0.1 test-host-placeholder.example\n");
  write_ca_bundle(dir_ / "ca.crt", test_tls_dir() / "ca.crt");

  std::string error;
  TestMediaServer::Options options;
  options.kind = media_server();
  server_ = TestMediaServer::start(options, &error);
  ASSERT_TRUE(server_) << error;
  room_token_ = server_->token(std::string(kProgramIdentity));
  room_ = media_server_consultant_room(*server_);
}

void ProgramSessionTest::write_scene(const std::string& json) {
  write_file(dir_ / "scene.json", json);
}

void ProgramSessionTest::TearDown() {
  if (program_ > 0) {
    if (!wait_exit(1s)) {
      ADD_FAILURE() << "the program still runs; ended by the test";
      ::kill(-program_, SIGTERM);
      if (!wait_exit(5s)) {
        ::kill(-program_, SIGKILL);
        ::waitpid(program_, nullptr, 0);
      }
    }
  }
  for (auto helper = helpers_.rbegin(); helper != helpers_.rend(); ++helper) {
    ::kill(*helper, SIGTERM);
    ::waitpid(*helper, nullptr, 0);
  }
  helpers_.clear();
  if (demo_dir_ && !log_file_.empty()) {
    std::error_code ignored;
    std::filesystem::copy_file(log_file_, *demo_dir_ / "kestrano-client.log",
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  if (HasFailure() && std::filesystem::exists(home_))
    std::cerr << "--- the program's log:\n"
              << log_text() << "--- its standard error:\n"
              << read_file(dir_ / "stderr")
              << (host_ == ProgramHost::Wine
                      ? "--- the control's standard error:\n" + read_file(dir_ / "control-stderr") +
                            "--- the compositor's standard error:\n" +
                            read_file(dir_ / "compositor-stderr")
                      : std::string());
  consultant_.reset();
  room_.reset();
  server_.reset();
  rest_.reset();
  if (!dir_.empty())
    std::filesystem::remove_all(dir_);
}

std::string ProgramSessionTest::current_link() {
  return "zvk-kestrano://test-host-placeholder.example/?session=012345678&otp=" +
         std::string(kProgramOtp);
}

std::string ProgramSessionTest::deprecated_link() {
  return "davodiveze://test-host-placeholder.example/srv/session/42/otp/" +
         std::string(kProgramOtp);
}

void ProgramSessionTest::script_rest(std::chrono::milliseconds delay) {
  if (!rest_) {
    rest_ = std::make_unique<RestService>(443);
    ASSERT_EQ(rest_->port(), 443);
  }
  const std::string host = server_->url().substr(std::string_view("wss://").size());
  const Json credentials = {
      {"success", true}, {"message", "ok"}, {"data", {{"token", room_token_}, {"host", host}}}};
  const Json features = {
      {"success", true},
      {"message", "ok"},
      {"data",
       {{"applicationFilter", {{"allowlist", nullptr}, {"blocklist", {"Banking*"}}}},
        {"marker",
         {{"color", {255, 0, 0, 255}}, {"displayMs", 60000}, {"fadeMs", 1000}, {"width", 8}}},
        {"viewerPointer", true}}}};
  rest_->script(
      Json::array({{{"status", 200}, {"body", credentials.dump()}, {"delay_ms", delay.count()}},
                   {{"status", 200}, {"body", features.dump()}, {"delay_ms", delay.count()}}}));
}

void ProgramSessionTest::start_program(const std::string& link) {
  // Everything the children need is prepared before the fork: they only call async-signal-safe
  // functions until exec.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool replaced =
        std::any_of(std::begin(kReplacedVariables), std::end(kReplacedVariables),
                    [&](std::string_view name) { return entry.starts_with(name); });
    // Wine keeps its own user profile in the prefix: its HOME stays the test's.
    if (!replaced || (host_ == ProgramHost::Wine && entry.starts_with("HOME=")))
      env.emplace_back(entry);
  }
  std::vector<std::string> args;
  if (host_ == ProgramHost::DesktopModel) {
    env.push_back("HOME=" + home_.string());
    env.push_back("SSL_CERT_FILE=" + (dir_ / "ca.crt").string());
    env.push_back("KESTRANO_DESKTOP_SCENE=" + (dir_ / "scene.json").string());
    if (heap_probe_) {
      // Every process that the start runs loads it; only the program is served.
      const std::filesystem::path probe = dir_ / "heap-probe";
      std::filesystem::create_directories(probe);
      ASSERT_EQ(::mkfifo((probe / "request").c_str(), 0600), 0) << std::strerror(errno);
      std::string preload = "LD_PRELOAD=" KESTRANO_HEAP_PROBE_LIBRARY;
      std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
      for (auto& entry : env) {
        if (entry.starts_with("LD_PRELOAD=") && entry.size() > 11)
          preload += ":" + entry.substr(11);
        if (entry.starts_with("ASAN_OPTIONS=") && entry.size() > 13)
          asan = entry + ":verify_asan_link_order=0";
      }
      std::erase_if(env, [](const std::string& entry) {
        return entry.starts_with("LD_PRELOAD=") || entry.starts_with("ASAN_OPTIONS=");
      });
      env.push_back(preload);
      env.push_back(asan);
      env.push_back("KESTRANO_HEAP_PROBE=" + probe.string());
      env.push_back("KESTRANO_HEAP_PROBE_PROGRAM=" +
                    std::filesystem::path(KESTRANO_CLIENT_PROGRAM).filename().string());
    }
    args = {KESTRANO_WITH_DISPLAY, KESTRANO_CLIENT_PROGRAM, link};
  } else {
    // LiveKit's SDK and OpenSSL both read the trusted authorities from SSL_CERT_FILE, a path of
    // the program's own system.
    env.push_back("SSL_CERT_FILE=" + windows_path(dir_ / "ca.crt"));
    const std::filesystem::path folder = std::getenv("KESTRANO_WINE_PROGRAM_DIR");
    args = {wine_loader(), (folder / "kestrano_wine_scene.exe").string(),
            windows_path(dir_ / "scene.json"), windows_path(folder / "kestrano-client.exe"), link};
  }
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string hosts = (dir_ / "hosts").string();
  const std::string out = (dir_ / "stdout").string();
  const std::string err = (dir_ / "stderr").string();

  if (host_ == ProgramHost::Wine) {
    // Windows composes the layered overlay over the desktop (DWM); Wine's X display has no
    // compositor of its own, and without one the overlay's nearly transparent pixels would show
    // as black. A compositing manager composes it here.
    const pid_t compositor = spawn({on_path("xcompmgr")}, dir_ / "compositor-stderr");
    ASSERT_GT(compositor, 0) << std::strerror(errno);
    helpers_.push_back(compositor);
    ASSERT_TRUE(output_of({KESTRANO_X11_WINDOW, "compositor", "60"}))
        << "no compositing manager on Wine's display: "
        << read_file(dir_ / "compositor-stderr");
    // The customer's hand and eyes on Wine's display, reading the FIFO as the model would.
    const pid_t control =
        spawn({KESTRANO_X11_WINDOW, "control", fifo_.string()}, dir_ / "control-stderr");
    ASSERT_GT(control, 0) << std::strerror(errno);
    helpers_.push_back(control);
  }

  program_ = ::fork();
  ASSERT_GE(program_, 0) << std::strerror(errno);
  if (program_ == 0) {
    ::setpgid(0, 0);
    // The test host resolves to 127.0.0.1 for the program alone: a hosts file of its own in a
    // mount namespace of its own.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
      ::_exit(125);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (program_group_ != 0 && ::setgid(program_group_) != 0)
      ::_exit(125);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(program_, program_);
}

std::optional<ProgramSessionTest::HeldMemory> ProgramSessionTest::held_memory(
    std::chrono::seconds limit) {
  if (!heap_probe_ || host_ != ProgramHost::DesktopModel) {
    ADD_FAILURE() << "the program runs without the heap probe";
    return std::nullopt;
  }
  const std::filesystem::path probe = dir_ / "heap-probe";
  std::filesystem::remove(probe / "answer");
  const auto end = std::chrono::steady_clock::now() + limit;
  // The probe's thread opens the FIFO for reading once it waits for a request; until then an
  // opening for writing that does not wait fails.
  int request = -1;
  while ((request = ::open((probe / "request").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  if (request < 0) {
    ADD_FAILURE() << "the program's heap probe does not wait for requests";
    return std::nullopt;
  }
  ::close(request);
  std::string answer;
  while ((answer = read_file(probe / "answer")).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  if (answer.empty()) {
    ADD_FAILURE() << "the program's heap probe did not answer";
    return std::nullopt;
  }
  const Json fields = Json::parse(answer);
  HeldMemory held;
  held.allocated = fields.at("allocated").get<std::size_t>();
  held.allocator = fields.at("allocator").get<std::string>();
  held.arenas = fields.at("arenas").get<long>();
  held.arena_bytes = fields.at("arena_bytes").get<std::size_t>();
  held.free_in_arenas = fields.at("free_in_arenas").get<std::size_t>();
  held.rss_kb = fields.at("rss_kb").get<long>();
  held.trimmed_rss_kb = fields.at("trimmed_rss_kb").get<long>();
  return held;
}

long ProgramSessionTest::allocated_kb() {
  const auto held = held_memory();
  return held ? static_cast<long>(held->allocated / 1024) : -1;
}

std::optional<int> ProgramSessionTest::wait_exit(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    const pid_t done = ::waitpid(program_, &status, WNOHANG);
    if (done == program_) {
      program_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0)
      return std::nullopt;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

std::string ProgramSessionTest::log_text() const {
  return read_file(log_file_);
}

bool ProgramSessionTest::log_shows(std::string_view text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    if (log_text().find(text) != std::string::npos)
      return true;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool ProgramSessionTest::wait_for_log(std::string_view text, std::chrono::seconds limit) {
  if (log_shows(text, limit))
    return true;
  ADD_FAILURE() << "the log has no line with: " << text;
  return false;
}

void ProgramSessionTest::desktop(const std::string& command) {
  // The program opens the FIFO for reading once it has loaded the scene; until then an open for
  // writing without a reader fails with ENXIO.
  const auto end = std::chrono::steady_clock::now() + 15s;
  int fd = -1;
  while ((fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(fd, 0) << "the program does not read its desktop control";
  const std::string line = command + "\n";
  EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(fd);
}

std::optional<image::RgbaImage> ProgramSessionTest::screenshot(const std::string& name) {
  const auto path = (demo_dir_ ? *demo_dir_ : dir_) / ("desktop-" + name + ".png");
  std::filesystem::remove(path);
  desktop("screenshot " + path.string());
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  const std::string bytes = read_file(path);
  auto decoded =
      image::decode_png(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_TRUE(decoded) << "no screenshot at " << path;
  return decoded;
}

void ProgramSessionTest::watch_frames() {
  server_->command({{"cmd", "watch_colour"},
                    {"name", "blocked"},
                    {"rgb", {kBlockedRgb[0], kBlockedRgb[1], kBlockedRgb[2]}}});
  server_->command({{"cmd", "watch_colour"},
                    {"name", "report"},
                    {"rgb", {kReportRgb[0], kReportRgb[1], kReportRgb[2]}}});
}

void ProgramSessionTest::expect_colours(const nlohmann::json& track) {
  EXPECT_GT(track.at("colour_frames").value("report", 0), 0) << track.dump();
  EXPECT_EQ(track.at("colour_frames").value("blocked", 0), 0) << track.dump();
}

void ProgramSessionTest::wait_until_the_overlay_takes_the_pen() {
  if (host_ != ProgramHost::Wine)
    return;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    // The overlay's title (osd/overlay.h).
    if (output_of({KESTRANO_X11_WINDOW, "pointer"}) == "Kestrano Highlighter Window\n")
      return;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "the overlay is not under the mouse: "
                << output_of({KESTRANO_X11_WINDOW, "pointer"}).value_or("?");
}

std::optional<image::RgbaImage> ProgramSessionTest::draw_marker_line(int row,
                                                                    const std::string& name) {
  // The drawing request is logged when it arrives; the overlay takes the pen a moment later on its
  // own thread, and a stroke drawn before that is not the overlay's. So the customer draws again
  // when no stroke shows up within two seconds, as a user would.
  std::optional<image::RgbaImage> marked;
  const std::string y = " " + std::to_string(row);
  for (int attempt = 0; attempt < 3; ++attempt) {
    desktop("move " + std::to_string(kMarkerFrom) + y);
    wait_until_the_overlay_takes_the_pen();
    desktop("down");
    for (int x = kMarkerFrom + 10; x <= kMarkerTo; x += 10)
      desktop("move " + std::to_string(x) + y);
    desktop("up");
    for (int look = 0; look < 10; ++look) {
      std::this_thread::sleep_for(200ms);
      marked = screenshot(name);
      if (!marked || marker_line_pixels(*marked, row) > 1000)
        break;
    }
    if (!marked || marker_line_pixels(*marked, row) > 1000)
      break;
  }
  return marked;
}

std::optional<image::RgbaImage> ProgramSessionTest::draw_and_check_marker_line() {
  std::optional<image::RgbaImage> marked = draw_marker_line(kMarkerRow, "marker");
  if (!marked)
    return marked;
  // The stroke (8 points wide) along the line, and nothing red far from it.
  EXPECT_GT(marker_line_pixels(*marked, kMarkerRow), 1000);
  EXPECT_EQ(count_pixels(*marked, 0, 0, screen_.width, kMarkerRow - 15, marker_red), 0);
  // The overlay that takes the pen is transparent: the shared window shows through it below the
  // stroke (a block of 280 x 180 pixels, away from its frame and from the blocked window).
  auto report = [](const std::uint8_t* p) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(p[c]) - int(kReportRgb[c])) > 40)
        return false;
    return true;
  };
  EXPECT_GT(count_pixels(*marked, 60, 150, 340, 330, report), 280 * 180 * 9 / 10);
  return marked;
}

void ProgramSessionTest::expect_pointer_at_report_centre(const image::RgbaImage& before) {
  expect_pointer_at((kReport[0] + kReport[2]) / 2, (kReport[1] + kReport[3]) / 2, before);
}

void ProgramSessionTest::expect_pointer_at(int cx, int cy, const image::RgbaImage& before) {
  // The pointer's animation grows from a dot: the screen is looked at a few times.
  int changed = 0;
  for (int attempt = 0; attempt < 8 && changed <= 50; ++attempt) {
    std::this_thread::sleep_for(200ms);
    auto pointed = screenshot("pointer");
    ASSERT_TRUE(pointed);
    changed =
        count_pixels(*pointed, cx - 40, cy - 40, cx + 40, cy + 40, [&](const std::uint8_t* p) {
          const auto offset = p - pointed->pixels.data();
          return std::memcmp(p, before.pixels.data() + offset, 3) != 0;
        });
  }
  EXPECT_GT(changed, 50) << "no pointer near (" << cx << ", " << cy << ")";
}

namespace {

// The shared window's frames are its rectangle's pixels: a screen point (x, y) inside it is the
// frame's pixel (x - left, y - top), on each host (under Wine the frame holds the caption too).
constexpr int kWindowWidth = kReport[2] - kReport[0];
constexpr int kWindowHeight = kReport[3] - kReport[1];

// An area of the window's frames, given in screen pixels, whose pixels of the colour are at least
// (`bound` "pixels") or at most (`bound` "most") n.
Json window_area(int left, int top, int right, int bottom, const std::uint8_t (&rgb)[3],
                 int tolerance, const char* bound, int n) {
  return {{"rect", {left - kReport[0], top - kReport[1], right - kReport[0], bottom - kReport[1]}},
          {"rgb", {rgb[0], rgb[1], rgb[2]}},
          {"tolerance", tolerance},
          {bound, n}};
}

// The pointer's screen point: the consultant's percentages of the window's frame.
int pointer_x() {
  return kReport[0] + kPointerPercent[0] * kWindowWidth / 100;
}
int pointer_y() {
  return kReport[1] + kPointerPercent[1] * kWindowHeight / 100;
}

// The row of the second marker line, drawn after the share has stopped: away from the first line
// and from the pointer.
constexpr int kLateMarkerRow = 300;

// How long the consultant may take to decode a step's frame: the program, built with the
// sanitizers, captures every 150 ms on a loaded machine.
constexpr int kFrameWaitMs = 60000;

}  // namespace

void ProgramSessionTest::expect_pointer_at_the_consultants_point(const image::RgbaImage& before) {
  expect_pointer_at(pointer_x(), pointer_y(), before);
}

void ProgramSessionTest::progress(const std::string& step) const {
  if (demo_dir_)
    std::cout << "demo: " << step << std::endl;
}

int ProgramSessionTest::watch_frame(std::string_view track, Json conditions,
                                    const std::string& name) {
  conditions["cmd"] = "watch_frame";
  conditions["name"] = track;
  if (demo_dir_ && !name.empty())
    conditions["save"] = (*demo_dir_ / ("frame-" + name + ".png")).string();
  return server_->command(conditions).at("watch").get<int>();
}

std::optional<Json> ProgramSessionTest::wait_frame(int watch) {
  try {
    Json frame =
        server_
            ->command({{"cmd", "wait_frame"}, {"watch", watch}, {"timeout_ms", kFrameWaitMs}},
                      std::chrono::milliseconds(kFrameWaitMs) + 20s)
            .at("frame");
    if (frame.contains("saved"))
      progress("the consultant decoded " + frame.at("saved").get<std::string>());
    return frame;
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the consultant decoded no such frame: " << error.what();
    return std::nullopt;
  }
}

bool ProgramSessionTest::seen_frame(int watch) {
  const Json seen = server_->command({{"cmd", "seen_frame"}, {"watch", watch}});
  return seen.at("seen").get<bool>();
}

void ProgramSessionTest::consultant_sees_the_screen(std::string_view track) {
  // The whole screen at its full size (LiveKit's server may forward a lower layer of the screen
  // share first), with the shared window and without the blocked one.
  wait_frame(watch_frame(track,
                         {{"width", screen_.width},
                          {"height", screen_.height},
                          {"colours", {"report"}},
                          {"absent", {"blocked"}}},
                         "1-screen"));
}

void ProgramSessionTest::consultant_sees_the_window(std::string_view track) {
  // The blocked window covers the shared one's lower right corner: that corner is white (nine
  // tenths of it, away from its edges), and the window's colour shows beside it.
  const int left = kBlocked[0] + 10, top = kBlocked[1] + 10;
  const int right = kReport[2] - 5, bottom = kReport[3] - 5;
  wait_frame(watch_frame(
      track,
      {{"width", kWindowWidth},
       {"height", kWindowHeight},
       {"colours", {"report"}},
       {"absent", {"blocked"}},
       {"areas",
        {window_area(left, top, right, bottom, {255, 255, 255}, 16, "pixels",
                     (right - left) * (bottom - top) * 9 / 10),
         window_area(kReport[0] + 20, kReport[1] + 40, left - 20, top - 10, kReportRgb, 40,
                     "pixels", 1000)}}},
      "2-window"));
}

void ProgramSessionTest::consultant_sees_the_marker_line(std::string_view track) {
  // The stroke (8 points, about 11 pixels wide) along the line, and nothing of its colour 15
  // pixels or more above or below it.
  const int top = kMarkerRow - 10, bottom = kMarkerRow + 10;
  wait_frame(watch_frame(
      track,
      {{"width", kWindowWidth},
       {"height", kWindowHeight},
       {"areas",
        {window_area(kMarkerFrom, top, kMarkerTo, bottom, kMarkerRgb, 48, "pixels", 1000),
         window_area(kReport[0], kReport[1], kReport[2], kMarkerRow - 15, kMarkerRgb, 48, "most",
                     0),
         window_area(kReport[0], kMarkerRow + 15, kReport[2], kReport[3], kMarkerRgb, 48, "most",
                     0)}}},
      "3-marker"));
}

int ProgramSessionTest::watch_the_pointer(std::string_view track) {
  // The pointer's dot grows to a radius of about 16 pixels: most of a 30 x 30 block around the
  // point shows its colour for much of the animation.
  const int x = pointer_x(), y = pointer_y();
  return watch_frame(
      track,
      {{"width", kWindowWidth},
       {"height", kWindowHeight},
       {"areas", {window_area(x - 15, y - 15, x + 15, y + 15, kPointerRgb, 40, "pixels", 300)}}},
      "4-pointer");
}

void ProgramSessionTest::consultant_sees_the_pointer(int watch) {
  wait_frame(watch);
}

int ProgramSessionTest::watch_the_old_share(std::string_view track) {
  // LiveKit's server ends the track that it forwarded with a few blank 8 x 8 frames, which the
  // consultant decodes before it learns that the track is unpublished.
  if (demo_dir_)
    stop_watch_ = watch_frame(track, {{"width", 8}, {"height", 8}}, "5-stopped");
  return watch_frame(
      track, {{"width", kWindowWidth},
              {"height", kWindowHeight},
              {"areas",
               {window_area(kMarkerFrom, kLateMarkerRow - 10, kMarkerTo, kLateMarkerRow + 10,
                            kMarkerRgb, 48, "pixels", 200)}}});
}

void ProgramSessionTest::expect_no_frame_of_the_old_share(std::string_view track, int watch) {
  auto drawn = draw_marker_line(kLateMarkerRow, "after-stop");
  ASSERT_TRUE(drawn);
  EXPECT_GT(marker_line_pixels(*drawn, kLateMarkerRow), 1000)
      << "the customer's screen does not show the second line";
  try {
    server_->command({{"cmd", "wait_unpublished"}, {"name", track}, {"timeout_ms", 60000}}, 70s);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the track is still published: " << error.what();
  }
  EXPECT_FALSE(seen_frame(watch))
      << "the consultant decoded a frame of the shared window drawn after the share had stopped";
  if (stop_watch_) {
    const Json stopped = server_->command({{"cmd", "seen_frame"}, {"watch", *stop_watch_}});
    stop_watch_.reset();
    progress(stopped.at("seen").get<bool>()
                 ? "the consultant decoded " + stopped.at("frame").value("saved", std::string())
                 : "the consultant decoded no frame after the stop");
  }
}

void ProgramSessionTest::give_the_program_a_group_of_its_own() {
  // Unique among the runs that share the network namespace: the test's process id, above the
  // groups that a system hands out.
  program_group_ = static_cast<gid_t>(1'000'000'000 + ::getpid());
}

void ProgramSessionTest::cut_the_program_off() {
  ASSERT_NE(program_group_, 0u) << "the program has no group of its own";
  server_->command({{"cmd", "cut"}, {"gid", program_group_}});
}

void ProgramSessionTest::heal_the_cut() {
  server_->command({{"cmd", "heal"}, {"gid", program_group_}});
}

Json ProgramSessionTest::wait_until_the_room_lists_no_client(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  Json state;
  do {
    state = server_->command({{"cmd", "state"}});
    if (state.at("clients").empty())
      break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  return state;
}

std::int64_t ProgramSessionTest::approve_and_take_the_first_screen() {
  auto info = consultant_->expect_client_info(kFirstAnswer);
  if (!info) {
    ADD_FAILURE() << "no client information";
    return -1;
  }
  consultant_->send(requests::ok(info->Id));
  EXPECT_TRUE(wait_for_log("The consultant approved this desktop-client"));
  const auto* native = std::get_if<protocol::FromDesktopClientMsg::NativeClientMsg>(&info->msg);
  const auto* helper =
      native ? std::get_if<protocol::NativeClientMsg::HelperClientInfo>(&native->value.msg)
             : nullptr;
  if (!helper || !helper->value.DesktopClient || helper->value.DesktopClient->Screens.empty()) {
    ADD_FAILURE() << "the client information offers no screen";
    return -1;
  }
  return helper->value.DesktopClient->Screens[0].Identity;
}

void ProgramSessionTest::expect_no_secrets() {
  const std::string written = log_text() + read_file(dir_ / "stdout") + read_file(dir_ / "stderr");
  EXPECT_FALSE(written.empty());
  for (std::string_view secret : {std::string_view(room_token_), kProgramOtp, kApiSecret})
    EXPECT_EQ(written.find(secret), std::string::npos) << "a secret reached the log: " << secret;
}

}  // namespace kestrano::testing
