// Focus, capture, activation and the cursor position of the desktop model.
#include <algorithm>
#include <cstring>

#include "win32/sim/state.h"

using namespace kestrano::win32::sim::detail;

namespace {

// The handle when it is a window of the calling thread, else null: what GetCapture, GetFocus and
// GetActiveWindow (and the setters for the previous window) report.
HWND of_this_thread(State& st, HWND hwnd) {
  // Capture, focus and the active window are kept once for the whole model, but this hides a
  // window of another thread, or a handle no longer in the model, so it reads as null.
  Window* w = find_window(st, hwnd);
  return w != nullptr && w->thread == current_thread_id() ? hwnd : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Focus, capture, activation.

HWND WINAPI SetCapture(HWND hWnd) {
  // Any window in the model may take the capture, even one of another thread; the previous capture
  // is answered only when it belongs to the calling thread.
  SIM_ENTER_WINDOW("SetCapture", nullptr, hWnd);
  HWND old = of_this_thread(st, st.capture);
  st.capture = hWnd;
  return old;
}

BOOL WINAPI ReleaseCapture() {
  SIM_ENTER_LOCKED("ReleaseCapture", FALSE);
  // Only a capture held by a window of the calling thread is released; the answer is TRUE either
  // way.
  if (of_this_thread(st, st.capture) != nullptr)
    st.capture = nullptr;
  return TRUE;
}

HWND WINAPI GetCapture() {
  // The getters take the model's lock directly and skip the entry step the other functions run.
  State& st = state();
  std::lock_guard lk(st.mu);
  return of_this_thread(st, st.capture);
}

HWND WINAPI SetFocus(HWND hWnd) {
  SIM_ENTER_LOCKED("SetFocus", nullptr);
  HWND answer = of_this_thread(st, st.focus);
  // SetFocus(nullptr) clears the focus whichever thread held it.
  if (hWnd == nullptr) {
    st.focus = nullptr;
    return answer;
  }
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return nullptr;
  // Focus goes only to an enabled window of the calling thread, and a successful SetFocus also
  // makes that window the active one.
  if (w->thread != current_thread_id() || (w->style & WS_DISABLED) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  st.focus = hWnd;
  st.active = hWnd;
  return answer;
}

HWND WINAPI GetFocus() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return of_this_thread(st, st.focus);
}

BOOL WINAPI SetForegroundWindow(HWND hWnd) {
  SIM_ENTER_LOCKED("SetForegroundWindow", FALSE);
  Window* w = own_window(st, hWnd);
  // With set_refuse_foreground on, the call fails without setting an error.
  if (w == nullptr || st.refuse_foreground)
    return FALSE;
  st.foreground = hWnd;
  st.active = hWnd;
  // A disabled window still becomes foreground and active but leaves the focus where it was.
  if ((w->style & WS_DISABLED) == 0)
    st.focus = hWnd;
  return TRUE;
}

HWND WINAPI GetForegroundWindow() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return st.foreground;
}

HWND WINAPI SetActiveWindow(HWND hWnd) {
  SIM_ENTER_WINDOW("SetActiveWindow", nullptr, hWnd);
  if (w->thread != current_thread_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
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
  SIM_ENTER_LOCKED("GetCursorPos", FALSE);
  if (lpPoint == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpPoint = st.cursor_pos;
  return TRUE;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
  SIM_ENTER("SetCursorPos", FALSE);
  // The move goes through the test control, so the cursor is routed and delivered like a test's
  // mouse_move.
  kestrano::win32::sim::mouse_move(POINT{X, Y});
  return TRUE;
}
