// The desktop model's state, errors, threads, monitors, system settings and test controls.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "win32/sim/state.h"

namespace kestrano::win32::sim::detail {

// Built once on first use and never freed. Before the first caller sees it, it holds the system
// objects and one monitor from a default MonitorSpec, whose rect serves as both monitor and work
// area.
State& state() {
  // Never destroyed: threads that end after main still unregister themselves.
  static State* st = [] {
    auto* s = new State();
    install_system_objects(*s);
    MonitorSpec spec;
    Monitor m{spec.device, spec.rect, spec.rect, true};
    auto h = make_handle<HMONITOR>(*s);
    s->monitors[key(h)] = m;
    s->monitor_order.push_back(h);
    return s;
  }();
  return *st;
}

namespace {
// Per thread, so one thread's SetLastError never changes what another thread's GetLastError reads.
thread_local DWORD last_error = 0;
// Set only while this thread runs the call hook, so API calls made by the hook itself do not run
// the hook again.
thread_local bool in_hook = false;
// Ids step by 4 from 0x100: the first thread to use its record gets 0x100, the next 0x104.
std::atomic<DWORD> next_thread_id{0x100};

// Each thread gets its id when its record is initialized. When the thread ends, the destructor
// removes the thread's windows, timers and queue.
struct ThreadRecord {
  DWORD id = next_thread_id.fetch_add(4);
  ~ThreadRecord() { drop_thread(id); }
};
thread_local ThreadRecord thread_record;
}  // namespace

DWORD own_process_id() {
  return static_cast<DWORD>(::getpid());
}
DWORD current_thread_id() {
  return thread_record.id;
}

// With the manual clock on, time stands still at manual_now until advance_clock moves it.
Clock::time_point now(const State& st) {
  return st.manual_clock ? st.manual_now : Clock::now();
}

// Consumes one queued outcome for `function`: a queued ERROR_SUCCESS is a skipped call that goes
// through, and any other value is returned as the failure. Otherwise the hook is copied under the
// lock and run after the lock is released, so it may call back into the model. hook_calls counts
// copies still running, which set_call_hook waits on.
std::optional<DWORD> enter(std::string_view function) {
  State& st = state();
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lk(st.mu);
    auto it = st.failures.find(function);
    if (it != st.failures.end() && !it->second.empty()) {
      DWORD error = it->second.front();
      it->second.pop_front();
      if (error != ERROR_SUCCESS)
        return error;
    }
    // A hook's own calls skip the hook, and the copy keeps running even if set_call_hook swaps
    // st.hook meanwhile.
    if (!in_hook && st.hook) {
      hook = st.hook;
      ++st.hook_calls;
    }
  }
  if (hook) {
    in_hook = true;
    hook(function);
    in_hook = false;
    hook = nullptr;  // the copy and its captures go before the call counts as returned
    std::lock_guard lk(st.mu);
    --st.hook_calls;
    st.hook_returned.notify_all();
  }
  return std::nullopt;
}

bool in_call_hook() { return in_hook; }

Window* find_window(State& st, HWND hwnd) {
  auto it = st.windows.find(key(hwnd));
  return it == st.windows.end() ? nullptr : &it->second;
}

Window* own_window(State& st, HWND hwnd) {
  Window* w = find_window(st, hwnd);
  if (w == nullptr)
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

Queue* find_queue(State& st, DWORD thread) {
  auto it = st.queues.find(thread);
  return it == st.queues.end() ? nullptr : it->second.get();
}

// Creates the thread's queue on first use, so posting to a thread that has not yet read messages
// still works.
Queue& queue_for(State& st, DWORD thread) {
  auto& q = st.queues[thread];
  if (!q) {
    q = std::make_shared<Queue>();
    q->thread = thread;
  }
  return *q;
}

// Handles are collected first because destroying a window changes st.windows. Each one is looked
// up again because destroying an earlier one may already have removed it. Test windows are left
// alone, since they belong to no real thread.
void drop_thread(DWORD thread) {
  State& st = state();
  std::lock_guard lk(st.mu);
  std::vector<HWND> own;
  for (auto& [k, w] : st.windows)
    if (w.thread == thread && !w.test_window)
      own.push_back(reinterpret_cast<HWND>(k));
  for (HWND h : own)
    if (find_window(st, h))
      destroy_window_locked(st, h);
  std::erase_if(st.timers, [&](const Timer& t) { return t.thread == thread; });
  if (auto it = st.queues.find(thread); it != st.queues.end()) {
    // Senders waiting for this thread get 0 as the answer.
    for (auto& s : it->second->sent) {
      s->done = true;
      if (Queue* sender = find_queue(st, s->sender))
        sender->cv.notify_all();
    }
    st.queues.erase(it);
  }
  // Wakes anything waiting on model changes so it re-checks the windows and queues just removed.
  st.changed.notify_all();
}

}  // namespace kestrano::win32::sim::detail

using namespace kestrano::win32::sim::detail;

// ---------------------------------------------------------------------------------------------
// Errors, threads, processes.

DWORD WINAPI GetLastError() {
  return last_error;
}
VOID WINAPI SetLastError(DWORD dwErrCode) {
  last_error = dwErrCode;
}
DWORD WINAPI GetCurrentThreadId() {
  return current_thread_id();
}
DWORD WINAPI GetCurrentProcessId() {
  return own_process_id();
}
BOOL WINAPI SwitchToThread() {
  std::this_thread::yield();
  return TRUE;
}
VOID WINAPI Sleep(DWORD dwMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  SIM_ENTER("GetModuleHandleW", nullptr);
  if (lpModuleName != nullptr) {
    SetLastError(126);  // ERROR_MOD_NOT_FOUND: the model has only the program's own module
    return nullptr;
  }
  // A null name means the program's own module, and it always gets the same fixed handle.
  return reinterpret_cast<HMODULE>(std::uintptr_t{0x140000000});
}

// ---------------------------------------------------------------------------------------------
// System metrics and parameters.

int WINAPI GetSystemMetrics(int nIndex) {
  // An injected failure or error makes this return 0, the same value an unknown index gets.
  if (enter("GetSystemMetrics"))
    return 0;
  State& st = state();
  std::lock_guard lk(st.mu);
  RECT primary{0, 0, 0, 0};
  std::vector<RECT> rects;
  for (HMONITOR h : st.monitor_order) {
    const Monitor& m = st.monitors[key(h)];
    // If no monitor is primary, `primary` stays all zero and the screen sizes read 0. With a
    // primary monitor of {0,0,1920,1080}, SM_CXSCREEN gives 1920 and SM_CYSCREEN gives 1080.
    if (m.primary)
      primary = m.rect;
    rects.push_back(m.rect);
  }
  RECT v = region_box(rects);  // the virtual screen
  switch (nIndex) {
    case SM_CXSCREEN:
      return primary.right - primary.left;
    case SM_CYSCREEN:
      return primary.bottom - primary.top;
    case SM_XVIRTUALSCREEN:
      return v.left;
    case SM_YVIRTUALSCREEN:
      return v.top;
    case SM_CXVIRTUALSCREEN:
      return v.right - v.left;
    case SM_CYVIRTUALSCREEN:
      return v.bottom - v.top;
    case SM_CMONITORS:
      return static_cast<int>(st.monitor_order.size());
    default:
      return 0;
  }
}

BOOL WINAPI SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
  SIM_ENTER_LOCKED("SystemParametersInfoW", FALSE);
  // Animation is the only setting modelled; any other action fails with ERROR_INVALID_PARAMETER.
  if (uiAction == SPI_GETANIMATION || uiAction == SPI_SETANIMATION) {
    auto* info = static_cast<ANIMATIONINFO*>(pvParam);
    if (info == nullptr || uiParam != sizeof(ANIMATIONINFO) ||
        info->cbSize != sizeof(ANIMATIONINFO)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (uiAction == SPI_GETANIMATION) {
      info->iMinAnimate = st.animation;
    } else if (st.animation_stored) {
      st.animation = info->iMinAnimate != 0 ? 1 : 0;
      if (fWinIni & SPIF_UPDATEINIFILE)
        st.profile_animation = st.animation;
    }
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Monitors.

BOOL WINAPI EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum,
                                LPARAM dwData) {
  SIM_ENTER("EnumDisplayMonitors", FALSE);
  State& st = state();
  std::vector<std::pair<HMONITOR, RECT>> list;
  {
    std::lock_guard lk(st.mu);
    // A non-null hdc must be a DC the model knows. The monitor list is copied under the lock and
    // the callbacks run unlocked, so a callback may call back into the model.
    if (hdc != nullptr && st.dcs.find(key(hdc)) == st.dcs.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    for (HMONITOR h : st.monitor_order) {
      RECT r = st.monitors[key(h)].rect;
      if (lprcClip != nullptr && !intersect(r, *lprcClip))
        continue;
      list.emplace_back(h, r);
    }
  }
  // The callback is checked only after the list is built, so a bad hdc reports
  // ERROR_INVALID_HANDLE before a missing callback is noticed.
  if (lpfnEnum == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (auto& [h, r] : list) {
    // Each callback gets its own copy of the rect, so it cannot change the stored monitor. A
    // callback returning FALSE stops the enumeration, and the call then returns FALSE.
    RECT copy = r;
    if (!lpfnEnum(h, hdc, &copy, dwData))
      return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetMonitorInfoW(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  SIM_ENTER_LOCKED("GetMonitorInfoW", FALSE);
  auto it = st.monitors.find(key(hMonitor));
  if (it == st.monitors.end()) {
    SetLastError(ERROR_INVALID_MONITOR_HANDLE);
    return FALSE;
  }
  // Both the plain and the extended struct are accepted; cbSize decides whether szDevice is
  // written.
  if (lpmi == nullptr ||
      (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Monitor& m = it->second;
  lpmi->rcMonitor = m.rect;
  lpmi->rcWork = m.work;
  lpmi->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
  if (lpmi->cbSize == sizeof(MONITORINFOEXW)) {
    auto* ex = static_cast<MONITORINFOEXW*>(lpmi);
    // Zeroing first and copying at most CCHDEVICENAME-1 characters keeps the name terminated: with
    // CCHDEVICENAME 32, a 40-character device name keeps its first 31.
    std::fill(std::begin(ex->szDevice), std::end(ex->szDevice), u'\0');
    std::size_t n = std::min<std::size_t>(m.device.size(), CCHDEVICENAME - 1);
    std::copy_n(m.device.begin(), n, ex->szDevice);
  }
  return TRUE;
}
