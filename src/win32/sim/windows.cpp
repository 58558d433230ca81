// Windows of the desktop model: creation and destruction, z-order, state, text, geometry and
// window longs.
#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "win32/sim/state.h"

namespace kestrano::win32::sim::detail {

namespace {

// The insert functions below rely on this flag to keep every topmost window ahead of every
// non-topmost one in st.zorder, so the front of the list is the topmost band.
bool is_topmost(const Window& w) {
  return (w.ex_style & WS_EX_TOPMOST) != 0;
}

// Index of the first window of the non-topmost band.
std::size_t band_start(State& st) {
  // Counts the leading topmost windows: for a z-order of [T1, T2, N1, N2] it returns 2, and if
  // every window is topmost it returns the list size, which is the slot for a new non-topmost
  // window.
  std::size_t i = 0;
  while (i < st.zorder.size() && is_topmost(st.windows[key(st.zorder[i])]))
    ++i;
  return i;
}

void unlink(State& st, HWND hwnd) {
  // Removes every occurrence and does nothing when the handle is absent, so each insert calls it
  // first and a window never appears twice in the z-order.
  std::erase(st.zorder, hwnd);
}

}  // namespace

// A topmost window goes to index 0; any other window goes to the first slot after the topmost
// band. Example: [T1, N1] with a non-topmost N2 gives [T1, N2, N1].
void insert_top_of_band(State& st, HWND hwnd) {
  unlink(st, hwnd);
  const Window& w = st.windows[key(hwnd)];
  std::size_t at = is_topmost(w) ? 0 : band_start(st);
  st.zorder.insert(st.zorder.begin() + static_cast<std::ptrdiff_t>(at), hwnd);
}

void insert_bottom(State& st, HWND hwnd) {
  unlink(st, hwnd);
  // The flag is cleared because a topmost window at the very end would sit below the non-topmost
  // band.
  st.windows[key(hwnd)].ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
  st.zorder.push_back(hwnd);
}

// Places hwnd directly after `above`, first adjusting the band. A topmost window placed under a
// non-topmost one loses WS_EX_TOPMOST. A non-topmost window placed under a topmost one cannot sit
// inside the topmost band, so it goes to the top of its own band instead.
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
  // If `above` is not in the z-order, for example a message-only window, hwnd is appended at the
  // end.
  st.zorder.insert(it == st.zorder.end() ? it : it + 1, hwnd);
}

namespace {

// Copies what fits of the text and a NUL into the buffer of `size` units; the units copied.
int copy_text(const std::u16string& text, LPWSTR buffer, int size) {
  // One unit is kept for the terminator, so size must be at least 1 and callers check this.
  // Example: a 10-unit title with size 4 copies 3 units, writes NUL at buffer[3] and returns 3.
  int n = std::min<int>(static_cast<int>(text.size()), size - 1);
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = u'\0';
  return n;
}

}  // namespace

// What DefWindowProcW does; also the answer of the model's own windows. Sets *destroy for WM_CLOSE.
LRESULT default_answer(Window& w, UINT msg, WPARAM wp, LPARAM lp, bool* destroy) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // Integer-resource names are not pointers to text, so they are skipped. Returning TRUE lets
      // CreateWindowExW go on to WM_CREATE.
      if (cs != nullptr && cs->lpszName != nullptr && !IS_INTRESOURCE(cs->lpszName))
        w.title = cs->lpszName;
      return TRUE;
    }
    case WM_GETICON:
      // ICON_SMALL and ICON_SMALL2 share one slot, and any other wParam answers 0.
      if (wp == ICON_BIG)
        return reinterpret_cast<LRESULT>(w.icon_big);
      if (wp == ICON_SMALL || wp == ICON_SMALL2)
        return reinterpret_cast<LRESULT>(w.icon_small);
      return 0;
    case WM_SETICON: {
      // Any wParam other than ICON_BIG writes the small slot. The previous handle is returned.
      HICON old = wp == ICON_BIG ? w.icon_big : w.icon_small;
      (wp == ICON_BIG ? w.icon_big : w.icon_small) = reinterpret_cast<HICON>(lp);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETTEXTLENGTH:
      // The count excludes the terminator.
      return static_cast<LRESULT>(w.title.size());
    case WM_GETTEXT: {
      // A zero-sized buffer or a null pointer answers 0 and writes nothing.
      if (wp == 0 || lp == 0)
        return 0;
      return copy_text(w.title, reinterpret_cast<LPWSTR>(lp), static_cast<int>(wp));
    }
    case WM_SETTEXT:
      w.title = lp ? std::u16string(reinterpret_cast<LPCWSTR>(lp)) : std::u16string();
      return TRUE;
    // The window is not destroyed here because the caller holds st.mu. DefWindowProcW calls
    // DestroyWindow after releasing it.
    case WM_CLOSE:
      *destroy = true;
      return 0;
    default:
      return 0;
  }
}

// The caller must hold st.mu. The window is removed from the map and the z-order, along with its
// timers and its messages in the owning thread's posted and input queues. Capture, focus, active
// and foreground no longer point at it. An unknown handle is ignored, so a second call does
// nothing.
void destroy_window_locked(State& st, HWND hwnd) {
  Window* w = find_window(st, hwnd);
  if (w == nullptr)
    return;
  if (w->class_atom != 0)
    if (auto it = st.classes.find(w->class_atom); it != st.classes.end())
      --it->second.windows;
  // The thread id is copied because `w` dangles once the map entry is erased.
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
  // Wakes threads waiting on st.changed so they can see the window is gone.
  st.changed.notify_all();
}

}  // namespace kestrano::win32::sim::detail

using namespace kestrano::win32::sim::detail;

// ---------------------------------------------------------------------------------------------
// Windows.

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                            DWORD dwStyle, int X, int Y, int nWidth, int nHeight, HWND hWndParent,
                            HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  // The window is built and registered under st.mu. The lock is released before WM_NCCREATE and
  // WM_CREATE go to the class procedure, because that procedure may call functions here that lock
  // st.mu again.
  SIM_ENTER("CreateWindowExW", nullptr);
  State& st = state();
  HWND hwnd = nullptr;
  WNDPROC proc = nullptr;
  {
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
    // HWND_MESSAGE makes a message-only window, which never enters the z-order. Any other non-null
    // parent must be a window that own_window accepts, and it becomes the owner, not a parent.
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
    // Only X and nWidth are tested, so CW_USEDEFAULT in X places the window at (100, 100) whatever
    // Y holds. Negative sizes clamp to 0: X=10 with nWidth=-5 gives left = right = 10.
    if (X == CW_USEDEFAULT)
      X = Y = 100;
    if (nWidth == CW_USEDEFAULT)
      nWidth = nHeight = 400;
    w.rect = RECT{X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};
    w.proc = c->proc;
    // The zeroed extra bytes, sized by the class, are what window_long reads and writes for
    // non-negative indexes.
    w.extra.assign(static_cast<std::size_t>(c->wnd_extra), 0);
    w.id = reinterpret_cast<LONG_PTR>(hMenu);
    // This count is decremented in destroy_window_locked.
    ++c->windows;
    hwnd = make_handle<HWND>(st);
    st.windows[key(hwnd)] = std::move(w);
    if (!st.windows[key(hwnd)].message_only)
      insert_top_of_band(st, hwnd);
    queue_for(st, current_thread_id());
    proc = c->proc;
  }
  // The fields follow CREATESTRUCTW order (cy, cx, y, x), carrying the position and size after the
  // defaults above were applied.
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
  // When WM_NCCREATE is refused, only WM_NCDESTROY is sent. WM_DESTROY is not sent, and the window
  // is removed directly.
  if (!proc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    proc(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard lk(st.mu);
    destroy_window_locked(st, hwnd);
    return nullptr;
  }
  if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    // A WM_CREATE answer of -1 takes the full path, with WM_DESTROY and WM_NCDESTROY.
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

// Only the creating thread may destroy a window, and test windows are refused. Owned windows are
// gathered under the lock and destroyed first, after it is released. The window then gets
// WM_DESTROY and WM_NCDESTROY and is removed last.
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
    if (w->thread != current_thread_id() || w->test_window) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A nested call, such as DestroyWindow from a WM_DESTROY handler, sees the flag and returns
    // TRUE without repeating the teardown.
    if (w->destroying)
      return TRUE;
    w->destroying = true;
    proc = w->proc;
    // Only owned windows on the same thread that are not test windows are collected, since others
    // would fail the thread check anyway.
    for (auto& [k, o] : st.windows)
      if (o.owner == hWnd && o.thread == w->thread && !o.test_window)
        owned.push_back(reinterpret_cast<HWND>(k));
  }
  for (HWND o : owned)
    DestroyWindow(o);
  if (proc != nullptr) {
    proc(hWnd, WM_DESTROY, 0, 0);
    proc(hWnd, WM_NCDESTROY, 0, 0);
  }
  std::lock_guard lk(st.mu);
  destroy_window_locked(st, hWnd);
  return TRUE;
}

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& st = state();
  bool destroy = false;
  LRESULT r = 0;
  {
    std::lock_guard lk(st.mu);
    Window* w = find_window(st, hWnd);
    if (w == nullptr)
      return 0;
    // An unknown window answers 0 before any message handling.
    r = default_answer(*w, Msg, wParam, lParam, &destroy);
  }
  if (destroy)
    DestroyWindow(hWnd);
  return r;
}

BOOL WINAPI IsWindow(HWND hWnd) {
  // When enter reports a result, the call answers FALSE without looking at the window.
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
  return w != nullptr && (w->style & WS_DISABLED) == 0;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  SIM_ENTER_WINDOW("ShowWindow", FALSE, hWnd);
  // The return value is the previous visibility. The minimize commands leave WS_MAXIMIZE set.
  // SW_HIDE keeps both minimize and maximize bits. Any other command only sets WS_VISIBLE. No
  // command changes the z-order.
  BOOL was_visible = (w->style & WS_VISIBLE) != 0;
  switch (nCmdShow) {
    case SW_HIDE:
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
      break;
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
    default:
      w->style |= WS_VISIBLE;
      break;
  }
  return was_visible;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  SIM_ENTER_WINDOW("EnableWindow", FALSE, hWnd);
  // Returns whether the window was disabled before. Disabling also drops keyboard focus and mouse
  // capture held by the window.
  BOOL was_disabled = (w->style & WS_DISABLED) != 0;
  if (bEnable) {
    w->style &= ~static_cast<DWORD>(WS_DISABLED);
  } else {
    w->style |= WS_DISABLED;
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
    // The list is a snapshot, and the callback runs without the lock, so it may create or destroy
    // windows. Message-only windows are never listed.
    list = st.zorder;
  }
  if (lpEnumFunc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (HWND h : list) {
    {
      std::lock_guard lk(st.mu);
      if (find_window(st, h) == nullptr)
        continue;  // closed during the enumeration
    }
    // A callback answering FALSE ends the enumeration, and the function then returns FALSE.
    if (!lpEnumFunc(h, lParam))
      return FALSE;
  }
  return TRUE;
}

HWND WINAPI FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass,
                          LPCWSTR lpszWindow) {
  SIM_ENTER_LOCKED("FindWindowExW", nullptr);
  // With any parent the answer is null. The error is set only when the parent is unknown.
  if (hWndParent != nullptr) {
    if (find_window(st, hWndParent) == nullptr)
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;  // top-level windows have no children in the model
  }
  std::size_t start = 0;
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
    // Class names compare ASCII case-insensitively and titles compare exactly, and a null filter
    // matches any window. Example: "EDIT" finds a class named "Edit", but title "Foo" does not
    // match "foo".
    if (lpszClass != nullptr && !kestrano::base::ascii_iequals(w.class_name, lpszClass))
      continue;
    if (lpszWindow != nullptr && w.title != lpszWindow)
      continue;
    return st.zorder[i];
  }
  return nullptr;
}

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
  SIM_ENTER_WINDOW("GetWindow", nullptr, hWnd);
  // NEXT and PREV walk the z-order. A window missing from it, such as a message-only one, answers
  // null for both.
  auto it = std::find(st.zorder.begin(), st.zorder.end(), hWnd);
  switch (uCmd) {
    case GW_OWNER:
      return w->owner;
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
  SIM_ENTER_WINDOW("GetWindowThreadProcessId", 0, hWnd);
  if (lpdwProcessId != nullptr)
    *lpdwProcessId = w->process;
  return w->thread;
}

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  SIM_ENTER_WINDOW("GetClassNameW", 0, hWnd);
  // A null or non-positive buffer is treated as too small, and nothing is written.
  if (lpClassName == nullptr || nMaxCount <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return copy_text(w->class_name, lpClassName, nMaxCount);
}

namespace {

// Whether a window belongs to the calling process: Windows asks such a window for its text with
// WM_GETTEXT (sent, so it waits for the owning thread), and reads other processes' titles itself.
bool of_this_process(HWND hwnd) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = find_window(st, hwnd);
  return w != nullptr && !w->test_window && w->process == own_process_id();
}

}  // namespace

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  SIM_ENTER("GetWindowTextW", 0);
  // Windows of this process answer through WM_GETTEXT to their own procedure. lpString[0] is
  // cleared first so a procedure that writes nothing leaves an empty string. Other windows have
  // their stored title copied directly.
  if (lpString != nullptr && nMaxCount > 0 && of_this_process(hWnd)) {
    lpString[0] = 0;
    LRESULT copied = 0;
    if (!send_message(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                      reinterpret_cast<LPARAM>(lpString), 0, std::nullopt, &copied))
      return 0;
    return static_cast<int>(copied);
  }
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr || lpString == nullptr || nMaxCount <= 0)
    return 0;
  // An empty title answers 0 and leaves the last error alone.
  return copy_text(w->title, lpString, nMaxCount);
}

int WINAPI InternalGetWindowText(HWND hWnd, LPWSTR pString, int cchMaxCount) {
  // Unlike GetWindowTextW, this never sends a message and always copies the stored title.
  SIM_ENTER_LOCKED("InternalGetWindowText", 0);
  Window* w = own_window(st, hWnd);
  if (w == nullptr || pString == nullptr || cchMaxCount <= 0)
    return 0;
  return copy_text(w->title, pString, cchMaxCount);
}

int WINAPI GetWindowTextLengthW(HWND hWnd) {
  SIM_ENTER("GetWindowTextLengthW", 0);
  // Mirrors GetWindowTextW: windows of this process answer WM_GETTEXTLENGTH, and others report the
  // stored title size.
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
  SIM_ENTER_WINDOW("SetWindowTextW", FALSE, hWnd);
  // The title is set directly without sending WM_SETTEXT, and a null string clears it.
  w->title = lpString ? std::u16string(lpString) : std::u16string();
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  SIM_ENTER_WINDOW("GetWindowRect", FALSE, hWnd);
  if (lpRect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpRect = w->rect;
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  SIM_ENTER_WINDOW("GetClientRect", FALSE, hWnd);
  *lpRect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                         UINT uFlags) {
  SIM_ENTER_WINDOW("SetWindowPos", FALSE, hWnd);
  // An insert-after handle is checked only when the z-order changes and it is not one of the four
  // special values.
  if ((uFlags & SWP_NOZORDER) == 0 && hWndInsertAfter != HWND_TOP &&
      hWndInsertAfter != HWND_BOTTOM && hWndInsertAfter != HWND_TOPMOST &&
      hWndInsertAfter != HWND_NOTOPMOST && find_window(st, hWndInsertAfter) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  LONG width = w->rect.right - w->rect.left;
  LONG height = w->rect.bottom - w->rect.top;
  if ((uFlags & SWP_NOMOVE) == 0) {
    w->rect.left = X;
    w->rect.top = Y;
  }
  if ((uFlags & SWP_NOSIZE) == 0) {
    width = std::max(cx, 0);
    height = std::max(cy, 0);
  }
  // Right and bottom are recomputed from left and top, so a move alone keeps the size. {10, 10,
  // 110, 60} moved to (0, 0) with SWP_NOSIZE becomes {0, 0, 100, 50}.
  w->rect.right = w->rect.left + width;
  w->rect.bottom = w->rect.top + height;
  if (uFlags & SWP_SHOWWINDOW)
    w->style |= WS_VISIBLE;
  // When both show and hide flags are given, hide is applied last and wins.
  if (uFlags & SWP_HIDEWINDOW)
    w->style &= ~static_cast<DWORD>(WS_VISIBLE);
  // HWND_TOPMOST moves the window to index 0 and HWND_NOTOPMOST to the top of the lower band.
  // HWND_TOP keeps its band, and HWND_BOTTOM also drops topmost. A window given as its own
  // insert-after handle stays where it is.
  if ((uFlags & SWP_NOZORDER) == 0 && !w->message_only) {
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
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// Reads or writes a window long; `size` is 4 for the LONG and 8 for the LONG_PTR functions.
bool window_long(State& st, HWND hwnd, int index, std::size_t size, const LONG_PTR* set,
                 LONG_PTR* old) {
  // Non-negative indexes address the extra bytes. The range index..index+size must fit: with 8
  // extra bytes, a LONG at index 4 fits (4+4=8) but a LONG_PTR at index 4 does not. Reads work for
  // any process's window, writes only for this process's.
  Window* w = own_window(st, hwnd);
  if (w == nullptr)
    return false;
  if (index >= 0) {
    if (static_cast<std::size_t>(index) + size > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return false;
    }
    if (set != nullptr && w->process != own_process_id()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    std::uint8_t* at = w->extra.data() + index;
    // The 4-byte form sign-extends into *old and truncates the new value to 32 bits; memcpy allows
    // unaligned offsets.
    if (size == 4) {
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
  if (set != nullptr && w->process != own_process_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  switch (index) {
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
        // Clearing WS_EX_LAYERED also discards the stored layered attributes.
        if ((w->ex_style & WS_EX_LAYERED) == 0)
          w->layered.reset();
      }
      return true;
    case GWLP_USERDATA:
      *old = w->user_data;
      if (set)
        w->user_data = *set;
      return true;
    case GWLP_WNDPROC:
      *old = reinterpret_cast<LONG_PTR>(w->proc);
      if (set)
        w->proc = reinterpret_cast<WNDPROC>(*set);
      return true;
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
    case GWLP_HINSTANCE:
      *old = 0x140000000;
      // The instance can be read but not set, and a set fails without setting an error.
      return set == nullptr;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return false;
  }
}

}  // namespace

LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex) {
  SIM_ENTER_LOCKED("GetWindowLongW", 0);
  LONG_PTR old = 0;
  // Failure and a stored zero both return 0; only the last error tells them apart.
  return window_long(st, hWnd, nIndex, 4, nullptr, &old) ? static_cast<LONG>(old) : 0;
}

LONG WINAPI SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
  SIM_ENTER_LOCKED("SetWindowLongW", 0);
  LONG_PTR old = 0;
  LONG_PTR v = dwNewLong;
  // dwNewLong is sign-extended to LONG_PTR, then truncated back to 32 bits by window_long.
  return window_long(st, hWnd, nIndex, 4, &v, &old) ? static_cast<LONG>(old) : 0;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
  SIM_ENTER_LOCKED("GetWindowLongPtrW", 0);
  LONG_PTR old = 0;
  return window_long(st, hWnd, nIndex, 8, nullptr, &old) ? old : 0;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  SIM_ENTER_LOCKED("SetWindowLongPtrW", 0);
  LONG_PTR old = 0;
  return window_long(st, hWnd, nIndex, 8, &dwNewLong, &old) ? old : 0;
}

ULONG_PTR WINAPI GetClassLongPtrW(HWND hWnd, int nIndex) {
  SIM_ENTER_WINDOW("GetClassLongPtrW", 0, hWnd);
  WindowClass* c = nullptr;
  // Without a registered class, icons fall back to the copies kept on the window and most other
  // indexes answer 0.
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
      // The extra size comes from the window's own bytes, not from the class.
      return w->extra.size();
    case GCL_CBCLSEXTRA:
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
  if (!st.dwm_enabled)
    return E_NOTIMPL;
  Window* w = find_window(st, hwnd);
  if (w == nullptr)
    return E_HANDLE;
  if (pvAttribute == nullptr)
    return E_INVALIDARG;
  // Only two attributes are answered, and each only with its exact size. Anything else is
  // E_INVALIDARG.
  if (dwAttribute == DWMWA_CLOAKED && cbAttribute == sizeof(DWORD)) {
    std::memcpy(pvAttribute, &w->cloaked, sizeof(DWORD));
    return S_OK;
  }
  if (dwAttribute == DWMWA_EXTENDED_FRAME_BOUNDS && cbAttribute == sizeof(RECT)) {
    // Without a separate frame the extended frame bounds equal the window rectangle.
    RECT r = w->frame.value_or(w->rect);
    std::memcpy(pvAttribute, &r, sizeof(RECT));
    return S_OK;
  }
  return E_INVALIDARG;
}
