#pragma once
// One thread's message queue. Other threads post into it and kill its
// timers; only its own thread takes messages out. What is taken comes in
// this order: posted messages, WM_QUIT once requested, input, WM_PAINT,
// WM_TIMER.

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/gui/WinUser.h"

namespace platform::gui {

// Each key's state: down in the high bit, toggled in bit 0.
using KeyboardState = std::array<BYTE, 256>;

// The filter of a take: a window (none for all), a message range (0, 0 for all).
struct MessageFilter {
  HWND window = nullptr;
  UINT first = 0;
  UINT last = 0;
  bool Matches(const MSG& message) const;
};

// What a backend adds to a thread's queue: a descriptor that becomes
// readable when events arrive, and the reading of them into the queue.
class QueueSource {
 public:
  virtual ~QueueSource() = default;
  virtual int Descriptor() const = 0;
  // Called on the queue's thread without the queue's lock.
  virtual void Pump() = 0;
};

class ThreadQueue : public std::enable_shared_from_this<ThreadQueue> {
 public:
  explicit ThreadQueue(DWORD threadId);
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // The calling thread's queue, made on first use.
  static ThreadQueue& Current();
  // The queue of a thread of this process, made when the thread has none
  // yet; null when no such thread runs.
  static std::shared_ptr<ThreadQueue> ForThread(DWORD threadId);

  DWORD ThreadId() const { return threadId_; }

  // Any thread.
  void Post(const MSG& message);
  // Input carries the keyboard as it was when the event happened; taking the
  // message makes that the thread's key state.
  void PostInput(const MSG& message, const KeyboardState& keys);
  // From another thread: the owner's message loop calls the window procedure
  // at its next look into the queue, and the answer comes back.
  LRESULT Send(const MSG& message);
  // Whether a message sent from another thread waits for its answer.
  bool SentWaiting() const;
  // Drops posted and input messages of a window that is gone.
  void ForgetWindow(HWND window);

  // The queue's own thread.
  void RequestQuit(int exitCode);
  bool Take(MSG* message, const MessageFilter& filter, bool remove);
  // Takes the next message the filter matches, waiting until one comes.
  void Get(MSG* message, const MessageFilter& filter);
  // The keyboard as of the input message last taken out.
  const KeyboardState& KeyState() const { return keyState_; }
  bool HasInput() const;

  // Paint messages come from the window layer, which knows what is invalid.
  using PaintFinder = std::function<bool(const MessageFilter& filter, MSG* message)>;
  void SetPaintFinder(PaintFinder finder);
  void SetSource(QueueSource* source);
  QueueSource* Source() const { return source_; }

  // Timers. Elapse in ticks of the process clock.
  UINT_PTR SetTimer(HWND window, UINT_PTR id, Ticks elapse, TIMERPROC procedure);
  bool KillTimer(HWND window, UINT_PTR id);
  void KillWindowTimers(HWND window);

  // Wakes the thread from Wait.
  void Wake();

 private:
  struct Timer {
    HWND window;
    UINT_PTR id;
    Ticks elapse;
    Ticks due;
    TIMERPROC procedure;
  };

  // `readSource`: whether the source's events are read into the queue first.
  bool Take(MSG* message, const MessageFilter& filter, bool remove, bool readSource);
  // Returns when something may have arrived or a timer may be due; true when
  // the source may have events to read.
  bool Wait();
  // Answers whether it handled any.
  bool HandleSentMessages();
  bool TakeDueTimerLocked(MSG* message, const MessageFilter& filter, bool remove, Ticks now);
  void Stamp(MSG* message) const;

  const DWORD threadId_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<MSG> posted_;
  struct InputMessage {
    MSG message;
    KeyboardState keys;
  };
  std::deque<InputMessage> input_;
  struct SentMessage {
    MSG message;
    std::promise<LRESULT> answer;
  };
  std::deque<SentMessage*> sent_;
  bool quitRequested_ = false;
  int quitCode_ = 0;
  bool woken_ = false;
  std::vector<Timer> timers_;
  PaintFinder paintFinder_;
  QueueSource* source_ = nullptr;
  int wakeDescriptor_ = -1;
  bool polling_ = false;
  KeyboardState keyState_{};
};

// Whether SetTimer ever registered `procedure` in this process.
bool IsRegisteredTimerProcedure(TIMERPROC procedure);

}  // namespace platform::gui

namespace platform::gui {

// Kills a thread timer of whichever thread set it.
bool KillThreadTimer(UINT_PTR id);

}  // namespace platform::gui
