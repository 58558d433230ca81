// kestrano-client.exe itself against the real Win32 API (under Wine in CI), started as the browser
// starts it: a GUI process with no standard handles, writing its log file into the user's local
// application-data known folder (moved here to a folder of the test, so that the file is this
// run's alone). Where the program cannot start a session it shows the failure window, a native
// window with the failure page's content, read here through its controls and from the screen;
// closing it ends the program with exit code 0. The German case runs in a test of its own
// (app_program_windows_german_tests), whose Wine takes German as the user's language from LC_ALL.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "base/utf.h"
#include "shell/moved_known_folder.h"
#include "shell/windows_page_window.h"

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

  // The program's failure window once it shows the state and the log-file section; null when the
  // program ended or showed none in time (started on a loaded machine under Wine, the program may
  // need minutes).
  HWND failure_window() {
    HWND shown = nullptr;
    kestrano::testing::eventually(
        [&] {
          const auto windows = kestrano::testing::page_windows(process_.dwProcessId);
          if (windows.size() == 1 && kestrano::testing::texts_of(windows[0]).size() == 5 &&
              kestrano::testing::texts_of(windows[0])[0] != L"Failed to start")
            shown = windows[0];
          return shown != nullptr || !running();
        },
        240s);
    return shown;
  }

  // Closes the window as its close button does and waits for the program to end; its exit code.
  std::optional<DWORD> close_and_wait(HWND window) {
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (WaitForSingleObject(process_.hProcess, 120000) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  // The processes that run the program's executable.
  static std::size_t program_processes() {
    std::size_t count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
      count += _wcsicmp(entry.szExeFile, program().filename().c_str()) == 0;
    CloseHandle(snapshot);
    return count;
  }

  // The failure window's texts: the title and lines of the state, then the log-file section.
  std::vector<std::wstring> expected_texts(const std::wstring& title, const std::wstring& lines,
                                           const std::wstring& button = L"Reveal log file") const {
    return {title, lines, L"Log file", log_file().native(), button};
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

constexpr const char* kWindowError = "Could not get or create window";
const std::wstring kGenericTitle = L"Screen sharing could not start";
const std::wstring kRetryLines =
    L"Please try again from the web application.\nIf it still does not work, please contact your "
    L"support team and provide them with the log file.";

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

TEST_F(ProgramOnWindows, WithoutAStartLinkShowsTheLaunchLineAndEndsWithCodeZeroWhenClosed) {
  start(L"");
  const HWND window = failure_window();
  ASSERT_NE(window, nullptr) << "exited: " << !running() << "\n" << log();
  EXPECT_TRUE(main_loop_answers());
  EXPECT_EQ(kestrano::testing::text_of(window), L"ZVK Kestrano 26.1.0");
  const SIZE size = kestrano::testing::client_size(window);
  EXPECT_EQ(size.cx, 400);
  EXPECT_EQ(size.cy, 300);
  EXPECT_EQ(kestrano::testing::texts_of(window),
            expected_texts(kGenericTitle,
                           L"This application is launched exclusively from the browser when "
                           L"needed."));
  // The reveal button has the keyboard focus, and the screen shows the page's look.
  EXPECT_EQ(kestrano::testing::focus_of(window),
            kestrano::testing::controls_of(window).back().hwnd);
  EXPECT_EQ(kestrano::testing::look_problems(window), std::vector<std::string>{});

  const std::string text = log();
  const std::string program_path = kestrano::base::path_to_utf8(program());
  EXPECT_EQ(count_of(text, "[kestrano_lib][INFO] Started " + program_path + "\n"), 1u) << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex(kStamp + R"(\[kestrano_lib\]\[INFO\] v26\.1\.0 \(commit [0-9a-f]{7}\) )"
                                R"(built on [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} [\d:]{8} )"
                                R"(\+0000 for \S+\n)")))
      << text;
  EXPECT_EQ(count_of(text, "[kestrano_lib][ERROR] No initial start link was passed\n"), 1u) << text;
  EXPECT_EQ(count_of(text, kWindowError), 0u) << text;
  EXPECT_EQ(text.find("[DEBUG]"), std::string::npos) << text;

  // Closed as the user closes it, the program ends with code 0 and leaves no process.
  EXPECT_EQ(close_and_wait(window), std::optional<DWORD>(0));
  EXPECT_EQ(program_processes(), 0u);
  const std::string after = log();
  EXPECT_TRUE(after.ends_with("[kestrano_lib][INFO] Exit\n")) << after;
  // Every line carries the time stamp and a target.
  std::size_t at = 0;
  while (at < after.size()) {
    const std::size_t end = after.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "unterminated last line: " << after.substr(at);
    EXPECT_TRUE(std::regex_search(after.substr(at, end - at), std::regex("^" + kStamp + R"(\[)")))
        << after.substr(at, end - at);
    at = end + 1;
  }
}

TEST_F(ProgramOnWindows, TheRevealButtonShowsTheLogFileInTheFileManager) {
  start(L"");
  const HWND window = failure_window();
  ASSERT_NE(window, nullptr) << "exited: " << !running() << "\n" << log();
  const HWND button = kestrano::testing::controls_of(window).back().hwnd;
  SendMessageW(button, BM_CLICK, 0, 0);
  // Wine's file manager shows the log file's folder (it selects nothing); closing it ends it.
  std::vector<kestrano::testing::TopLevel> shown;
  EXPECT_TRUE(kestrano::testing::eventually(
      [&] { return !(shown = kestrano::testing::file_manager_windows(L"logs")).empty(); }));
  EXPECT_TRUE(kestrano::testing::close_and_wait(shown));
  EXPECT_EQ(close_and_wait(window), std::optional<DWORD>(0));
}

TEST_F(ProgramOnWindows, WithALinkToAnUnreachableServerShowsTheRetryLinesAndLogsTheFailureMasked) {
  // The test host of the allowed list, which resolves to nothing outside the test network (and to
  // a host with no REST service inside it).
  start(L"zvk-kestrano://test-host-placeholder.example/?session=012345678&otp=secret-otp-1234");
  const HWND window = failure_window();
  ASSERT_NE(window, nullptr) << "exited: " << !running() << "\n" << log();
  EXPECT_EQ(kestrano::testing::texts_of(window), expected_texts(kGenericTitle, kRetryLines));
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
  EXPECT_EQ(count_of(text, kWindowError), 0u) << text;
  EXPECT_EQ(text.find("secret-otp-1234"), std::string::npos) << text;
  EXPECT_EQ(close_and_wait(window), std::optional<DWORD>(0));
}

// Run by app_program_windows_german_tests, with a Wine that takes German as the user's language.
TEST_F(ProgramOnWindows, WithAGermanUserLanguageShowsTheGermanTexts) {
  wchar_t wanted[8] = {};
  if (GetEnvironmentVariableW(L"KESTRANO_GERMAN_CASE", wanted, 8) == 0)
    GTEST_SKIP() << "runs in app_program_windows_german_tests";
  ULONG count = 0;
  wchar_t languages[256] = {};
  ULONG size = 256;
  ASSERT_TRUE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, languages, &size));
  ASSERT_EQ(std::wstring(languages).substr(0, 2), L"de") << "Wine did not take LC_ALL";
  start(L"");
  const HWND window = failure_window();
  ASSERT_NE(window, nullptr) << "exited: " << !running() << "\n" << log();
  EXPECT_EQ(kestrano::testing::texts_of(window),
            expected_texts(L"Die Bildschirmübertragung konnte nicht starten",
                           L"Diese Anwendung wird ausschließlich aus dem Browser gestartet, wenn "
                           L"sie benötigt wird.",
                           L"Logdatei anzeigen"));
  EXPECT_EQ(kestrano::testing::look_problems(window), std::vector<std::string>{});
  EXPECT_EQ(close_and_wait(window), std::optional<DWORD>(0));
}

}  // namespace
