// Timers of the desktop model.
#include <algorithm>
#include <cstring>

#include "win32/sim/state.h"

using namespace kestrano::win32::sim::detail;

// ---------------------------------------------------------------------------------------------
// Timers.

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  SIM_ENTER_LOCKED("SetTimer", 0);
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
    // Thread timers ignore the caller's nIDEvent and take the next value of the shared
    // next_thread_timer counter as their id.
    nIDEvent = st.next_thread_timer++;
  }
  uElapse = std::max<UINT>(uElapse, 10);  // USER_TIMER_MINIMUM
  // A timer with the same window and id (for thread timers, also the same thread) is replaced
  // rather than doubled, so calling again restarts its period.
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
  if (Queue* q = find_queue(st, thread))
    q->cv.notify_all();
  // An id of 0 is reported as 1, but the stored timer keeps id 0, so KillTimer must be given 0.
  return nIDEvent != 0 ? nIDEvent : 1;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  SIM_ENTER_LOCKED("KillTimer", FALSE);
  DWORD thread = current_thread_id();
  // Only the calling thread's timers match, so another thread cannot kill a timer on the same
  // window.
  auto n = std::erase_if(st.timers, [&](const Timer& t) {
    return t.hwnd == hWnd && t.id == uIDEvent && t.thread == thread;
  });
  if (n == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
