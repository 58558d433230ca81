// The application manifest that every Windows executable of the program carries (and this test
// executable with it) makes the process per-monitor DPI aware from its start, with no call of its
// own: window frame bounds and GDI coordinates then agree on scaled monitors.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

namespace kestrano::win32 {
namespace {

// A setting of the process's default activation context (the embedded manifest), as the loader
// reads it when the process starts.
std::wstring manifest_setting(const wchar_t* name_space, const wchar_t* name) {
  wchar_t value[128] = {};
  SIZE_T written = 0;
  if (!QueryActCtxSettingsW(0, nullptr, name_space, name, value, std::size(value), &written))
    return L"<error " + std::to_wstring(GetLastError()) + L">";
  return value;
}

TEST(DpiAwareness, TheManifestAsksForPerMonitorAwareness) {
  EXPECT_EQ(
      manifest_setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"),
      L"PerMonitorV2, PerMonitor");
  EXPECT_EQ(manifest_setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"),
            L"true/pm");
}

// Wine 8 reports per-monitor awareness (version 1) for every process, manifest or not, so under
// Wine this case holds either way; on Windows it is the manifest that makes it hold.
TEST(DpiAwareness, TheProcessIsPerMonitorAware) {
  const DPI_AWARENESS_CONTEXT context = GetThreadDpiAwarenessContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(context), DPI_AWARENESS_PER_MONITOR_AWARE);
  EXPECT_TRUE(AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
              AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE));
  // Once the start-up has set the awareness, the process cannot change it any more.
  SetLastError(0);
  EXPECT_FALSE(SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_UNAWARE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  const HWND window = CreateWindowExW(0, L"STATIC", L"dpi", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window)),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  // A per-monitor-aware window's rectangle is in physical pixels, as GDI's are.
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(window, &rect));
  EXPECT_EQ(rect.right - rect.left, 300);
  EXPECT_EQ(rect.bottom - rect.top, 200);
  DestroyWindow(window);
}

}  // namespace
}  // namespace kestrano::win32
