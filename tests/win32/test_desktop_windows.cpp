// The test desktop over real windows: each thread number gets a thread with a message loop that
// owns its windows and paints them in their colour.
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "test_desktop.h"
#include "win32/api.h"
#include "win32/text.h"

namespace kestrano::win32::testing {

namespace {

class UiThread {
 public:
  UiThread() {
    std::promise<DWORD> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] { run(started); });
    id_ = id.get();
  }
  ~UiThread() {
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  void call(const std::function<void()>& job) {
    std::promise<void> done;
    Job j{&job, &done};
    auto finished = done.get_future();
    while (!PostThreadMessageW(id_, WM_APP, 0, reinterpret_cast<LPARAM>(&j)))
      Sleep(1);
    finished.wait();
  }

 private:
  struct Job {
    const std::function<void()>* job;
    std::promise<void>* done;
  };
  void run(std::promise<DWORD>& started) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    started.set_value(GetCurrentThreadId());
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.hwnd == nullptr && msg.message == WM_APP) {
        auto* j = reinterpret_cast<Job*>(msg.lParam);
        (*j->job)();
        j->done->set_value();
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  std::thread thread_;
  DWORD id_ = 0;
};

COLORREF colorref(LONG_PTR argb) {
  auto v = static_cast<std::uint32_t>(argb);
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

void paint(HWND hwnd, HDC dc) {
  RECT r;
  GetClientRect(hwnd, &r);
  HBRUSH brush = CreateSolidBrush(colorref(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

LRESULT CALLBACK paint_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      paint(hwnd, reinterpret_cast<HDC>(wp));
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

bool running_on_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class RealDesktop : public TestDesktop {
 public:
  ~RealDesktop() override {
    for (HWND h : std::vector<HWND>(windows_))
      close_window(h);
    threads_.clear();
  }

  HWND add_window(const TestWindowSpec& spec) override {
    WideString cls = to_wide(spec.class_name).value_or(WideString(L"KestranoTestWindow"));
    WideString title = to_wide(spec.title).value_or(WideString());
    if (classes_.insert(cls).second) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = paint_proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = cls.c_str();
      RegisterClassExW(&wc);
    }
    HWND hwnd = nullptr;
    UiThread& t = thread(spec.thread);
    t.call([&] {
      const RECT& r = spec.rect;
      hwnd = CreateWindowExW(spec.ex_style, cls.c_str(), title.c_str(), spec.style & ~WS_VISIBLE,
                             r.left, r.top, r.right - r.left, r.bottom - r.top, spec.owner, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(spec.color));
      SetWindowPos(hwnd, (spec.ex_style & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      if (spec.style & WS_VISIBLE)
        ShowWindow(hwnd, SW_SHOWNOACTIVATE);
      UpdateWindow(hwnd);
    });
    owner_[hwnd] = &t;
    windows_.push_back(hwnd);
    // Wine maps the window on the X server asynchronously and restacks it when the X events
    // arrive; let that happen before the test changes the z-order.
    settle();
    return hwnd;
  }
  void move_window(HWND hwnd, RECT r) override {
    on(hwnd, [&] {
      SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    });
  }
  void raise_window(HWND hwnd) override {
    on(hwnd,
       [&] { SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); });
  }
  void place_below(HWND hwnd, HWND above) override {
    on(hwnd,
       [&] { SetWindowPos(hwnd, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); });
  }
  void set_title(HWND hwnd, std::string_view title) override {
    WideString t = to_wide(title).value_or(WideString());
    on(hwnd, [&] { SetWindowTextW(hwnd, t.c_str()); });
  }
  void set_minimized(HWND hwnd, bool minimized) override {
    on(hwnd, [&] { ShowWindow(hwnd, minimized ? SW_MINIMIZE : SW_RESTORE); });
  }
  void fill_window(HWND hwnd, std::uint32_t color) override {
    on(hwnd, [&] {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(color));
      RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    });
  }
  void set_window_icons(HWND hwnd, HICON big, HICON small) override {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  }
  void close_window(HWND hwnd) override {
    on(hwnd, [&] { DestroyWindow(hwnd); });
    owner_.erase(hwnd);
    std::erase(windows_, hwnd);
  }
  void settle() override {
    for (auto& [h, t] : owner_)
      t->call([h = h] {
        RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        GdiFlush();
      });
    // The window surfaces reach the X server asynchronously.
    Sleep(running_on_wine() ? 150 : 50);
  }

  bool blends_layered_windows() const override { return !running_on_wine(); }
  bool has_dwm() const override {
    DWORD cloaked = 0;
    return SUCCEEDED(
        DwmGetWindowAttribute(GetDesktopWindow(), DWMWA_CLOAKED, &cloaked, sizeof cloaked));
  }
  bool separate_processes() const override { return false; }

 private:
  UiThread& thread(int number) {
    auto& t = threads_[number];
    if (!t)
      t = std::make_unique<UiThread>();
    return *t;
  }
  void on(HWND hwnd, const std::function<void()>& job) {
    auto it = owner_.find(hwnd);
    if (it != owner_.end())
      it->second->call(job);
  }

  std::map<int, std::unique_ptr<UiThread>> threads_;
  std::map<HWND, UiThread*> owner_;
  std::set<WideString> classes_;
};

}  // namespace

std::unique_ptr<TestDesktop> make_test_desktop() {
  return std::make_unique<RealDesktop>();
}

}  // namespace kestrano::win32::testing
