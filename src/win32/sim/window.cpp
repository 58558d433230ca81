// Window classes, windows, z-order, message queues, timers and input of the desktop model.
#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "win32/sim/state.h"

namespace kestrano::win32::sim::detail {

namespace {

// PostMessageW and PostThreadMessageW refuse with ERROR_NOT_ENOUGH_QUOTA once the posted list
// holds this many; input and sent messages are not counted.
constexpr std::size_t kQueueLimit = 10000;  // posted messages per thread, as Windows allows

bool is_topmost(const Window& w) {
  return (w.ex_style & WS_EX_TOPMOST) != 0;
}

// Index of the first window of the non-topmost band.
std::size_t band_start(State& st) {
  // zorder lists topmost windows first, so the scan stops at the first non-topmost one. Example:
  // [T1, T2, N1] gives 2; if every window is topmost, the result is the size.
  std::size_t i = 0;
  while (i < st.zorder.size() && is_topmost(st.windows[key(st.zorder[i])]))
    ++i;
  return i;
}

// Removes the handle if listed; a handle that isn't in the z-order leaves it unchanged.
void unlink(State& st, HWND hwnd) {
  std::erase(st.zorder, hwnd);
}

// Unlinks first so the handle is never listed twice; topmost windows go to index 0, others to the
// first slot after the topmost band.
void insert_top_of_band(State& st, HWND hwnd) {
  unlink(st, hwnd);
  const Window& w = st.windows[key(hwnd)];
  std::size_t at = is_topmost(w) ? 0 : band_start(st);
  st.zorder.insert(st.zorder.begin() + static_cast<std::ptrdiff_t>(at), hwnd);
}

// The bottom lies in the non-topmost band, so WS_EX_TOPMOST is dropped to keep topmost windows
// first.
void insert_bottom(State& st, HWND hwnd) {
  unlink(st, hwnd);
  st.windows[key(hwnd)].ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
  st.zorder.push_back(hwnd);
}

// Keeps the bands apart: a topmost window placed below a non-topmost one loses WS_EX_TOPMOST, and
// a non-topmost window placed below a topmost one goes to the top of its own band instead.
void insert_below(State& st, HWND hwnd, HWND above) {
  unlink(st, hwnd);
  Window& w = st.windows[key(hwnd)];
  const Window& a = st.windows[key(above)];
  if (is_topmost(w) && !is_topmost(a))
    w.ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
  if (!is_topmost(w) && is_topmost(a)) {
    insert_top_of_band(st, hwnd);
    return;
  }
  auto it = std::find(st.zorder.begin(), st.zorder.end(), above);
  // If `above` is not in the z-order, the window is appended at the end.
  st.zorder.insert(it == st.zorder.end() ? it : it + 1, hwnd);
}

// Milliseconds of the model clock since its epoch, cut to 32 bits, so the value wraps after about
// 49.7 days.
DWORD tick_count(const State& st) {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now(st).time_since_epoch()).count());
}

// WM_QUIT passes any filter. An hwnd of -1 selects only thread messages (null hwnd), a null hwnd
// selects any window, any other value one exact window. A range of 0..0 means no message filter;
// for example min 0x200, max 0x20F takes WM_MOUSEMOVE (0x200) but not WM_KEYDOWN (0x100).
bool matches(const MSG& m, HWND hwnd, UINT min, UINT max) {
  if (m.message == WM_QUIT)
    return true;
  if (hwnd == reinterpret_cast<HWND>(-1)) {
    if (m.hwnd != nullptr)
      return false;
  } else if (hwnd != nullptr && m.hwnd != hwnd) {
    return false;
  }
  if (min == 0 && max == 0)
    return true;
  return m.message >= min && m.message <= max;
}

// Copies what fits of the text and a NUL into the buffer of `size` units; the units copied.
int copy_text(const std::u16string& text, LPWSTR buffer, int size) {
  // Callers pass size of at least 1. With size 5 and a 10-unit text, 4 units plus the NUL are
  // written and 4 is returned.
  int n = std::min<int>(static_cast<int>(text.size()), size - 1);
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = u'\0';
  return n;
}

// What DefWindowProcW does; also the answer of the model's own windows. Sets *destroy for WM_CLOSE.
LRESULT default_answer(Window& w, UINT msg, WPARAM wp, LPARAM lp, bool* destroy) {
  switch (msg) {
    // Takes the title from the CREATESTRUCTW unless lpszName is an integer resource; answering
    // TRUE lets creation continue.
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      if (cs != nullptr && cs->lpszName != nullptr && !IS_INTRESOURCE(cs->lpszName))
        w.title = cs->lpszName;
      return TRUE;
    }
    // ICON_BIG answers the big icon, ICON_SMALL and ICON_SMALL2 the small one, any other wParam 0.
    case WM_GETICON:
      if (wp == ICON_BIG)
        return reinterpret_cast<LRESULT>(w.icon_big);
      if (wp == ICON_SMALL || wp == ICON_SMALL2)
        return reinterpret_cast<LRESULT>(w.icon_small);
      return 0;
    case WM_SETICON: {
      // Any wParam other than ICON_BIG replaces the small icon; the previous handle of that slot
      // is answered.
      HICON old = wp == ICON_BIG ? w.icon_big : w.icon_small;
      (wp == ICON_BIG ? w.icon_big : w.icon_small) = reinterpret_cast<HICON>(lp);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w.title.size());
    case WM_GETTEXT: {
      // wParam is the buffer size in units; a zero size or a null buffer copies nothing.
      if (wp == 0 || lp == 0)
        return 0;
      return copy_text(w.title, reinterpret_cast<LPWSTR>(lp), static_cast<int>(wp));
    }
    case WM_SETTEXT:
      // A null lParam clears the title.
      w.title = lp ? std::u16string(reinterpret_cast<LPCWSTR>(lp)) : std::u16string();
      return TRUE;
    // Only sets the flag; each caller destroys afterwards, DefWindowProcW through DestroyWindow
    // once the lock is dropped, send_message directly under the lock.
    case WM_CLOSE:
      *destroy = true;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// Caller holds st.mu. Input goes to a separate list that take_message reads only after posted
// messages and the quit flag; the notify lets a waiting get_message rescan.
void post_locked(Queue& q, const MSG& msg, bool input) {
  (input ? q.input : q.posted).push_back(msg);
  q.cv.notify_all();
}

// Caller holds st.mu; an unknown handle is ignored, so a second destroy does nothing. Removes the
// class count, the z-order entry, the window's timers and queued messages, and clears capture,
// focus, active and foreground where they name it.
void destroy_window_locked(State& st, HWND hwnd) {
  Window* w = find_window(st, hwnd);
  if (w == nullptr)
    return;
  if (w->class_atom != 0)
    if (auto it = st.classes.find(w->class_atom); it != st.classes.end())
      --it->second.windows;
  // The thread is read before the erase, because w points into st.windows and dangles afterwards.
  DWORD thread = w->thread;
  st.windows.erase(key(hwnd));
  unlink(st, hwnd);
  std::erase_if(st.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
  if (Queue* q = find_queue(st, thread)) {
    std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == hwnd; });
    std::erase_if(q->input, [&](const MSG& m) { return m.hwnd == hwnd; });
  }
  for (HWND* h : {&st.capture, &st.focus, &st.active, &st.foreground})
    if (*h == hwnd)
      *h = nullptr;
  // Wakes senders waiting on st.changed, so one blocked on a hung test window sees that it is
  // gone.
  st.changed.notify_all();
}

}  // namespace kestrano::win32::sim::detail

using namespace kestrano::win32::sim::detail;

namespace {

// Integer-resource names look up the atom directly; string names compare ignoring ASCII case.
// Either way only classes of the given process match, so two processes may register the same name.
WindowClass* find_class(State& st, LPCWSTR name, DWORD process) {
  if (name == nullptr)
    return nullptr;
  if (IS_INTRESOURCE(name)) {
    auto it = st.classes.find(static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name)));
    return it == st.classes.end() || it->second.process != process ? nullptr : &it->second;
  }
  for (auto& [atom, c] : st.classes)
    if (c.process == process && kestrano::base::ascii_iequals(c.name, name))
      return &c;
  return nullptr;
}

// The handle when it is a window of the calling thread, else null: what GetCapture, GetFocus and
// GetActiveWindow (and the setters for the previous window) report.
HWND of_this_thread(State& st, HWND hwnd) {
  // A handle whose window is gone also yields null, so a stale capture or focus reads as none.
  Window* w = find_window(st, hwnd);
  return w != nullptr && w->thread == current_thread_id() ? hwnd : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Classes.

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  SIM_ENTER("RegisterClassExW", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  // A null struct, wrong cbSize, missing or integer class name, negative extra sizes or missing
  // procedure all fail with ERROR_INVALID_PARAMETER.
  if (lpwcx == nullptr || lpwcx->cbSize != sizeof(WNDCLASSEXW) || lpwcx->lpszClassName == nullptr ||
      IS_INTRESOURCE(lpwcx->lpszClassName) || lpwcx->cbWndExtra < 0 || lpwcx->cbClsExtra < 0 ||
      lpwcx->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Duplicates are found per process and regardless of ASCII case.
  if (find_class(st, lpwcx->lpszClassName, own_process_id()) != nullptr) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass c;
  c.name = lpwcx->lpszClassName;
  c.atom = st.next_atom++;
  c.instance = lpwcx->hInstance;
  c.style = lpwcx->style;
  c.proc = lpwcx->lpfnWndProc;
  // cbClsExtra is checked but not stored; GetClassLongPtrW reports 0 for it.
  c.wnd_extra = lpwcx->cbWndExtra;
  c.icon = lpwcx->hIcon;
  c.icon_small = lpwcx->hIconSm;
  c.cursor = lpwcx->hCursor;
  c.background = lpwcx->hbrBackground;
  c.process = own_process_id();
  st.classes[c.atom] = c;
  return c.atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
  SIM_ENTER("UnregisterClassW", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  WindowClass* c = find_class(st, lpClassName, own_process_id());
  // The instance must equal the one given at registration, else the class counts as missing.
  if (c == nullptr || c->instance != hInstance) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // windows counts live windows of the class; CreateWindowExW raises it and destroy_window_locked
  // lowers it.
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  st.classes.erase(c->atom);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Windows.

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                            DWORD dwStyle, int X, int Y, int nWidth, int nHeight, HWND hWndParent,
                            HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  SIM_ENTER("CreateWindowExW", nullptr);
  State& st = state();
  HWND hwnd = nullptr;
  WNDPROC proc = nullptr;
  {
    // The window is built and listed under the lock; the procedure is called only after the lock
    // is released, because it may call back into functions that take st.mu.
    std::lock_guard lk(st.mu);
    WindowClass* c = find_class(st, lpClassName, own_process_id());
    if (c == nullptr) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if ((dwStyle & WS_CHILD) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);  // child windows are not part of the model
      return nullptr;
    }
    Window w;
    // HWND_MESSAGE makes a message-only window, kept out of the z-order; any other non-null parent
    // must be accepted by own_window and becomes the owner.
    if (hWndParent == HWND_MESSAGE) {
      w.message_only = true;
    } else if (hWndParent != nullptr) {
      if (own_window(st, hWndParent) == nullptr)
        return nullptr;
      w.owner = hWndParent;
    }
    w.class_atom = c->atom;
    w.class_name = c->name;
    w.process = own_process_id();
    w.thread = current_thread_id();
    w.style = dwStyle;
    w.ex_style = dwExStyle;
    // CW_USEDEFAULT in X sets both X and Y to 100, in nWidth both sizes to 400; negative sizes
    // become 0. Example: all defaults give the rect (100,100,500,500).
    if (X == CW_USEDEFAULT)
      X = Y = 100;
    if (nWidth == CW_USEDEFAULT)
      nWidth = nHeight = 400;
    w.rect = RECT{X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};
    w.proc = c->proc;
    // Extra bytes start zeroed; window_long checks its index against this size.
    w.extra.assign(static_cast<std::size_t>(c->wnd_extra), 0);
    w.id = reinterpret_cast<LONG_PTR>(hMenu);
    // Counted before the procedure runs, so UnregisterClassW fails while creation is under way.
    ++c->windows;
    hwnd = make_handle<HWND>(st);
    st.windows[key(hwnd)] = std::move(w);
    if (!st.windows[key(hwnd)].message_only)
      insert_top_of_band(st, hwnd);
    // Makes sure the creating thread has a queue for messages posted to the new window.
    queue_for(st, current_thread_id());
    proc = c->proc;
  }
  // X, Y, nWidth and nHeight here hold the values after the CW_USEDEFAULT substitution, not the
  // caller's arguments.
  CREATESTRUCTW cs{lpParam,
                   hInstance,
                   hMenu,
                   hWndParent,
                   nHeight,
                   nWidth,
                   Y,
                   X,
                   static_cast<LONG>(dwStyle),
                   lpWindowName,
                   lpClassName,
                   dwExStyle};
  // FALSE from WM_NCCREATE aborts creation: the procedure gets WM_NCDESTROY only, no WM_DESTROY,
  // and the window is removed without DestroyWindow.
  if (!proc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    proc(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard lk(st.mu);
    destroy_window_locked(st, hwnd);
    return nullptr;
  }
  // -1 from WM_CREATE destroys the window the full way, so the procedure sees WM_DESTROY and
  // WM_NCDESTROY before creation returns null.
  if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
  SIM_ENTER("DestroyWindow", FALSE);
  State& st = state();
  WNDPROC proc = nullptr;
  std::vector<HWND> owned;
  {
    std::lock_guard lk(st.mu);
    Window* w = own_window(st, hWnd);
    if (w == nullptr)
      return FALSE;
    // Only the owning thread may destroy a window, and test windows are refused; close_window
    // removes those.
    if (w->thread != current_thread_id() || w->test_window) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // destroying guards re-entry: a procedure that calls DestroyWindow during WM_DESTROY gets TRUE
    // without a second round of messages.
    if (w->destroying)
      return TRUE;
    w->destroying = true;
    proc = w->proc;
    // Owned windows of the same thread are collected under the lock and destroyed after it is
    // dropped, before the owner gets WM_DESTROY.
    for (auto& [k, o] : st.windows)
      if (o.owner == hWnd && o.thread == w->thread && !o.test_window)
        owned.push_back(reinterpret_cast<HWND>(k));
  }
  // Each recursive call takes the lock itself and handles that window's own owned windows first.
  for (HWND o : owned)
    DestroyWindow(o);
  if (proc != nullptr) {
    proc(hWnd, WM_DESTROY, 0, 0);
    proc(hWnd, WM_NCDESTROY, 0, 0);
  }
  // Removal comes last, so the procedure can still query the window during WM_DESTROY and
  // WM_NCDESTROY.
  std::lock_guard lk(st.mu);
  destroy_window_locked(st, hWnd);
  return TRUE;
}

// An unknown handle answers 0. The lock is released before DestroyWindow, because that call sends
// messages to the procedure.
LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& st = state();
  bool destroy = false;
  LRESULT r = 0;
  {
    std::lock_guard lk(st.mu);
    Window* w = find_window(st, hWnd);
    if (w == nullptr)
      return 0;
    r = default_answer(*w, Msg, wParam, lParam, &destroy);
  }
  if (destroy)
    DestroyWindow(hWnd);
  return r;
}

BOOL WINAPI IsWindow(HWND hWnd) {
  if (enter("IsWindow"))
    return FALSE;
  State& st = state();
  std::lock_guard lk(st.mu);
  return find_window(st, hWnd) != nullptr;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
  if (enter("IsWindowVisible"))
    return FALSE;
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = find_window(st, hWnd);
  return w != nullptr && (w->style & WS_VISIBLE) != 0;
}

BOOL WINAPI IsIconic(HWND hWnd) {
  if (enter("IsIconic"))
    return FALSE;
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = find_window(st, hWnd);
  return w != nullptr && (w->style & WS_MINIMIZE) != 0;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = find_window(st, hWnd);
  // Unknown handles read as not enabled.
  return w != nullptr && (w->style & WS_DISABLED) == 0;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  SIM_ENTER("ShowWindow", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return FALSE;
  // Answers whether the window was visible before the call, not whether the call worked.
  BOOL was_visible = (w->style & WS_VISIBLE) != 0;
  switch (nCmdShow) {
    case SW_HIDE:
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
      break;
    // Minimizing keeps WS_MAXIMIZE; SW_SHOWNORMAL and SW_RESTORE clear WS_MINIMIZE but also leave
    // WS_MAXIMIZE set.
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      w->style |= WS_VISIBLE | WS_MINIMIZE;
      break;
    case SW_SHOWMAXIMIZED:
      w->style = (w->style | WS_VISIBLE | WS_MAXIMIZE) & ~static_cast<DWORD>(WS_MINIMIZE);
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      w->style = (w->style | WS_VISIBLE) & ~static_cast<DWORD>(WS_MINIMIZE);
      break;
    // Any other command, SW_SHOW among them, only sets WS_VISIBLE.
    default:
      w->style |= WS_VISIBLE;
      break;
  }
  return was_visible;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  SIM_ENTER("EnableWindow", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return FALSE;
  // Answers the previous disabled state, so nonzero means the window was disabled before.
  BOOL was_disabled = (w->style & WS_DISABLED) != 0;
  if (bEnable) {
    w->style &= ~static_cast<DWORD>(WS_DISABLED);
  } else {
    w->style |= WS_DISABLED;
    // A disabled window gives up focus and capture; enabling it again restores neither.
    if (st.focus == hWnd)
      st.focus = nullptr;
    if (st.capture == hWnd)
      st.capture = nullptr;
  }
  return was_disabled;
}

BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  SIM_ENTER("EnumWindows", FALSE);
  State& st = state();
  std::vector<HWND> list;
  {
    std::lock_guard lk(st.mu);
    // Works on a copy of the z-order, so the callback may create, move or destroy windows without
    // breaking the walk; windows created during it are not visited.
    list = st.zorder;
  }
  if (lpEnumFunc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (HWND h : list) {
    {
      // The lock is taken per window and released before the callback, which may call back into
      // these functions.
      std::lock_guard lk(st.mu);
      if (find_window(st, h) == nullptr)
        continue;  // closed during the enumeration
    }
    // FALSE from the callback stops the walk and makes the whole call return FALSE.
    if (!lpEnumFunc(h, lParam))
      return FALSE;
  }
  return TRUE;
}

HWND WINAPI FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass,
                          LPCWSTR lpszWindow) {
  SIM_ENTER("FindWindowExW", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  // Any parent yields null; the error is set only when the parent is not a window, otherwise the
  // last error is left alone.
  if (hWndParent != nullptr) {
    if (find_window(st, hWndParent) == nullptr)
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;  // top-level windows have no children in the model
  }
  std::size_t start = 0;
  // The search starts just after hWndChildAfter in z-order; a handle not listed there, such as a
  // message-only window, is an error.
  if (hWndChildAfter != nullptr) {
    auto it = std::find(st.zorder.begin(), st.zorder.end(), hWndChildAfter);
    if (it == st.zorder.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    start = static_cast<std::size_t>(it - st.zorder.begin()) + 1;
  }
  for (std::size_t i = start; i < st.zorder.size(); ++i) {
    const Window& w = st.windows[key(st.zorder[i])];
    // Class names compare ignoring ASCII case, titles exactly; a null filter matches all. The
    // first match in z-order wins, topmost band first.
    if (lpszClass != nullptr && !kestrano::base::ascii_iequals(w.class_name, lpszClass))
      continue;
    if (lpszWindow != nullptr && w.title != lpszWindow)
      continue;
    return st.zorder[i];
  }
  return nullptr;
}

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
  SIM_ENTER("GetWindow", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return nullptr;
  // `it` is end for a message-only window, which then has no next or previous window.
  auto it = std::find(st.zorder.begin(), st.zorder.end(), hWnd);
  switch (uCmd) {
    case GW_OWNER:
      return w->owner;
    // FIRST and LAST span the whole z-order, the topmost band included.
    case GW_HWNDFIRST:
      return st.zorder.empty() ? nullptr : st.zorder.front();
    case GW_HWNDLAST:
      return st.zorder.empty() ? nullptr : st.zorder.back();
    case GW_HWNDNEXT:
      return it == st.zorder.end() || it + 1 == st.zorder.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return it == st.zorder.end() || it == st.zorder.begin() ? nullptr : *(it - 1);
    case GW_CHILD:
      return nullptr;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  SIM_ENTER("GetWindowThreadProcessId", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return 0;
  if (lpdwProcessId != nullptr)
    *lpdwProcessId = w->process;
  // The thread id is the result; on failure 0 comes back and the process id is not written.
  return w->thread;
}

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  SIM_ENTER("GetClassNameW", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return 0;
  // A null buffer or a size below 1 fails before any write; longer names are cut to nMaxCount-1
  // units.
  if (lpClassName == nullptr || nMaxCount <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return copy_text(w->class_name, lpClassName, nMaxCount);
}

namespace {

bool send_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT flags,
                  std::optional<std::chrono::milliseconds> timeout, LRESULT* result);

// Whether a window belongs to the calling process: Windows asks such a window for its text with
// WM_GETTEXT (sent, so it waits for the owning thread), and reads other processes' titles itself.
bool of_this_process(HWND hwnd) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = find_window(st, hwnd);
  // Test windows count as foreign even with a matching process id, so their titles are read
  // directly.
  return w != nullptr && !w->test_window && w->process == own_process_id();
}

}  // namespace

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  SIM_ENTER("GetWindowTextW", 0);
  // For this process's windows the text comes from the procedure's WM_GETTEXT answer, which can
  // block until the owning thread reads its messages.
  if (lpString != nullptr && nMaxCount > 0 && of_this_process(hWnd)) {
    // Cleared first, so a procedure that writes nothing leaves an empty string.
    lpString[0] = 0;
    LRESULT copied = 0;
    if (!send_message(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                      reinterpret_cast<LPARAM>(lpString), 0, std::nullopt, &copied))
      return 0;
    return static_cast<int>(copied);
  }
  // Other windows: the stored title is copied directly, cut to nMaxCount-1 units.
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr || lpString == nullptr || nMaxCount <= 0)
    return 0;
  // An empty title answers 0 and leaves the last error alone.
  return copy_text(w->title, lpString, nMaxCount);
}

// Always reads the stored title and never sends WM_GETTEXT, so it does not wait on the owning
// thread.
int WINAPI InternalGetWindowText(HWND hWnd, LPWSTR pString, int cchMaxCount) {
  SIM_ENTER("InternalGetWindowText", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr || pString == nullptr || cchMaxCount <= 0)
    return 0;
  return copy_text(w->title, pString, cchMaxCount);
}

int WINAPI GetWindowTextLengthW(HWND hWnd) {
  SIM_ENTER("GetWindowTextLengthW", 0);
  // Same split as GetWindowTextW: a WM_GETTEXTLENGTH send for this process's windows, the stored
  // length otherwise.
  if (of_this_process(hWnd)) {
    LRESULT length = 0;
    if (!send_message(hWnd, WM_GETTEXTLENGTH, 0, 0, 0, std::nullopt, &length))
      return 0;
    return static_cast<int>(length);
  }
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  return w == nullptr ? 0 : static_cast<int>(w->title.size());
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  SIM_ENTER("SetWindowTextW", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return FALSE;
  // The stored title is set directly, without WM_SETTEXT, so the procedure is not told.
  w->title = lpString ? std::u16string(lpString) : std::u16string();
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  SIM_ENTER("GetWindowRect", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return FALSE;
  if (lpRect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpRect = w->rect;
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  SIM_ENTER("GetClientRect", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return FALSE;
  *lpRect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                         UINT uFlags) {
  SIM_ENTER("SetWindowPos", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return FALSE;
  // The insert-after handle is only checked when the z-order is to change; the four special values
  // always pass.
  if ((uFlags & SWP_NOZORDER) == 0 && hWndInsertAfter != HWND_TOP &&
      hWndInsertAfter != HWND_BOTTOM && hWndInsertAfter != HWND_TOPMOST &&
      hWndInsertAfter != HWND_NOTOPMOST && find_window(st, hWndInsertAfter) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Width and height start from the current rect, so a move with SWP_NOSIZE keeps them. Example:
  // rect (10,10,110,60) moved to (0,0) with SWP_NOSIZE becomes (0,0,100,50).
  LONG width = w->rect.right - w->rect.left;
  LONG height = w->rect.bottom - w->rect.top;
  if ((uFlags & SWP_NOMOVE) == 0) {
    w->rect.left = X;
    w->rect.top = Y;
  }
  if ((uFlags & SWP_NOSIZE) == 0) {
    // Negative sizes clamp to 0.
    width = std::max(cx, 0);
    height = std::max(cy, 0);
  }
  w->rect.right = w->rect.left + width;
  w->rect.bottom = w->rect.top + height;
  if (uFlags & SWP_SHOWWINDOW)
    w->style |= WS_VISIBLE;
  if (uFlags & SWP_HIDEWINDOW)
    w->style &= ~static_cast<DWORD>(WS_VISIBLE);
  // Message-only windows are not in the z-order, so z-order changes skip them.
  if ((uFlags & SWP_NOZORDER) == 0 && !w->message_only) {
    // HWND_TOPMOST and HWND_NOTOPMOST set or clear the flag first, so insert_top_of_band picks the
    // right band.
    if (hWndInsertAfter == HWND_TOPMOST) {
      w->ex_style |= WS_EX_TOPMOST;
      insert_top_of_band(st, hWnd);
    } else if (hWndInsertAfter == HWND_NOTOPMOST) {
      w->ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
      insert_top_of_band(st, hWnd);
    } else if (hWndInsertAfter == HWND_TOP) {
      insert_top_of_band(st, hWnd);
    } else if (hWndInsertAfter == HWND_BOTTOM) {
      insert_bottom(st, hWnd);
    } else if (hWndInsertAfter != hWnd) {
      insert_below(st, hWnd, hWndInsertAfter);
    }
  }
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  (void)bRepaint;
  // bRepaint is ignored; SWP_NOZORDER makes the null insert-after handle irrelevant.
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// Reads or writes a window long; `size` is 4 for the LONG and 8 for the LONG_PTR functions.
bool window_long(State& st, HWND hwnd, int index, std::size_t size, const LONG_PTR* set,
                 LONG_PTR* old) {
  Window* w = own_window(st, hwnd);
  if (w == nullptr)
    return false;
  // Non-negative indexes address the extra bytes, and all 4 or 8 bytes must fit. Example: with 8
  // extra bytes, index 4 works for LONG but fails for LONG_PTR (4 + 8 > 8).
  if (index >= 0) {
    if (static_cast<std::size_t>(index) + size > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return false;
    }
    // Only the window's own process may write; reading is allowed for any window own_window
    // accepts.
    if (set != nullptr && w->process != own_process_id()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    // memcpy is used because index need not be a multiple of the size, so the bytes may be
    // unaligned.
    std::uint8_t* at = w->extra.data() + index;
    if (size == 4) {
      // The 32-bit read is sign-extended into *old; a write stores only the low 32 bits of *set.
      std::int32_t v;
      std::memcpy(&v, at, 4);
      *old = v;
      if (set) {
        auto nv = static_cast<std::int32_t>(*set);
        std::memcpy(at, &nv, 4);
      }
    } else {
      std::int64_t v;
      std::memcpy(&v, at, 8);
      *old = static_cast<LONG_PTR>(v);
      if (set) {
        std::int64_t nv = *set;
        std::memcpy(at, &nv, 8);
      }
    }
    return true;
  }
  // The same write rule holds for the negative indexes.
  if (set != nullptr && w->process != own_process_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  switch (index) {
    // The style goes through LONG, so a style with the top bit set reads as a negative value.
    case GWL_STYLE:
      *old = static_cast<LONG>(w->style);
      if (set)
        w->style = static_cast<DWORD>(*set);
      return true;
    case GWL_EXSTYLE:
      *old = static_cast<LONG>(w->ex_style);
      if (set) {
        // WS_EX_TOPMOST only changes through SetWindowPos.
        DWORD topmost = w->ex_style & WS_EX_TOPMOST;
        w->ex_style = (static_cast<DWORD>(*set) & ~static_cast<DWORD>(WS_EX_TOPMOST)) | topmost;
        // Clearing WS_EX_LAYERED drops the stored layered image, so setting the flag again later
        // starts without one.
        if ((w->ex_style & WS_EX_LAYERED) == 0)
          w->layered.reset();
      }
      return true;
    case GWLP_USERDATA:
      *old = w->user_data;
      if (set)
        w->user_data = *set;
      return true;
    // Later sends and dispatches read w->proc afresh, so they use the new procedure.
    case GWLP_WNDPROC:
      *old = reinterpret_cast<LONG_PTR>(w->proc);
      if (set)
        w->proc = reinterpret_cast<WNDPROC>(*set);
      return true;
    // Any value is stored unchecked; DestroyWindow compares against it to find owned windows.
    case GWLP_HWNDPARENT:
      *old = reinterpret_cast<LONG_PTR>(w->owner);
      if (set)
        w->owner = reinterpret_cast<HWND>(*set);
      return true;
    case GWLP_ID:
      *old = w->id;
      if (set)
        w->id = *set;
      return true;
    // Reads give the same constant for every window; writes fail with no error set.
    case GWLP_HINSTANCE:
      *old = 0x140000000;
      return set == nullptr;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return false;
  }
}

}  // namespace

LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex) {
  SIM_ENTER("GetWindowLongW", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  LONG_PTR old = 0;
  // Failure answers 0, the same as a stored 0.
  return window_long(st, hWnd, nIndex, 4, nullptr, &old) ? static_cast<LONG>(old) : 0;
}

LONG WINAPI SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
  SIM_ENTER("SetWindowLongW", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  LONG_PTR old = 0;
  LONG_PTR v = dwNewLong;
  // The previous value is answered; dwNewLong is widened to LONG_PTR and stored back as 32 bits.
  return window_long(st, hWnd, nIndex, 4, &v, &old) ? static_cast<LONG>(old) : 0;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
  SIM_ENTER("GetWindowLongPtrW", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  LONG_PTR old = 0;
  return window_long(st, hWnd, nIndex, 8, nullptr, &old) ? old : 0;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  SIM_ENTER("SetWindowLongPtrW", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  LONG_PTR old = 0;
  return window_long(st, hWnd, nIndex, 8, &dwNewLong, &old) ? old : 0;
}

ULONG_PTR WINAPI GetClassLongPtrW(HWND hWnd, int nIndex) {
  SIM_ENTER("GetClassLongPtrW", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return 0;
  WindowClass* c = nullptr;
  // Windows without a live class (atom 0 or a class since unregistered) fall back to their
  // per-window class icons and answer 0 for the other class values.
  if (auto it = st.classes.find(w->class_atom); w->class_atom != 0 && it != st.classes.end())
    c = &it->second;
  auto u = [](auto v) { return reinterpret_cast<ULONG_PTR>(v); };
  switch (nIndex) {
    case GCLP_HICON:
      return c ? u(c->icon) : u(w->class_icon);
    case GCLP_HICONSM:
      return c ? u(c->icon_small) : u(w->class_icon_small);
    case GCLP_HCURSOR:
      return c ? u(c->cursor) : 0;
    case GCLP_HBRBACKGROUND:
      return c ? u(c->background) : 0;
    case GCLP_WNDPROC:
      return c ? u(c->proc) : 0;
    case GCLP_HMODULE:
      return c ? u(c->instance) : 0;
    case GCW_ATOM:
      return w->class_atom;
    case GCL_STYLE:
      return c ? c->style : 0;
    case GCL_CBWNDEXTRA:
      // The extra size comes from the window's own buffer, so it is known even without a class.
      return w->extra.size();
    case GCL_CBCLSEXTRA:
      // Class extra bytes are not stored, so the size reads as 0.
      return 0;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

HRESULT WINAPI DwmGetWindowAttribute(HWND hwnd, DWORD dwAttribute, PVOID pvAttribute,
                                     DWORD cbAttribute) {
  if (auto e = enter("DwmGetWindowAttribute"))
    return static_cast<HRESULT>(0x80070000u | (*e & 0xFFFFu));
  State& st = state();
  std::lock_guard lk(st.mu);
  // With DWM switched off in the model, every query fails with E_NOTIMPL.
  if (!st.dwm_enabled)
    return E_NOTIMPL;
  Window* w = find_window(st, hwnd);
  if (w == nullptr)
    return E_HANDLE;
  if (pvAttribute == nullptr)
    return E_INVALIDARG;
  // Each attribute needs exactly its own size; any other size or attribute gives E_INVALIDARG.
  if (dwAttribute == DWMWA_CLOAKED && cbAttribute == sizeof(DWORD)) {
    std::memcpy(pvAttribute, &w->cloaked, sizeof(DWORD));
    return S_OK;
  }
  if (dwAttribute == DWMWA_EXTENDED_FRAME_BOUNDS && cbAttribute == sizeof(RECT)) {
    // Without extended frame bounds set, the window rect is reported.
    RECT r = w->frame.value_or(w->rect);
    std::memcpy(pvAttribute, &r, sizeof(RECT));
    return S_OK;
  }
  return E_INVALIDARG;
}

// ---------------------------------------------------------------------------------------------
// Focus, capture, activation.

HWND WINAPI SetCapture(HWND hWnd) {
  SIM_ENTER("SetCapture", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return nullptr;
  // The previous capture is reported only if it is this thread's; the new capture replaces it
  // whichever thread held it.
  HWND old = of_this_thread(st, st.capture);
  st.capture = hWnd;
  return old;
}

BOOL WINAPI ReleaseCapture() {
  SIM_ENTER("ReleaseCapture", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  // Only a capture held by this thread is released; TRUE is answered either way.
  if (of_this_thread(st, st.capture) != nullptr)
    st.capture = nullptr;
  return TRUE;
}

HWND WINAPI GetCapture() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return of_this_thread(st, st.capture);
}

HWND WINAPI SetFocus(HWND hWnd) {
  SIM_ENTER("SetFocus", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  // Read before any change, so SetFocus(null) still reports the window it cleared.
  HWND answer = of_this_thread(st, st.focus);
  if (hWnd == nullptr) {
    // Clears focus whichever thread held it.
    st.focus = nullptr;
    return answer;
  }
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return nullptr;
  if (w->thread != current_thread_id() || (w->style & WS_DISABLED) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  st.focus = hWnd;
  // Focusing also activates the window, so GetActiveWindow follows it.
  st.active = hWnd;
  return answer;
}

HWND WINAPI GetFocus() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return of_this_thread(st, st.focus);
}

BOOL WINAPI SetForegroundWindow(HWND hWnd) {
  SIM_ENTER("SetForegroundWindow", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  // When refuse_foreground is set, the call fails without touching any state.
  if (w == nullptr || st.refuse_foreground)
    return FALSE;
  st.foreground = hWnd;
  st.active = hWnd;
  // A disabled window becomes foreground and active but does not take focus.
  if ((w->style & WS_DISABLED) == 0)
    st.focus = hWnd;
  return TRUE;
}

HWND WINAPI GetForegroundWindow() {
  State& st = state();
  std::lock_guard lk(st.mu);
  // Unlike the other getters, this one is not limited to the calling thread.
  return st.foreground;
}

HWND WINAPI SetActiveWindow(HWND hWnd) {
  SIM_ENTER("SetActiveWindow", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return nullptr;
  if (w->thread != current_thread_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Only the calling thread's previous active window is reported; a disabled window is activated
  // without taking focus.
  HWND old = of_this_thread(st, st.active);
  st.active = hWnd;
  if ((w->style & WS_DISABLED) == 0)
    st.focus = hWnd;
  return old;
}

HWND WINAPI GetActiveWindow() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return of_this_thread(st, st.active);
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
  SIM_ENTER("GetCursorPos", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  if (lpPoint == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpPoint = st.cursor_pos;
  return TRUE;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
  SIM_ENTER("SetCursorPos", FALSE);
  // Goes through mouse_move, so the captured window or the one under the new position gets
  // WM_MOUSEMOVE.
  kestrano::win32::sim::mouse_move(POINT{X, Y});
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Messages.

namespace {

// 1: a message, 0: none, -1: WM_QUIT retrieved.
int take_message(State& st, std::unique_lock<std::mutex>& lk, Queue& q, LPMSG out, HWND hwnd,
                 UINT min, UINT max, UINT remove, bool* processed_sent) {
  *processed_sent = false;
  // Sent messages come first, one per call, with the lock dropped around the procedure. The call
  // then reports 0 with *processed_sent set, so the caller loops instead of returning.
  if (!q.sent.empty()) {
    auto s = q.sent.front();
    q.sent.pop_front();
    Window* w = find_window(st, s->hwnd);
    // A window gone since the send answers 0.
    WNDPROC proc = w ? w->proc : nullptr;
    lk.unlock();
    LRESULT r = proc ? proc(s->hwnd, s->msg, s->wparam, s->lparam) : 0;
    lk.lock();
    // s is shared with the sender, so the result and done flag written here are what the sender
    // reads when it wakes.
    s->result = r;
    s->done = true;
    if (Queue* sender = find_queue(st, s->sender))
      sender->cv.notify_all();
    *processed_sent = true;
    return 0;
  }
  bool do_remove = (remove & PM_REMOVE) != 0;
  // Posted messages are scanned in order and the first that passes the filter wins; a posted
  // WM_QUIT also yields -1.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!matches(*it, hwnd, min, max))
      continue;
    *out = *it;
    if (do_remove)
      q.posted.erase(it);
    return out->message == WM_QUIT ? -1 : 1;
  }
  // The quit flag from PostQuitMessage is seen after posted messages and before input and timers;
  // PM_NOREMOVE leaves it set.
  if (q.quit) {
    *out =
        MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, tick_count(st), st.cursor_pos};
    if (do_remove)
      q.quit = false;
    return -1;
  }
  // Input comes after posted messages and quit, so mouse and key events wait while a posted
  // message matches.
  for (auto it = q.input.begin(); it != q.input.end(); ++it) {
    if (!matches(*it, hwnd, min, max))
      continue;
    *out = *it;
    if (do_remove)
      q.input.erase(it);
    return 1;
  }
  // Only this thread's due timers that pass the window filter count; the one due earliest is
  // chosen.
  MSG timer_msg{nullptr, WM_TIMER, 0, 0, 0, {0, 0}};
  auto t_now = now(st);
  Timer* due = nullptr;
  for (auto& t : st.timers) {
    if (t.thread != q.thread || t.due > t_now)
      continue;
    timer_msg.hwnd = t.hwnd;
    if (!matches(timer_msg, hwnd, min, max))
      continue;
    if (due == nullptr || t.due < due->due)
      due = &t;
  }
  // lParam carries the TIMERPROC for DispatchMessageW. Removing reschedules from now, not from the
  // old due time: due 100, elapse 50, taken at 130 gives next due 180. A peek leaves the timer
  // due.
  if (due != nullptr) {
    *out = MSG{due->hwnd,      WM_TIMER,     due->id, reinterpret_cast<LPARAM>(due->proc),
               tick_count(st), st.cursor_pos};
    if (do_remove)
      due->due = t_now + std::chrono::milliseconds(due->elapse);
    return 1;
  }
  return 0;
}

// Earliest due time over the thread's timers, ignoring the message filter; get_message uses it to
// bound its wait.
std::optional<Clock::time_point> next_timer(State& st, DWORD thread) {
  std::optional<Clock::time_point> next;
  for (auto& t : st.timers)
    if (t.thread == thread && (!next || t.due < *next))
      next = t.due;
  return next;
}

int get_message(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove, bool wait) {
  State& st = state();
  std::unique_lock lk(st.mu);
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // -2 is the internal error result; GetMessageW turns it into -1 and PeekMessageW into FALSE.
    return -2;
  }
  // A specific hwnd must be a live window; null and -1 are filters, not handles.
  if (hwnd != nullptr && hwnd != reinterpret_cast<HWND>(-1) && find_window(st, hwnd) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -2;
  }
  DWORD self = current_thread_id();
  queue_for(st, self);
  // The shared_ptr keeps the queue alive while the lock is dropped in take_message and in the
  // waits.
  std::shared_ptr<Queue> qp = st.queues[self];
  for (;;) {
    bool processed = false;
    int r = take_message(st, lk, *qp, msg, hwnd, min, max, remove, &processed);
    if (r != 0)
      return r;
    // After running a sent message the scan restarts, even for a peek, so one peek can run several
    // sent messages before it answers.
    if (processed)
      continue;
    if (!wait)
      return 0;
    // With a timer pending, the wait ends by its due time; under manual_clock it waits only for a
    // notify.
    auto next = next_timer(st, self);
    if (next && !st.manual_clock)
      qp->cv.wait_until(lk, *next);
    else
      qp->cv.wait(lk);
  }
}

}  // namespace

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  SIM_ENTER("GetMessageW", -1);
  int r = get_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, PM_REMOVE, true);
  // -2 becomes -1, WM_QUIT gives FALSE, any other message TRUE.
  return r == -2 ? -1 : r == -1 ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg) {
  SIM_ENTER("PeekMessageW", FALSE);
  // Only the PM_REMOVE bit of wRemoveMsg matters to take_message.
  int r = get_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg, false);
  return r == -2 || r == 0 ? FALSE : TRUE;
}

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  SIM_ENTER("PostThreadMessageW", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  // The target thread must already have a queue; queues are made on first use by the other calls
  // here.
  Queue* q = find_queue(st, idThread);
  if (q == nullptr) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  if (q->posted.size() >= kQueueLimit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  post_locked(*q, MSG{nullptr, Msg, wParam, lParam, tick_count(st), st.cursor_pos}, false);
  return TRUE;
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  SIM_ENTER("PostMessageW", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  DWORD thread = current_thread_id();
  // A null hWnd posts a thread message to the caller's own queue.
  if (hWnd != nullptr) {
    Window* w = own_window(st, hWnd);
    if (w == nullptr)
      return FALSE;
    // Test windows have no queue: WM_CLOSE closes them at once, and any other message is dropped
    // with TRUE.
    if (w->test_window) {
      if (Msg == WM_CLOSE)
        destroy_window_locked(st, hWnd);
      return TRUE;
    }
    thread = w->thread;
  }
  // Creates the owning thread's queue if it has none yet.
  Queue& q = queue_for(st, thread);
  if (q.posted.size() >= kQueueLimit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  post_locked(q, MSG{hWnd, Msg, wParam, lParam, tick_count(st), st.cursor_pos}, false);
  return TRUE;
}

namespace {

// Sends a message and waits for the answer; without a timeout it waits as long as it takes.
bool send_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT flags,
                  std::optional<std::chrono::milliseconds> timeout, LRESULT* result) {
  State& st = state();
  std::unique_lock lk(st.mu);
  // The deadline is fixed at entry, so waiting on a hung window uses up the same timeout.
  auto deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  Window* w = own_window(st, hwnd);
  if (w == nullptr)
    return false;
  // Test windows answer through default_answer on the caller's thread, once any hang clears.
  if (w->test_window) {
    if (w->hung) {
      // SMTO_ABORTIFHUNG fails at once only when a timeout is given; without one the call waits
      // on.
      if (timeout && (flags & SMTO_ABORTIFHUNG)) {
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      auto answered = [&] {
        Window* cur = find_window(st, hwnd);
        return cur == nullptr || !cur->hung;
      };
      if (timeout) {
        // set_hung and destroy_window_locked notify st.changed; a window closed while waited on
        // counts as answered, and the lookup below then fails.
        if (!st.changed.wait_until(lk, deadline, answered)) {
          SetLastError(ERROR_TIMEOUT);
          return false;
        }
      } else {
        st.changed.wait(lk, answered);
      }
      // w may dangle after the wait, since the lock was released and windows may have been erased.
      w = own_window(st, hwnd);
      if (w == nullptr)
        return false;
    }
    bool destroy = false;
    *result = default_answer(*w, msg, wp, lp, &destroy);
    if (destroy)
      destroy_window_locked(st, hwnd);
    return true;
  }
  DWORD self = current_thread_id();
  // A send to the caller's own thread calls the procedure directly, with the lock released.
  if (w->thread == self) {
    WNDPROC proc = w->proc;
    lk.unlock();
    *result = proc ? proc(hwnd, msg, wp, lp) : 0;
    return true;
  }
  // A window whose thread has no queue answers 0 without running its procedure.
  Queue* target = find_queue(st, w->thread);
  if (target == nullptr) {
    *result = 0;
    return true;
  }
  auto s = std::make_shared<SentMessage>();
  s->hwnd = hwnd;
  s->msg = msg;
  s->wparam = wp;
  s->lparam = lp;
  s->sender = self;
  // The request is shared with the target; that thread's take_message runs it and sets result and
  // done.
  target->sent.push_back(s);
  target->cv.notify_all();
  queue_for(st, self);
  std::shared_ptr<Queue> own = st.queues[self];
  // While waiting, messages sent to this thread are answered, so two threads sending to each other
  // both make progress; posted messages are left alone.
  while (!s->done) {
    if (!own->sent.empty()) {
      // Answer messages sent to this thread meanwhile, so that two threads sending to each other
      // do not wait for ever.
      MSG ignored;
      bool processed = false;
      take_message(st, lk, *own, &ignored, nullptr, 0, 0, PM_NOREMOVE, &processed);
      continue;
    }
    if (timeout) {
      // On timeout the request is withdrawn. A request the target already took still runs, and s
      // stays alive through the shared pointer, but its result goes unread.
      if (own->cv.wait_until(lk, deadline) == std::cv_status::timeout && !s->done) {
        if (Queue* t = find_queue(st, w->thread))
          std::erase(t->sent, s);
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
    } else {
      own->cv.wait(lk);
    }
  }
  *result = s->result;
  return true;
}

}  // namespace

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  SIM_ENTER("SendMessageW", 0);
  LRESULT r = 0;
  return send_message(hWnd, Msg, wParam, lParam, 0, std::nullopt, &r) ? r : 0;
}

LRESULT WINAPI SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                   UINT uTimeout, PDWORD_PTR lpdwResult) {
  SIM_ENTER("SendMessageTimeoutW", 0);
  LRESULT r = 0;
  // uTimeout 0 means an immediate deadline, not an unlimited wait.
  if (!send_message(hWnd, Msg, wParam, lParam, fuFlags, std::chrono::milliseconds(uTimeout), &r))
    return 0;
  if (lpdwResult != nullptr)
    *lpdwResult = static_cast<DWORD_PTR>(r);
  // 1 means answered; 0 means failure or timeout.
  return 1;
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  if (enter("TranslateMessage") || lpMsg == nullptr)
    return FALSE;
  if (lpMsg->message != WM_KEYDOWN)
    return FALSE;
  // Letters map to lowercase regardless of Shift; digits, space, escape, return, backspace and tab
  // map to themselves; other keys post nothing. Example: 'Q' (0x51) gives 'q' (0x71).
  WPARAM vk = lpMsg->wParam;
  WPARAM ch = 0;
  if (vk >= 'A' && vk <= 'Z')
    ch = vk - 'A' + 'a';
  else if ((vk >= '0' && vk <= '9') || vk == VK_SPACE || vk == VK_ESCAPE || vk == VK_RETURN ||
           vk == VK_BACK || vk == VK_TAB)
    ch = vk;
  if (ch == 0)
    return FALSE;
  State& st = state();
  std::lock_guard lk(st.mu);
  Queue& q = queue_for(st, current_thread_id());
  // The WM_CHAR goes to the posted list, ahead of any input still queued, and keeps the key's
  // lParam, time and point.
  post_locked(q, MSG{lpMsg->hwnd, WM_CHAR, ch, lpMsg->lParam, lpMsg->time, lpMsg->pt}, false);
  return TRUE;
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
  SIM_ENTER("DispatchMessageW", 0);
  if (lpMsg == nullptr)
    return 0;
  // A timer message that carries a TIMERPROC calls it with the message time as the last argument,
  // and the window procedure is skipped.
  if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
    reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, lpMsg->time);
    return 0;
  }
  // Thread messages have no procedure to run.
  if (lpMsg->hwnd == nullptr)
    return 0;
  State& st = state();
  WNDPROC proc = nullptr;
  {
    std::lock_guard lk(st.mu);
    Window* w = own_window(st, lpMsg->hwnd);
    if (w == nullptr)
      return 0;
    // Another thread's window is refused rather than called across threads.
    if (w->thread != current_thread_id()) {
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return 0;
    }
    proc = w->proc;
  }
  // The procedure runs with the lock released.
  return proc ? proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam) : 0;
}

VOID WINAPI PostQuitMessage(int nExitCode) {
  if (enter("PostQuitMessage"))
    return;
  State& st = state();
  std::lock_guard lk(st.mu);
  Queue& q = queue_for(st, current_thread_id());
  // Only a flag is set, so a second call overwrites the exit code; take_message reports it after
  // posted messages.
  q.quit = true;
  q.quit_code = nExitCode;
  q.cv.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Timers.

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  SIM_ENTER("SetTimer", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  DWORD thread = current_thread_id();
  if (hWnd != nullptr) {
    Window* w = own_window(st, hWnd);
    if (w == nullptr)
      return 0;
    if (w->thread != thread) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  } else {
    // The caller's nIDEvent is ignored for thread timers; the id comes from next_thread_timer.
    nIDEvent = st.next_thread_timer++;
  }
  uElapse = std::max<UINT>(uElapse, 10);  // USER_TIMER_MINIMUM
  // Same window and id replaces the old timer and restarts its period.
  std::erase_if(st.timers, [&](const Timer& t) {
    return t.hwnd == hWnd && t.id == nIDEvent && (hWnd != nullptr || t.thread == thread);
  });
  Timer t;
  t.hwnd = hWnd;
  t.id = nIDEvent;
  t.elapse = uElapse;
  t.proc = lpTimerFunc;
  t.due = now(st) + std::chrono::milliseconds(uElapse);
  t.thread = thread;
  st.timers.push_back(t);
  // The notify lets a blocked get_message recompute its wait with the new due time.
  if (Queue* q = find_queue(st, thread))
    q->cv.notify_all();
  // The id 0 stays stored while 1 is answered.
  return nIDEvent != 0 ? nIDEvent : 1;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  SIM_ENTER("KillTimer", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  DWORD thread = current_thread_id();
  // Only the calling thread's timers are removed; none found fails with ERROR_INVALID_PARAMETER.
  auto n = std::erase_if(st.timers, [&](const Timer& t) {
    return t.hwnd == hWnd && t.id == uIDEvent && t.thread == thread;
  });
  if (n == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Test controls for windows and input.

namespace kestrano::win32::sim {

namespace {
// Accepts any live window, not only those made by add_window.
Window& test_window(State& st, HWND hwnd) {
  Window* w = find_window(st, hwnd);
  if (w == nullptr)
    std::abort();  // a test passed a handle that is not a window
  return *w;
}

// A hit needs a visible, non-minimized, uncloaked, non-message-only window whose rect holds the
// point, with the right and bottom edges excluded. Layered windows also need a stored image and
// nonzero alpha there; layered windows with WS_EX_TRANSPARENT never hit.
bool hit(const Window& w, POINT p) {
  if ((w.style & WS_VISIBLE) == 0 || (w.style & WS_MINIMIZE) != 0 || w.cloaked != 0 ||
      w.message_only)
    return false;
  if (p.x < w.rect.left || p.x >= w.rect.right || p.y < w.rect.top || p.y >= w.rect.bottom)
    return false;
  if ((w.ex_style & WS_EX_LAYERED) != 0) {
    if ((w.ex_style & WS_EX_TRANSPARENT) != 0 || !w.layered)
      return false;
    int x = p.x - w.rect.left, y = p.y - w.rect.top;
    // Points beyond the stored image miss, even inside the rect.
    if (x >= w.layered->width || y >= w.layered->height)
      return false;
    return (w.layered->at(x, y) >> 24) != 0;  // fully transparent pixels let the mouse through
  }
  return true;
}

// Topmost windows come first, so the first hit is the frontmost window under the point.
HWND window_at_locked(State& st, POINT p) {
  for (HWND h : st.zorder)
    if (hit(st.windows[key(h)], p))
      return h;
  return nullptr;
}

WPARAM mouse_keys(const State& st) {
  return (st.left_down ? MK_LBUTTON : 0) | (st.right_down ? MK_RBUTTON : 0) |
         (st.middle_down ? MK_MBUTTON : 0);
}

void post_mouse(State& st, UINT message) {
  // Capture overrides hit testing; test and disabled windows get nothing.
  HWND target = st.capture != nullptr ? st.capture : window_at_locked(st, st.cursor_pos);
  Window* w = find_window(st, target);
  if (w == nullptr || w->test_window || (w->style & WS_DISABLED) != 0)
    return;
  // Client coordinates are packed as signed 16-bit values, so a point left of the window gives a
  // negative x. Example: cursor (90,50) on a window at (100,40) gives x = -10, y = 10.
  auto cx = static_cast<SHORT>(st.cursor_pos.x - w->rect.left);
  auto cy = static_cast<SHORT>(st.cursor_pos.y - w->rect.top);
  LPARAM lp = MAKELPARAM(static_cast<WORD>(cx), static_cast<WORD>(cy));
  // Mouse messages go to the input list of the target window's thread.
  post_locked(queue_for(st, w->thread),
              MSG{target, message, mouse_keys(st), lp, tick_count(st), st.cursor_pos}, true);
}
}  // namespace

HWND add_window(const WindowSpec& spec) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window w;
  w.class_name = spec.class_name;
  w.title = spec.title;
  w.owner = spec.owner;
  // Unset process and thread ids take the next values of next_fake_id, stepping by 4, process
  // before thread.
  w.process = spec.process != 0 ? spec.process : (st.next_fake_id += 4);
  w.thread = spec.thread != 0 ? spec.thread : (st.next_fake_id += 4);
  w.style = spec.style;
  w.ex_style = spec.ex_style;
  w.rect = spec.rect;
  w.fill = spec.color;
  // Marks the window as driven by the test: DestroyWindow refuses it, PostMessageW drops messages
  // for it, and sends get default_answer.
  w.test_window = true;
  HWND h = make_handle<HWND>(st);
  st.windows[key(h)] = std::move(w);
  // Placed at the top of its band, as its topmost flag says.
  insert_top_of_band(st, h);
  return h;
}

void move_window(HWND hwnd, RECT rect) {
  State& st = state();
  std::lock_guard lk(st.mu);
  // Only the rect changes; hit tests use it at once.
  test_window(st, hwnd).rect = rect;
}
void raise_window(HWND hwnd) {
  State& st = state();
  std::lock_guard lk(st.mu);
  // Called only to check the handle.
  test_window(st, hwnd);
  insert_top_of_band(st, hwnd);
}
void lower_window(HWND hwnd) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd);
  insert_bottom(st, hwnd);
}
void place_below(HWND hwnd, HWND above) {
  State& st = state();
  std::lock_guard lk(st.mu);
  // Both handles must be live windows.
  test_window(st, hwnd);
  test_window(st, above);
  insert_below(st, hwnd, above);
}
void set_title(HWND hwnd, std::u16string_view title) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd).title = std::u16string(title);
}
void set_minimized(HWND hwnd, bool minimized) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  if (minimized)
    w.style |= WS_MINIMIZE;
  else
    w.style &= ~static_cast<DWORD>(WS_MINIMIZE);
}
void set_visible(HWND hwnd, bool visible) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  if (visible)
    w.style |= WS_VISIBLE;
  else
    w.style &= ~static_cast<DWORD>(WS_VISIBLE);
}
void set_cloaked(HWND hwnd, DWORD cloaked) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd).cloaked = cloaked;
}
void set_frame_bounds(HWND hwnd, std::optional<RECT> frame) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd).frame = frame;
}
void set_style(HWND hwnd, DWORD style, DWORD ex_style) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  // Unlike SetWindowLongW this may change WS_EX_TOPMOST, so the window then moves to the top of
  // its new band to keep topmost windows first.
  bool topmost_changed = ((w.ex_style ^ ex_style) & WS_EX_TOPMOST) != 0;
  w.style = style;
  w.ex_style = ex_style;
  if (topmost_changed)
    insert_top_of_band(st, hwnd);
}
void close_window(HWND hwnd) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd);
  // Destroys the window without any messages to a procedure, whichever thread owns it.
  destroy_window_locked(st, hwnd);
}
void set_hung(HWND hwnd, bool hung) {
  State& st = state();
  std::lock_guard lk(st.mu);
  test_window(st, hwnd).hung = hung;
  // Wakes senders waiting on st.changed so they recheck the flag.
  st.changed.notify_all();
}
void fill_window(HWND hwnd, std::uint32_t color) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  w.fill = color;
  // Resets any pixel image and bumps window_pixel_writes, as set_window_pixels does.
  w.pixels = Pixels{};
  ++st.window_pixel_writes;
}
void set_window_pixels(HWND hwnd, const Image& image) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  w.pixels.width = image.width;
  w.pixels.height = image.height;
  w.pixels.px = image.pixels;
  ++st.window_pixel_writes;
}
void set_window_icons(HWND hwnd, HICON big, HICON small) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  w.icon_big = big;
  w.icon_small = small;
}
void set_class_icons(HWND hwnd, HICON icon, HICON small) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window& w = test_window(st, hwnd);
  // With a live class, the class itself changes, so every window of it reports the new icons;
  // otherwise the icons are stored on the window.
  if (auto it = st.classes.find(w.class_atom); w.class_atom != 0 && it != st.classes.end()) {
    it->second.icon = icon;
    it->second.icon_small = small;
  } else {
    w.class_icon = icon;
    w.class_icon_small = small;
  }
}

HWND window_at(POINT screen) {
  State& st = state();
  std::lock_guard lk(st.mu);
  return window_at_locked(st, screen);
}

void mouse_move(POINT screen) {
  State& st = state();
  std::lock_guard lk(st.mu);
  st.cursor_pos = screen;
  post_mouse(st, WM_MOUSEMOVE);
}

void mouse_button(Button button, bool down) {
  State& st = state();
  std::lock_guard lk(st.mu);
  UINT message = 0;
  switch (button) {
    case Button::Left:
      // Each button state is set before posting, so the message's key flags include a pressed
      // button and exclude a released one.
      st.left_down = down;
      message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      break;
    case Button::Right:
      st.right_down = down;
      message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      break;
    case Button::Middle:
      st.middle_down = down;
      message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
      break;
  }
  post_mouse(st, message);
}

void mouse_click(Button button, POINT screen) {
  // Moves first so the down and up messages go to the window under the point; each step takes the
  // lock on its own.
  mouse_move(screen);
  mouse_button(button, true);
  mouse_button(button, false);
}

void key_event(UINT vk, bool down) {
  State& st = state();
  std::lock_guard lk(st.mu);
  // Keys go to the focus window, else the active one; test and disabled windows get nothing.
  HWND target = st.focus != nullptr ? st.focus : st.active;
  Window* w = find_window(st, target);
  if (w == nullptr || w->test_window || (w->style & WS_DISABLED) != 0)
    return;
  // Key-down lParam is a repeat count of 1; key-up also sets bit 30 (previous state) and bit 31
  // (transition).
  LPARAM lp = down ? 1 : static_cast<LPARAM>(0xC0000001u);
  post_locked(queue_for(st, w->thread),
              MSG{target, static_cast<UINT>(down ? WM_KEYDOWN : WM_KEYUP), vk, lp, tick_count(st),
                  st.cursor_pos},
              true);
}

void key_press(UINT vk) {
  // Posts a down then an up event to the same target lookup, each done separately.
  key_event(vk, true);
  key_event(vk, false);
}

}  // namespace kestrano::win32::sim
