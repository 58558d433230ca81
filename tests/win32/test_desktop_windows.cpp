// The test desktop over real windows: each thread number gets a thread with a message loop that
// owns its windows and paints them in their colour.
#include <chrono>
#include <cstdio>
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
      if (!hwnd) {
        // Without a desktop (Wine's desktop process gone or late) no window can be made; say so
        // here rather than let the test fail later on a null window.
        std::fprintf(stderr, "test desktop: cannot make the window \"%s\": error %lu\n",
                     spec.title.c_str(), GetLastError());
        return;
      }
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(spec.color));
      SetWindowPos(hwnd, (spec.ex_style & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      if (spec.style & WS_VISIBLE)
        ShowWindow(hwnd, SW_SHOWNOACTIVATE);
      UpdateWindow(hwnd);
    });
    if (!hwnd)
      return nullptr;
    owner_[hwnd] = &t;
    windows_.push_back(hwnd);
    // Wine maps the window on the X server asynchronously and restacks it when the X events
    // arrive; let that happen before the test changes the z-order.
    settle();
    return hwnd;
  }
  void move_window(HWND hwnd, RECT r) override {
    vacate(hwnd);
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
    vacate(hwnd);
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
    vacate(hwnd);
    on(hwnd, [&] { DestroyWindow(hwnd); });
    owner_.erase(hwnd);
    std::erase(windows_, hwnd);
  }
  // Wine keeps each window's pixels in the process and pushes them to the X server when the
  // window's thread waits for messages; it maps, moves and restacks the windows on the X server
  // asynchronously and takes the X server's answers as events in the window's thread (Windows
  // composes the screen asynchronously too). So each window thread repaints its windows, then,
  // round after round, pushes them and takes the events that have come, and the part of the
  // screen that the changes touch is read, until two reads in a row agree.
  void settle() override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const RECT area = changed_area();
    std::vector<std::uint32_t> last;
    for (int round = 0;; ++round) {
      for (auto& [number, t] : threads_) {
        t->call([&, t = t.get()] {
          if (round == 0) {
            for (auto& [h, owner] : owner_)
              if (owner == t)
                RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
          }
          GdiFlush();
          // A wait for messages that returns at once.
          MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);
        });
      }
      if (IsRectEmpty(&area))
        return;
      Pixels now = read_screen(area);
      if (round > 0 && now.argb == last)
        return;
      if (Clock::now() > deadline) {
        std::fprintf(stderr, "test desktop: the screen did not come to rest within 30 s\n");
        return;
      }
      last = std::move(now.argb);
      Sleep(20);
    }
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
  // The screen area where what was changed since the last settle shows: the windows as they are
  // and where they were before a move, minimising or closing.
  void vacate(HWND hwnd) {
    RECT r;
    if (owner_.contains(hwnd) && IsWindowVisible(hwnd) && !IsIconic(hwnd) &&
        GetWindowRect(hwnd, &r))
      vacated_.push_back(r);
  }
  RECT changed_area() {
    RECT area{};
    for (const RECT& r : vacated_)
      UnionRect(&area, &area, &r);
    vacated_.clear();
    for (auto& [h, t] : owner_) {
      RECT r;
      if (IsWindowVisible(h) && !IsIconic(h) && GetWindowRect(h, &r))
        UnionRect(&area, &area, &r);
    }
    const RECT screen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                      GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                      GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    IntersectRect(&area, &area, &screen);
    return area;
  }
  void on(HWND hwnd, const std::function<void()>& job) {
    auto it = owner_.find(hwnd);
    if (it != owner_.end())
      it->second->call(job);
  }

  std::map<int, std::unique_ptr<UiThread>> threads_;
  std::map<HWND, UiThread*> owner_;
  std::set<WideString> classes_;
  std::vector<RECT> vacated_;
};

}  // namespace

std::unique_ptr<TestDesktop> make_test_desktop() {
  return std::make_unique<RealDesktop>();
}

}  // namespace kestrano::win32::testing
