// Message queues of the desktop model: posting, sending, getting and dispatching.
#include <algorithm>
#include <cstring>

#include "win32/sim/state.h"

namespace kestrano::win32::sim::detail {

namespace {

// Only PostThreadMessageW and PostMessageW check this, and only against q.posted.
constexpr std::size_t kQueueLimit = 10000;  // posted messages per thread, as Windows allows

bool matches(const MSG& m, HWND hwnd, UINT min, UINT max) {
  // WM_QUIT passes every window and range filter.
  if (m.message == WM_QUIT)
    return true;
  // An hwnd of -1 selects only thread messages (null hwnd), a null hwnd selects all messages, and
  // any other hwnd must match exactly.
  if (hwnd == reinterpret_cast<HWND>(-1)) {
    if (m.hwnd != nullptr)
      return false;
  } else if (hwnd != nullptr && m.hwnd != hwnd) {
    return false;
  }
  // A 0,0 range means no range filter. Otherwise both ends are inclusive.
  if (min == 0 && max == 0)
    return true;
  return m.message >= min && m.message <= max;
}

}  // namespace

// The model clock's milliseconds cut to 32 bits, so the value wraps around.
DWORD tick_count(const State& st) {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now(st).time_since_epoch()).count());
}

void post_locked(Queue& q, const MSG& msg, bool input) {
  (input ? q.input : q.posted).push_back(msg);
  // Wakes any thread waiting on this queue in get_message or send_message.
  q.cv.notify_all();
}

}  // namespace kestrano::win32::sim::detail

using namespace kestrano::win32::sim::detail;

// ---------------------------------------------------------------------------------------------
// Messages.

namespace {

// 1: a message, 0: none, -1: WM_QUIT retrieved.
int take_message(State& st, std::unique_lock<std::mutex>& lk, Queue& q, LPMSG out, HWND hwnd,
                 UINT min, UINT max, UINT remove, bool* processed_sent) {
  *processed_sent = false;
  // A pending sent message is handled before anything else. The lock is released around the window
  // procedure, and the call returns 0 with *processed_sent set so the caller looks again.
  if (!q.sent.empty()) {
    auto s = q.sent.front();
    q.sent.pop_front();
    Window* w = find_window(st, s->hwnd);
    WNDPROC proc = w ? w->proc : nullptr;
    lk.unlock();
    LRESULT r = proc ? proc(s->hwnd, s->msg, s->wparam, s->lparam) : 0;
    lk.lock();
    // s is shared, so writing the result is valid even if the sender has already timed out and
    // dropped it.
    s->result = r;
    s->done = true;
    if (Queue* sender = find_queue(st, s->sender))
      sender->cv.notify_all();
    *processed_sent = true;
    return 0;
  }
  // Search order is sent, posted, the quit flag, input, then timers. A flagged quit is therefore
  // seen only after matching posted messages.
  bool do_remove = (remove & PM_REMOVE) != 0;
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!matches(*it, hwnd, min, max))
      continue;
    *out = *it;
    if (do_remove)
      q.posted.erase(it);
    return out->message == WM_QUIT ? -1 : 1;
  }
  // With PM_NOREMOVE the flag stays set, so every later peek reports WM_QUIT again.
  if (q.quit) {
    *out =
        MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, tick_count(st), st.cursor_pos};
    if (do_remove)
      q.quit = false;
    return -1;
  }
  for (auto it = q.input.begin(); it != q.input.end(); ++it) {
    if (!matches(*it, hwnd, min, max))
      continue;
    *out = *it;
    if (do_remove)
      q.input.erase(it);
    return 1;
  }
  // Used only to run each timer's window through the filter.
  MSG timer_msg{nullptr, WM_TIMER, 0, 0, 0, {0, 0}};
  auto t_now = now(st);
  Timer* due = nullptr;
  for (auto& t : st.timers) {
    if (t.thread != q.thread || t.due > t_now)
      continue;
    timer_msg.hwnd = t.hwnd;
    if (!matches(timer_msg, hwnd, min, max))
      continue;
    // Among due timers that pass the filter, the earliest is chosen.
    if (due == nullptr || t.due < due->due)
      due = &t;
  }
  if (due != nullptr) {
    *out = MSG{due->hwnd,      WM_TIMER,     due->id, reinterpret_cast<LPARAM>(due->proc),
               tick_count(st), st.cursor_pos};
    // Rescheduled from now, not from the old due time. A 100 ms timer that is 350 ms late yields
    // one message and is next due 100 ms from now.
    if (do_remove)
      due->due = t_now + std::chrono::milliseconds(due->elapse);
    return 1;
  }
  return 0;
}

// Earliest due time of any timer on the thread, filter ignored. Used only as a wake-up time.
std::optional<Clock::time_point> next_timer(State& st, DWORD thread) {
  std::optional<Clock::time_point> next;
  for (auto& t : st.timers)
    if (t.thread == thread && (!next || t.due < *next))
      next = t.due;
  return next;
}

// Returns take_message's 1, 0 or -1, or -2 for bad arguments.
int get_message(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove, bool wait) {
  State& st = state();
  std::unique_lock lk(st.mu);
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -2;
  }
  if (hwnd != nullptr && hwnd != reinterpret_cast<HWND>(-1) && find_window(st, hwnd) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -2;
  }
  DWORD self = current_thread_id();
  queue_for(st, self);
  // The shared_ptr keeps the queue alive while the lock is dropped in waits and window procedures.
  std::shared_ptr<Queue> qp = st.queues[self];
  for (;;) {
    bool processed = false;
    int r = take_message(st, lk, *qp, msg, hwnd, min, max, remove, &processed);
    if (r != 0)
      return r;
    if (processed)
      continue;
    if (!wait)
      return 0;
    auto next = next_timer(st, self);
    // With st.manual_clock set, it waits only for a notification instead of the next timer's due
    // time.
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
  // -2 becomes -1, WM_QUIT becomes FALSE, and any other message TRUE.
  return r == -2 ? -1 : r == -1 ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg) {
  SIM_ENTER("PeekMessageW", FALSE);
  int r = get_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg, false);
  // WM_QUIT also returns TRUE here.
  return r == -2 || r == 0 ? FALSE : TRUE;
}

DWORD WINAPI GetTickCount() {
  SIM_ENTER_LOCKED("GetTickCount", 0);
  return tick_count(st);
}

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  SIM_ENTER_LOCKED("PostThreadMessageW", FALSE);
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
  SIM_ENTER_LOCKED("PostMessageW", FALSE);
  DWORD thread = current_thread_id();
  if (hWnd != nullptr) {
    Window* w = own_window(st, hWnd);
    if (w == nullptr)
      return FALSE;
    // Test windows have no queue. WM_CLOSE destroys the window at once, and other messages are
    // dropped while still reporting success.
    if (w->test_window) {
      if (Msg == WM_CLOSE)
        destroy_window_locked(st, hWnd);
      return TRUE;
    }
    // Window messages go to the owning thread's queue.
    thread = w->thread;
  }
  Queue& q = queue_for(st, thread);
  if (q.posted.size() >= kQueueLimit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  post_locked(q, MSG{hWnd, Msg, wParam, lParam, tick_count(st), st.cursor_pos}, false);
  return TRUE;
}

namespace kestrano::win32::sim::detail {

// Sends a message and waits for the answer; without a timeout it waits as long as it takes.
bool send_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT flags,
                  std::optional<std::chrono::milliseconds> timeout, LRESULT* result) {
  State& st = state();
  std::unique_lock lk(st.mu);
  // The deadline is fixed before any waiting. Without a timeout it is never used.
  auto deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  Window* w = own_window(st, hwnd);
  if (w == nullptr)
    return false;
  if (w->test_window) {
    // A hung test window fails at once under SMTO_ABORTIFHUNG with a timeout. Otherwise the call
    // waits on st.changed until the window is destroyed or no longer hung.
    if (w->hung) {
      if (timeout && (flags & SMTO_ABORTIFHUNG)) {
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      auto answered = [&] {
        Window* cur = find_window(st, hwnd);
        return cur == nullptr || !cur->hung;
      };
      if (timeout) {
        if (!st.changed.wait_until(lk, deadline, answered)) {
          SetLastError(ERROR_TIMEOUT);
          return false;
        }
      } else {
        st.changed.wait(lk, answered);
      }
      // The window may have been destroyed during the wait, and then the call fails.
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
  // On the owner's own thread the procedure is called directly, with the lock released.
  if (w->thread == self) {
    WNDPROC proc = w->proc;
    lk.unlock();
    *result = proc ? proc(hwnd, msg, wp, lp) : 0;
    return true;
  }
  Queue* target = find_queue(st, w->thread);
  // A window whose thread has no queue counts as answered with 0.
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
  target->sent.push_back(s);
  target->cv.notify_all();
  queue_for(st, self);
  std::shared_ptr<Queue> own = st.queues[self];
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
      // On timeout the request is removed from the target's sent list so it is never run later.
      // The !s->done check keeps a reply that arrived at the deadline. A timeout of 0 fails unless
      // the reply is already done.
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

}  // namespace kestrano::win32::sim::detail

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  SIM_ENTER("SendMessageW", 0);
  LRESULT r = 0;
  // Failure also returns 0, which looks the same as a reply of 0.
  return send_message(hWnd, Msg, wParam, lParam, 0, std::nullopt, &r) ? r : 0;
}

LRESULT WINAPI SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                   UINT uTimeout, PDWORD_PTR lpdwResult) {
  SIM_ENTER("SendMessageTimeoutW", 0);
  LRESULT r = 0;
  if (!send_message(hWnd, Msg, wParam, lParam, fuFlags, std::chrono::milliseconds(uTimeout), &r))
    return 0;
  if (lpdwResult != nullptr)
    *lpdwResult = static_cast<DWORD_PTR>(r);
  return 1;
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  if (enter("TranslateMessage") || lpMsg == nullptr)
    return FALSE;
  if (lpMsg->message != WM_KEYDOWN)
    return FALSE;
  WPARAM vk = lpMsg->wParam;
  WPARAM ch = 0;
  // Letters always map to lowercase (0x41 'A' gives 'a'). Digits and the listed keys map to
  // themselves, and any other key produces no WM_CHAR.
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
  // WM_CHAR goes to the calling thread's queue with the key message's lParam, time and point.
  post_locked(q, MSG{lpMsg->hwnd, WM_CHAR, ch, lpMsg->lParam, lpMsg->time, lpMsg->pt}, false);
  return TRUE;
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
  SIM_ENTER("DispatchMessageW", 0);
  if (lpMsg == nullptr)
    return 0;
  // A WM_TIMER carrying a procedure in lParam calls that procedure with the message time as its
  // last argument, not the window procedure.
  if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
    reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, lpMsg->time);
    return 0;
  }
  if (lpMsg->hwnd == nullptr)
    return 0;
  State& st = state();
  WNDPROC proc = nullptr;
  {
    std::lock_guard lk(st.mu);
    Window* w = own_window(st, lpMsg->hwnd);
    if (w == nullptr)
      return 0;
    // Windows owned by another thread are refused.
    if (w->thread != current_thread_id()) {
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return 0;
    }
    proc = w->proc;
  }
  // The procedure runs after the lock is released, so it can call back into the model.
  return proc ? proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam) : 0;
}

VOID WINAPI PostQuitMessage(int nExitCode) {
  if (enter("PostQuitMessage"))
    return;
  State& st = state();
  std::lock_guard lk(st.mu);
  Queue& q = queue_for(st, current_thread_id());
  // A flag instead of a queued message. A second call before retrieval only replaces the exit
  // code.
  q.quit = true;
  q.quit_code = nExitCode;
  q.cv.notify_all();
}
