// kestrano-client.exe itself against the real Win32 API (under Wine in CI), started as the browser
// starts it: a GUI process with no standard handles, writing its log file into the user's local
// application-data known folder (moved here to a folder of the test, so that the file is this
// run's alone). Page windows need WebView2, which this build does not have, so where the program
// would show the failure window it writes the window's error line, and stays up with its tray icon
// and a message loop that still answers; the test ends it.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "base/utf.h"
#include "shell/moved_known_folder.h"

namespace {

using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The user's local application data moved to a folder of the test for the program it starts; put
// back at the end.
class ProgramOnWindows : public testing::Test {
 protected:
  ProgramOnWindows()
      : folder_(std::filesystem::temp_directory_path() /
                (L"app-program-" + std::to_wstring(GetCurrentProcessId()))),
        moved_(fresh(folder_) / L"Jürgen" / L"AppData" / L"Local"),
        local_(moved_.path()) {}

  void SetUp() override { ASSERT_TRUE(moved_.ok()); }

  void TearDown() override { stop(); }

  ~ProgramOnWindows() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  static const std::filesystem::path& fresh(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return folder;
  }

  static std::filesystem::path program() {
    // The program logs its path as Windows gives it: a drive and backslashes.
    return std::filesystem::absolute(KESTRANO_CLIENT_PROGRAM).make_preferred();
  }

  std::filesystem::path log_file() const {
    return local_ / L"com.zvk-software.kestrano" / L"logs" / L"kestrano-client.log";
  }

  // Starts the program with `arguments` after its own name, as the shell's opener starts it.
  void start(const std::wstring& arguments) {
    std::wstring command_line = L"\"" + program().native() + L"\"";
    if (!arguments.empty())
      command_line += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(program().c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &process_))
        << "cannot start " << kestrano::base::path_to_utf8(program()) << ": " << GetLastError();
    CloseHandle(process_.hThread);
    process_.hThread = nullptr;
  }

  bool running() const {
    return process_.hProcess != nullptr &&
           WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
  }

  // Waits until the log holds `line` (a whole line) or the program has ended; true when it does.
  // Started on a loaded machine under Wine, the program may need minutes.
  bool wait_for_line(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (std::chrono::steady_clock::now() < deadline) {
      const bool was_running = running();
      if (log().find(line + "\n") != std::string::npos)
        return true;
      if (!was_running)
        return false;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The message loop of the program's main thread answers a message sent to its window.
  bool main_loop_answers() const {
    const HWND loop = FindWindowExW(HWND_MESSAGE, nullptr, L"KestranoShellLoop", nullptr);
    if (loop == nullptr)
      return false;
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(loop, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 60000, &result) != 0;
  }

  void stop() {
    if (process_.hProcess == nullptr)
      return;
    if (running()) {
      TerminateProcess(process_.hProcess, 0);
      WaitForSingleObject(process_.hProcess, 60000);
    }
    CloseHandle(process_.hProcess);
    process_.hProcess = nullptr;
  }

  std::string log() const { return read_file(log_file()); }

  std::filesystem::path folder_;
  kestrano::testing::MovedLocalAppData moved_;
  const std::filesystem::path& local_;
  PROCESS_INFORMATION process_{};
};

constexpr const char* kWindowLine =
    "[kestrano_lib][ERROR] Could not get or create window 'startup-failed': page windows need "
    "WebView2, which this build of the program does not include";

// The time stamp of every line: [yyyy-mm-dd][hh:mm:ss].
const std::string kStamp = R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])";

BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

int resource_count(HMODULE module, LPCWSTR type) {
  int count = 0;
  EnumResourceNamesW(module, type, count_name, reinterpret_cast<LONG_PTR>(&count));
  return count;
}

TEST_F(ProgramOnWindows, IsAGuiProgramWithOneIconManifestAndVersionBlock) {
  const HMODULE image = LoadLibraryExW(program().c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << GetLastError();
  // RT_MANIFEST, RT_GROUP_ICON and RT_VERSION.
  EXPECT_EQ(resource_count(image, MAKEINTRESOURCEW(24)), 1);
  EXPECT_EQ(resource_count(image, MAKEINTRESOURCEW(14)), 1);
  EXPECT_EQ(resource_count(image, MAKEINTRESOURCEW(16)), 1);
  FreeLibrary(image);
  SHFILEINFOW unused{};
  // The executable's type: its subsystem in the high word of the version, "PE" in the low word
  // for a GUI program (a console program has 0 in the high word).
  const DWORD_PTR type =
      SHGetFileInfoW(program().c_str(), 0, &unused, sizeof unused, SHGFI_EXETYPE);
  EXPECT_EQ(LOWORD(type), 0x4550u);
  EXPECT_NE(HIWORD(type), 0u);
}

TEST_F(ProgramOnWindows, WithoutAStartLinkLogsItAndTheWindowItCannotMakeAndStaysUp) {
  start(L"");
  ASSERT_TRUE(wait_for_line(kWindowLine)) << "exited: " << !running() << "\n" << log();
  EXPECT_TRUE(running());
  EXPECT_TRUE(main_loop_answers());
  const std::string text = log();
  const std::string program_path = kestrano::base::path_to_utf8(program());
  EXPECT_EQ(count_of(text, "[kestrano_lib][INFO] Started " + program_path + "\n"), 1u) << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex(kStamp + R"(\[kestrano_lib\]\[INFO\] v26\.1\.0 \(commit [0-9a-f]{7}\) )"
                                R"(built on [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} [\d:]{8} )"
                                R"(\+0000 for \S+\n)")))
      << text;
  EXPECT_EQ(count_of(text, "[kestrano_lib][ERROR] No initial start link was passed\n"), 1u) << text;
  // The window is asked for once.
  EXPECT_EQ(count_of(text, kWindowLine), 1u) << text;
  EXPECT_EQ(text.find("[DEBUG]"), std::string::npos) << text;
  // Every line carries the time stamp and a target.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "unterminated last line: " << text.substr(at);
    EXPECT_TRUE(std::regex_search(text.substr(at, end - at), std::regex("^" + kStamp + R"(\[)")))
        << text.substr(at, end - at);
    at = end + 1;
  }
}

TEST_F(ProgramOnWindows, WithALinkToAnUnreachableServerLogsTheFailureMaskedAndStaysUp) {
  // The test host of the allowed list, which resolves to nothing outside the test network (and to
  // a host with no REST service inside it).
  start(L"zvk-kestrano://test-host-placeholder.example/?session=012345678&otp=secret-otp-1234");
  ASSERT_TRUE(wait_for_line(kWindowLine)) << "exited: " << !running() << "\n" << log();
  EXPECT_TRUE(running());
  EXPECT_TRUE(main_loop_answers());
  const std::string text = log();
  EXPECT_EQ(count_of(text,
                     "[kestrano_lib][INFO] Was started with URI "
                     "zvk-kestrano://test-host-placeholder.example/"
                     "?session=012345678&otp=***\n"),
            1u)
      << text;
  EXPECT_EQ(count_of(text,
                     "[kestrano_lib::client][ERROR] Fatal: Could not retrieve room "
                     "credentials: FailedSend"),
            1u)
      << text;
  EXPECT_NE(text.find("https://test-host-placeholder.example/api/"), std::string::npos) << text;
  EXPECT_EQ(count_of(text, "No initial start link was passed"), 0u) << text;
  EXPECT_EQ(count_of(text, kWindowLine), 1u) << text;
  EXPECT_EQ(text.find("secret-otp-1234"), std::string::npos) << text;
}

}  // namespace
