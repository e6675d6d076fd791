#pragma once
// Each thread's message queue: posted messages, the quit request, paint and
// timer messages made when nothing else is waiting, and the thread timers.
// A thread's queue comes into being with its first call here or with the
// first message posted to it.

#include "platform/clock/Clock.h"
#include "platform/gui/WinUser.h"

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT USER_TIMER_MINIMUM = 10;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Waits for a message. 0 for WM_QUIT, -1 for a filter window that is not a
// window, else 1.
BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last);
BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// To any thread of this process; FALSE with ERROR_INVALID_THREAD_ID for an
// identifier that names no thread of it.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// WM_QUIT comes after everything already posted.
void PostQuitMessage(int exitCode);
BOOL TranslateMessage(const MSG* message);
// A WM_TIMER whose lParam is set calls it only when it is a timer procedure
// that SetTimer registered in this process: a posted lParam is never run as
// code otherwise.
LRESULT DispatchMessageW(const MSG* message);

// A window's timer keeps the caller's identifier; a thread timer (no window)
// gets one chosen here, the same again when `id` names a timer of the calling
// thread. Elapse is clamped to [USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM] and
// counts on the process clock. A due timer gives one WM_TIMER however late it
// is. 0 when the window is not a window.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
// A thread timer may be killed from any thread.
BOOL KillTimer(HWND window, UINT_PTR id);

namespace platform::gui {

// A thread timer of the calling thread as SetTimer makes it, due `elapse`
// ticks of the process clock from now, to the tick: without SetTimer's
// millisecond steps and its 10 ms floor, which would make a timer that
// re-arms itself for the rest of its period fall behind. KillTimer ends it.
UINT_PTR SetThreadTimerTicks(Ticks elapse, TIMERPROC procedure);

}  // namespace platform::gui
