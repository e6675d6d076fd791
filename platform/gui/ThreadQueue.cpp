/*
 * Gives each thread a queue that other threads fill and wake and that its owner empties. Post,
 * PostInput and Send add work under mutex_ and then call Wake. Get alternates between Take, which
 * reads the source, answers sent messages and picks one message, and Wait, which sleeps until a
 * wake, a display event or the next timer. Window procedures, the source's Pump and the paint
 * finder run without mutex_, so they can call back into the queue. Process-wide maps find a queue
 * by thread and a thread timer's queue by timer identifier.
 */
#include "platform/gui/ThreadQueue.h"

#include <poll.h>
#include <time.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "platform/gui/WindowDispatch.h"
#include "platform/win32/Threads.h"

namespace platform::gui {
namespace {

std::mutex gQueuesMutex;
std::map<DWORD, std::shared_ptr<ThreadQueue>>& Queues() {
  static auto* queues = new std::map<DWORD, std::shared_ptr<ThreadQueue>>;
  return *queues;
}

// Thread timers are found by identifier from any thread. Lock order: this
// index, then a queue.
std::mutex gTimerIndexMutex;
// Weak references, so an indexed timer does not keep the queue of an ended thread alive.
std::map<UINT_PTR, std::weak_ptr<ThreadQueue>>& TimerIndex() {
  static auto* index = new std::map<UINT_PTR, std::weak_ptr<ThreadQueue>>;
  return *index;
}
// Guarded by gTimerIndexMutex. It skips 0 when it wraps, as 0 is never a valid thread timer
// identifier.
UINT_PTR gNextTimerId = 1;

std::mutex gProceduresMutex;
// Procedures are added and not taken out, so a WM_TIMER already fetched is still recognised after
// its timer is killed.
std::set<TIMERPROC>& Procedures() {
  static auto* procedures = new std::set<TIMERPROC>;
  return *procedures;
}

// Leaves the registry when the thread ends; the queue goes with the last holder.
class CurrentQueueHolder {
 public:
  ThreadQueue& Get() {
    if (!queue_) {
      // Kept for the thread's life, so later calls need no registry lock.
      queue_ = ThreadQueue::ForThread(GetCurrentThreadId());
    }
    return *queue_;
  }
  ~CurrentQueueHolder() {
    if (!queue_) {
      return;
    }
    std::lock_guard lock(gQueuesMutex);
    // queue_ still holds a reference here, so the queue's destructor does not run while
    // gQueuesMutex is held.
    Queues().erase(queue_->ThreadId());
  }

 private:
  std::shared_ptr<ThreadQueue> queue_;
};
thread_local CurrentQueueHolder tCurrentQueue;

bool ThreadRuns(DWORD threadId) {
  std::error_code error;
  // Linux lists each live thread of the process as a directory here. The overload with an error
  // code answers false on failure instead of throwing.
  return threadId != 0 && std::filesystem::exists("/proc/self/task/" + std::to_string(threadId), error);
}

// The cast wraps after 2^32 milliseconds, about 49.7 days, so compare message times by unsigned
// difference.
DWORD MillisecondsNow() { return static_cast<DWORD>(ProcessClock().Now() / kTicksPerMillisecond); }

}  // namespace

bool MessageFilter::Matches(const MSG& message) const {
  // Only the exact window matches; messages of its children do not.
  if (window != nullptr && message.hwnd != window) {
    return false;
  }
  if (first == 0 && last == 0) {
    return true;
  }
  return message.message >= first && message.message <= last;
}

ThreadQueue::ThreadQueue(DWORD threadId) : threadId_(threadId) {}

ThreadQueue::~ThreadQueue() {
  {
    std::lock_guard lock(gTimerIndexMutex);
    for (const auto& timer : timers_) {
      // Window timers were never put in the index, so only thread timers are removed from it.
      if (timer.window == nullptr) {
        TimerIndex().erase(timer.id);
      }
    }
  }
  if (wakeDescriptor_ >= 0) {
    close(wakeDescriptor_);
  }
}

ThreadQueue& ThreadQueue::Current() { return tCurrentQueue.Get(); }

std::shared_ptr<ThreadQueue> ThreadQueue::ForThread(DWORD threadId) {
  std::lock_guard lock(gQueuesMutex);
  auto found = Queues().find(threadId);
  if (found != Queues().end()) {
    return found->second;
  }
  // Lookup, check and insertion share one lock, so two threads asking at once get the same queue.
  // The caller itself plainly runs and skips the check.
  if (threadId != GetCurrentThreadId() && !ThreadRuns(threadId)) {
    return nullptr;
  }
  auto queue = std::make_shared<ThreadQueue>(threadId);
  Queues().emplace(threadId, queue);
  return queue;
}

void ThreadQueue::Stamp(MSG* message) const {
  message->time = MillisecondsNow();
  message->pt = POINT{0, 0};
}

void ThreadQueue::Post(const MSG& message) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(message);
    Stamp(&posted_.back());
  }
  // Wake locks mutex_ itself, and that mutex is not recursive, so the block above must have ended.
  Wake();
}

void ThreadQueue::PostInput(const MSG& message, const KeyboardState& keys) {
  {
    std::lock_guard lock(mutex_);
    // Unlike a posted message, input is not stamped here and keeps the time and position its
    // sender put in it.
    input_.push_back(InputMessage{message, keys});
  }
  Wake();
}

void ThreadQueue::ForgetWindow(HWND window) {
  std::lock_guard lock(mutex_);
  auto ofWindow = [window](const MSG& message) { return message.hwnd == window; };
  // Timers are not touched here; KillWindowTimers drops those.
  std::erase_if(posted_, ofWindow);
  std::erase_if(input_, [&](const InputMessage& input) { return ofWindow(input.message); });
}

void ThreadQueue::RequestQuit(int exitCode) {
  std::lock_guard lock(mutex_);
  // No wake is needed: the owning thread calls this, and Wait checks the flag before sleeping. A
  // second request replaces the exit code.
  quitRequested_ = true;
  quitCode_ = exitCode;
}

bool ThreadQueue::HasInput() const {
  std::lock_guard lock(mutex_);
  return !input_.empty();
}

void ThreadQueue::SetPaintFinder(PaintFinder finder) {
  std::lock_guard lock(mutex_);
  paintFinder_ = std::move(finder);
}

void ThreadQueue::SetSource(QueueSource* source) {
  std::lock_guard lock(mutex_);
  source_ = source;
  if (source_ && wakeDescriptor_ < 0) {
    // Needed only for polling beside a source's descriptor, so a queue without a source never
    // opens one. It stays open if the source is later removed, until the destructor closes it.
    wakeDescriptor_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
}

LRESULT ThreadQueue::Send(const MSG& message) {
  // Lives on the sender's stack while sent_ holds just its address, so the sender has to block
  // until the answer is set. The owning thread must not call this, as it would wait for itself.
  SentMessage sent{message, {}};
  auto answer = sent.answer.get_future();
  {
    std::lock_guard lock(mutex_);
    sent_.push_back(&sent);
  }
  Wake();
  return answer.get();
}

bool ThreadQueue::SentWaiting() const {
  std::lock_guard lock(mutex_);
  return !sent_.empty();
}

bool ThreadQueue::HandleSentMessages() {
  for (bool handled = false;; handled = true) {
    SentMessage* sent = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (sent_.empty()) {
        return handled;
      }
      sent = sent_.front();
      sent_.pop_front();
    }
    // Called with mutex_ released, because the procedure may post, set timers or look into this
    // same queue. The loop then looks again, so messages sent meanwhile are answered too.
    sent->answer.set_value(DispatchToWindow(sent->message));
  }
}

bool ThreadQueue::Take(MSG* message, const MessageFilter& filter, bool remove) {
  return Take(message, filter, remove, true);
}

void ThreadQueue::Get(MSG* message, const MessageFilter& filter) {
  // A display's events are read before every wait: a call that waited for a
  // reply may have read events off its connection into a queue of its own,
  // where poll cannot see them. Between a take and the wait after it only
  // this loop runs, so after a wait they are read again only when the
  // display's descriptor woke it; a timer that fires 60 times a second costs
  // one read of the connection a tick, not three.
  bool readSource = true;
  while (!Take(message, filter, true, readSource)) {
    readSource = Wait();
  }
}

bool ThreadQueue::Take(MSG* message, const MessageFilter& filter, bool remove, bool readSource) {
  // Events that came are read before a sent message is answered, as the
  // answer may depend on them (the focus a deactivation took away); the
  // procedure may then itself have read events from the display.
  if (source_ && (readSource || SentWaiting())) {
    source_->Pump();
  }
  if (HandleSentMessages() && source_) {
    source_->Pump();
  }
  PaintFinder paintFinder;
  {
    std::lock_guard lock(mutex_);
    auto matches = [&](const MSG& m) { return filter.Matches(m); };
    // Takes the oldest match; posted messages the filter rejects stay in place and in order.
    if (auto found = std::find_if(posted_.begin(), posted_.end(), matches); found != posted_.end()) {
      *message = *found;
      if (remove) {
        posted_.erase(found);
      }
      return true;
    }
    // Reached only when no posted message matches. The filter's window is not considered, so
    // WM_QUIT is also given to a caller asking for a single window.
    if (quitRequested_ &&
        (filter.first == 0 && filter.last == 0 ? true : WM_QUIT >= filter.first && WM_QUIT <= filter.last)) {
      *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, MillisecondsNow(), POINT{0, 0}};
      // A peek without removal leaves the request standing for the next take.
      quitRequested_ = !remove;
      return true;
    }
    if (auto found = std::find_if(input_.begin(), input_.end(),
                                  [&](const InputMessage& input) { return matches(input.message); });
        found != input_.end()) {
      *message = found->message;
      if (remove) {
        // The key state advances only when the input is removed, so peeking at a key press does
        // not change what KeyState reports.
        keyState_ = found->keys;
        input_.erase(found);
      }
      return true;
    }
    // Copied so it can be called after the lock is dropped: the finder locks the window table, and
    // the two locks are thus not nested.
    paintFinder = paintFinder_;
  }
  if (paintFinder && paintFinder(filter, message)) {
    Stamp(message);
    return true;
  }
  // Timers come last, so a thread that always has other matching messages waiting gets no
  // WM_TIMER.
  std::lock_guard lock(mutex_);
  return TakeDueTimerLocked(message, filter, remove, ProcessClock().Now());
}

bool ThreadQueue::TakeDueTimerLocked(MSG* message, const MessageFilter& filter, bool remove, Ticks now) {
  Timer* earliest = nullptr;
  for (auto& timer : timers_) {
    MSG candidate{timer.window, WM_TIMER, timer.id, 0, 0, POINT{0, 0}};
    // Among due timers the one overdue longest wins, so a short period cannot crowd out the
    // others; on a tie the first in the list is taken.
    if (timer.due <= now && filter.Matches(candidate) && (!earliest || timer.due < earliest->due)) {
      earliest = &timer;
    }
  }
  if (!earliest) {
    return false;
  }
  *message = MSG{earliest->window, WM_TIMER, earliest->id, reinterpret_cast<LPARAM>(earliest->procedure), 0, {}};
  Stamp(message);
  // A timer due at 100 with a period of 16, taken at 150, is next due at 166. A peek leaves it
  // due.
  if (remove) {
    // However late, a timer gives one message and counts its next period from now.
    earliest->due = now + earliest->elapse;
  }
  return true;
}

bool ThreadQueue::Wait() {
  Clock& clock = ProcessClock();
  std::unique_lock lock(mutex_);
  // woken_ catches a Wake that came after Take looked but before this lock; without it that wake
  // would be lost and the thread could sleep on.
  if (woken_ || !posted_.empty() || !input_.empty() || !sent_.empty() || quitRequested_) {
    woken_ = false;
    return false;
  }
  Ticks deadline = std::numeric_limits<Ticks>::max();
  for (const auto& timer : timers_) {
    deadline = std::min(deadline, timer.due);
  }
  // Already due: return at once so that Take can deliver it.
  if (deadline <= clock.Now()) {
    return false;
  }
  bool sourceReadable = true;
  // Events of a display arrive on its descriptor, which only poll can watch;
  // a test clock has no such events and is waited on as a condition.
  if (source_ && source_->Descriptor() >= 0 && &clock == &MonotonicClock()) {
    // Set before the lock is released, so any Wake from here on also writes to the descriptor. If
    // that happens before ppoll starts, the descriptor is already readable and ppoll returns
    // immediately.
    polling_ = true;
    const int sourceDescriptor = source_->Descriptor();
    lock.unlock();
    pollfd descriptors[2] = {{wakeDescriptor_, POLLIN, 0}, {sourceDescriptor, POLLIN, 0}};
    // To the tick: a wait rounded to whole milliseconds makes every timer up
    // to a millisecond late.
    timespec timeout{};
    if (deadline != std::numeric_limits<Ticks>::max()) {
      // The deadline may pass between the check above and here, and ppoll rejects a negative
      // timeout.
      const Ticks left = std::max<Ticks>(deadline - clock.Now(), 0);
      timeout.tv_sec = static_cast<time_t>(left / kTicksPerSecond);
      // A tick is 100 ns: 25,000,000 ticks left become 2 s and 500,000,000 ns.
      timeout.tv_nsec = static_cast<long>(left % kTicksPerSecond * 100);
    }
    ppoll(descriptors, 2, deadline == std::numeric_limits<Ticks>::max() ? nullptr : &timeout, nullptr);
    if (descriptors[0].revents & POLLIN) {
      // Reading resets the counter, however many wakes were added; otherwise the next ppoll would
      // return at once.
      eventfd_t drained = 0;
      eventfd_read(wakeDescriptor_, &drained);
    }
    // Any event counts, errors and hang-ups included, so the source gets to see them as well.
    sourceReadable = descriptors[1].revents != 0;
    lock.lock();
    polling_ = false;
  } else {
    // Releases the lock while waiting. An early return does no harm, as Get simply looks again and
    // comes back.
    clock.WaitUntil(changed_, lock, deadline);
  }
  woken_ = false;
  return sourceReadable;
}

void ThreadQueue::Wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  // The condition reaches a thread in WaitUntil, the descriptor one in ppoll. If the thread is
  // doing neither, woken_ makes its next Wait return at once.
  changed_.notify_all();
  if (polling_) {
    eventfd_write(wakeDescriptor_, 1);
  }
}

UINT_PTR ThreadQueue::SetTimer(HWND window, UINT_PTR id, Ticks elapse, TIMERPROC procedure) {
  if (procedure) {
    // Registered before the timer exists, so its first WM_TIMER already carries a known procedure.
    std::lock_guard lock(gProceduresMutex);
    Procedures().insert(procedure);
  }
  std::lock_guard indexLock(gTimerIndexMutex);
  std::unique_lock lock(mutex_);
  const Ticks due = ProcessClock().Now() + elapse;
  auto same = std::find_if(timers_.begin(), timers_.end(),
                           [&](const Timer& timer) { return timer.window == window && timer.id == id; });
  // Resetting an existing timer replaces its period and procedure and starts counting anew. A
  // thread timer with identifier 0 is always a new one.
  if (same != timers_.end() && (window != nullptr || id != 0)) {
    *same = Timer{window, id, elapse, due, procedure};
  } else {
    if (window == nullptr) {
      id = gNextTimerId++;
      if (gNextTimerId == 0) {
        gNextTimerId = 1;
      }
      TimerIndex()[id] = weak_from_this();
    }
    timers_.push_back(Timer{window, id, elapse, due, procedure});
  }
  lock.unlock();
  changed_.notify_all();
  // A window timer with identifier 0 keeps it, but the answer is 1, since 0 would read as failure.
  return window == nullptr ? id : (id == 0 ? 1 : id);
}

bool ThreadQueue::KillTimer(HWND window, UINT_PTR id) {
  bool killed = false;
  {
    std::lock_guard lock(mutex_);
    killed = std::erase_if(timers_, [&](const Timer& timer) { return timer.window == window && timer.id == id; }) > 0;
  }
  if (killed) {
    // A waiting thread must work out its deadline again without this timer.
    Wake();
  }
  return killed;
}

void ThreadQueue::KillWindowTimers(HWND window) {
  std::lock_guard lock(mutex_);
  // No wake here: at worst a wait ends at the old deadline, finds nothing due and starts over.
  std::erase_if(timers_, [&](const Timer& timer) { return timer.window == window; });
}

bool KillThreadTimer(UINT_PTR id) {
  // Declared outside the locked block: if this turns out to be the last reference, the queue's
  // destructor locks gTimerIndexMutex itself and would deadlock inside it.
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard lock(gTimerIndexMutex);
    auto found = TimerIndex().find(id);
    if (found == TimerIndex().end()) {
      return false;
    }
    queue = found->second.lock();
    TimerIndex().erase(found);
  }
  return queue && queue->KillTimer(nullptr, id);
}

bool IsRegisteredTimerProcedure(TIMERPROC procedure) {
  std::lock_guard lock(gProceduresMutex);
  return Procedures().contains(procedure);
}

}  // namespace platform::gui
