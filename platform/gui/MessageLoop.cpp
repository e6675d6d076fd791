/*
 * Implements the message and timer calls on top of per-thread queues. Reading uses the calling
 * thread's queue, while posting and window timers look up the queue of the thread that owns the
 * window. Dispatching then either calls a timer procedure directly or passes the message to its
 * window. Calls given a window that has no thread or queue fail, and all but KillTimer also set
 * the last error.
 */
#include "platform/gui/Messages.h"

#include <algorithm>

#include "platform/gui/ThreadQueue.h"
#include "platform/gui/WindowDispatch.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Threads.h"

using platform::gui::MessageFilter;
using platform::gui::ThreadQueue;

namespace {

// A filter window must be a live window of the calling thread.
bool FilterIsValid(HWND window) {
  return window == nullptr || platform::gui::WindowThread(window) == GetCurrentThreadId();
}

}  // namespace

BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last) {
  if (message == nullptr || !FilterIsValid(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    // Distinct from FALSE, which callers read as WM_QUIT.
    return -1;
  }
  ThreadQueue::Current().Get(message, MessageFilter{window, first, last});
  return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
  if (message == nullptr || !FilterIsValid(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return ThreadQueue::Current().Take(message, MessageFilter{window, first, last}, (remove & PM_REMOVE) != 0) ? TRUE
                                                                                                             : FALSE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr) {
    // Without a window the message goes to the calling thread itself, and DispatchMessageW will
    // later drop it unless it is a timer message with a procedure.
    return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  }
  auto queue = ThreadQueue::ForThread(platform::gui::WindowThread(window));
  if (!queue || platform::gui::WindowThread(window) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  queue->Post(MSG{window, message, wParam, lParam, 0, POINT{0, 0}});
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto queue = ThreadQueue::ForThread(threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  queue->Post(MSG{nullptr, message, wParam, lParam, 0, POINT{0, 0}});
  return TRUE;
}

void PostQuitMessage(int exitCode) { ThreadQueue::Current().RequestQuit(exitCode); }

LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr) {
    return 0;
  }
  // Handled before the window check below, because a thread timer has a procedure but no window.
  if (message->message == WM_TIMER && message->lParam != 0) {
    auto procedure = reinterpret_cast<TIMERPROC>(message->lParam);
    // The address comes from the message, and anything can be posted there, so one that is not
    // registered is dropped without a call.
    if (platform::gui::IsRegisteredTimerProcedure(procedure)) {
      procedure(message->hwnd, WM_TIMER, message->wParam, message->time);
    }
    return 0;
  }
  if (message->hwnd == nullptr) {
    return 0;
  }
  return platform::gui::DispatchToWindow(*message);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  ThreadQueue* queue = &ThreadQueue::Current();
  // Holds a reference to the other thread's queue until the timer is set, even if that thread ends
  // meanwhile.
  std::shared_ptr<ThreadQueue> windowQueue;
  if (window != nullptr) {
    windowQueue = ThreadQueue::ForThread(platform::gui::WindowThread(window));
    if (!windowQueue || platform::gui::WindowThread(window) == 0) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    queue = windowQueue.get();
  }
  // An elapse of 0 is raised to USER_TIMER_MINIMUM instead of firing at once.
  elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  return queue->SetTimer(window, id, static_cast<platform::Ticks>(elapse) * platform::kTicksPerMillisecond, procedure);
}

UINT_PTR platform::gui::SetThreadTimerTicks(Ticks elapse, TIMERPROC procedure) {
  // Takes ticks directly and skips the limits of SetTimer, so shorter intervals are possible;
  // negative ones become 0.
  return ThreadQueue::Current().SetTimer(nullptr, 0, std::max<Ticks>(elapse, 0), procedure);
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  if (window == nullptr) {
    return platform::gui::KillThreadTimer(id) ? TRUE : FALSE;
  }
  auto queue = ThreadQueue::ForThread(platform::gui::WindowThread(window));
  // The whole chain is the condition: the result is TRUE only if the window has a thread and a
  // queue and that queue held the timer.
  return queue && platform::gui::WindowThread(window) != 0 && queue->KillTimer(window, id) ? TRUE : FALSE;
}
