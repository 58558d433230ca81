// The shell's event loop on Windows: the message loop of the main thread, with a message-only
// window that takes the drains of the run-on-main-thread jobs; and the application's folders in
// the user's local application-data known folder.

// clang-format off
#include "win32/api.h"
#include <shlobj.h>
// clang-format on

#include <atomic>
#include <cstdio>

#include "base/utf.h"
#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/native_windows.h"
#include "win32/win_error.h"

namespace kestrano::shell {
namespace detail {

namespace {

// Posted to the loop's window: run the jobs that wait.
constexpr UINT kDrainMessage = WM_APP + 1;

std::atomic<bool> g_fail_drain_posts{false};

// Posts the drain message; false with the last error set when it cannot be posted.
bool post_drain(HWND window) {
  if (g_fail_drain_posts.load()) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  return PostMessageW(window, kDrainMessage, 0, 0);
}

LRESULT CALLBACK loop_window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == kDrainMessage) {
    // The application's record outlives the window, which is made and destroyed on this thread.
    if (auto* core = reinterpret_cast<AppCore*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      core->drain_jobs();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

void fail_drain_posts_for_testing(bool fail) {
  g_fail_drain_posts.store(fail);
}

std::shared_ptr<win32::WindowClass> register_window_class(const wchar_t* name, WNDPROC procedure) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = procedure;
  description.hInstance = instance;
  description.lpszClassName = name;
  const ATOM atom = RegisterClassExW(&description);
  if (atom == 0)
    win32::fatal_win32("Can't register window class", win32::Win32Error::last());
  return std::make_shared<win32::WindowClass>(instance, atom);
}

base::Result<void, std::string> AppCore::wake_main_loop() {
  // A loop that does not exist yet drains what waits when it starts.
  if (!loop)
    return {};
  // A full message queue takes no drain message (ERROR_NOT_ENOUGH_QUOTA).
  if (!post_drain(loop->window->hwnd()))
    return base::unexpected("cannot post to the event loop's window: " +
                            win32::Win32Error::last().display());
  return {};
}

void AppCore::open_main_loop() {
  auto made = std::make_unique<MainLoop>();
  auto window_class = register_window_class(L"KestranoShellLoop", loop_window_procedure);
  const HWND hwnd = CreateWindowExW(0, MAKEINTATOM(window_class->atom()), L"", 0, 0, 0, 0, 0,
                                    HWND_MESSAGE, nullptr, window_class->instance(), this);
  if (hwnd == nullptr)
    win32::fatal_win32("Can't create the event loop's window", win32::Win32Error::last());
  made->window = std::make_unique<win32::Win32Window>(std::move(window_class), hwnd);
  std::lock_guard lock(jobs_mutex);
  loop = made.release();
}

void AppCore::run_main_loop(const std::function<void()>& start) {
  // The first thing the loop does: the jobs that other threads queued meanwhile wait behind it.
  start();
  {
    std::lock_guard lock(jobs_mutex);
    if (drain_scheduled && !post_drain(loop->window->hwnd()))
      win32::fatal_win32("Can't post to the event loop's window", win32::Win32Error::last());
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void AppCore::quit_main_loop() {
  PostQuitMessage(0);
}

void AppCore::close_main_loop() {
  std::unique_ptr<MainLoop> closing;
  {
    std::lock_guard lock(jobs_mutex);
    closing.reset(std::exchange(loop, nullptr));
  }
  // Drains still queued to the window go with it; their jobs were dropped when the loop ended.
  closing.reset();
}

}  // namespace detail

base::Result<std::filesystem::path, std::string> AppHandle::app_data_dir() const {
  PWSTR folder = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(result)) {
    CoTaskMemFree(folder);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return base::unexpected("cannot find the local application data folder: HRESULT " +
                            std::string(code));
  }
  std::filesystem::path base(folder);
  CoTaskMemFree(folder);
  return base / base::path_from_utf8(core_->context.settings.identifier);
}

}  // namespace kestrano::shell
