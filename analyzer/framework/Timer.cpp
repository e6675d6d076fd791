#include "analyzer/framework/Timer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "analyzer/framework/CurrentTime.h"
#include "platform/debug/DebugOutput.h"
#include "platform/gui/Messages.h"
#include "platform/win32/Threads.h"

namespace Grandel {
namespace {

constexpr UINT kQueueTimerElapse = 0x7FFFFFFF;
constexpr UINT kLateElapse = 10;

void TimerQueueProc(HWND, UINT, UINT_PTR, DWORD);
void TimerFireProc(HWND, UINT, UINT_PTR id, DWORD);

// Built before the program's entry; lock order: this mutex, then a timer's
// RemoveLock mutex.
struct TimerTables {
  Mutex mutex;
  std::map<UINT_PTR, Timer::TimerData*> ids;
  std::vector<Timer::TimerData*> pending;
  bool queueTimerRegistered = false;
  UINT_PTR queueTimerId = 0;
};
TimerTables gTables;

bool OnMainThread() { return GetCurrentThreadId() == MainThreadId(); }

}  // namespace

// The steps of firing one timer taken out of the id map, and the map
// operations the Win32 timer procedures share with Stop.
struct TimerFiring {
  static Timer::TimerData* Take(UINT_PTR id) {
    Mutex::Locker locker(gTables.mutex);
    auto found = id == 0 ? gTables.ids.end() : gTables.ids.find(id);
    if (found == gTables.ids.end()) {
      return nullptr;
    }
    Timer::TimerData* data = found->second;
    KillTimer(nullptr, id);
    data->timerId_ = 0;
    gTables.ids.erase(found);
    return data->lock_.TryAcquire() ? data : nullptr;
  }

  static void Fire(Timer::TimerData* data) {
    if (data->owner_) {
      // Above 1 a nested loop inside this timer's own Fire met it again.
      if (data->firing_.Increment() == 1) {
        const std::uint32_t changes = data->Changes();
        try {
          data->owner_->Fire();
        } catch (...) {
          // The timer keeps its period; the window it feeds misses one update.
          OutputDebugStringA("A timer's Fire ended with an exception\n");
        }
        // A Fire that stopped, restarted or re-timed its own timer decided
        // its next fire itself.
        if (!data->oneShot_ && !data->freeWhenFired_) {
          Mutex::Locker locker(gTables.mutex);
          if (data->changes_ == changes) data->ScheduleAt(data->nextFire_ + data->period_);
        }
      }
      data->firing_.Decrement();
    }
    // Read before the release: once released, a destroying thread may free it.
    const bool freeNow = data->freeWhenFired_ && data->firing_.Value() == 0;
    data->lock_.Release();
    if (freeNow) {
      delete data;
    }
  }

  static void ArmPending() {
    Mutex::Locker locker(gTables.mutex);
    for (Timer::TimerData* data : gTables.pending) {
      data->Arm(data->nextFire_);
    }
    gTables.pending.clear();
  }

  static void FireDue(UINT_PTR id) {
    Timer::TimerData* taken = Take(id);
    if (taken) {
      Fire(taken);
    }
    // One due Win32 timer also fires every other armed timer already overdue.
    std::map<UINT_PTR, Timer::TimerData*> overdue;
    {
      Mutex::Locker locker(gTables.mutex);
      const double now = CurrentTime();
      for (const auto& [otherId, data] : gTables.ids) {
        if (data && data != taken && data->nextFire_ < now) {
          overdue.emplace(otherId, data);
        }
      }
    }
    for (const auto& entry : overdue) {
      if (Timer::TimerData* again = Take(entry.first)) {
        Fire(again);
      }
    }
  }
};

namespace {

void TimerQueueProc(HWND, UINT, UINT_PTR, DWORD) { TimerFiring::ArmPending(); }

void TimerFireProc(HWND, UINT, UINT_PTR id, DWORD) { TimerFiring::FireDue(id); }

}  // namespace

Timer::Timer() : data_(new TimerData(this)) {}

Timer::~Timer() { TimerData::Destroy(data_); }

void Timer::Start(bool oneShot) {
  if (data_) {
    data_->Start(oneShot);
  }
}

void Timer::Stop() {
  if (data_) {
    data_->Stop();
  }
}

void Timer::SetPeriod(double seconds) {
  if (data_) {
    data_->SetPeriod(seconds);
  }
}

Timer::TimerData::TimerData(Timer* owner) : owner_(owner) {}

std::uint32_t Timer::TimerData::Changes() const {
  Mutex::Locker locker(gTables.mutex);
  return changes_;
}

Timer::TimerData::~TimerData() { Stop(); }

void Timer::TimerData::Destroy(TimerData* data) {
  // Fires run only on the main thread, so a fire in progress seen from it is
  // one this call is nested in: waiting for it would never end.
  if (OnMainThread() && data->firing_.Value() > 0) {
    data->owner_ = nullptr;
    data->freeWhenFired_ = true;
    data->lock_.BeginRemoval();
    data->Stop();
    return;
  }
  if (data->lock_.TryAcquire()) {
    data->lock_.ReleaseAndWait();
  }
  delete data;
}

void Timer::TimerData::Start(bool oneShot) {
  Stop();
  oneShot_ = oneShot;
  Mutex::Locker locker(gTables.mutex);
  ScheduleAt(CurrentTime() + period_);
}

void Timer::TimerData::Stop() {
  Mutex::Locker locker(gTables.mutex);
  ++changes_;
  auto queued = std::find(gTables.pending.begin(), gTables.pending.end(), this);
  if (queued != gTables.pending.end()) {
    gTables.pending.erase(queued);
    return;
  }
  if (TimerData* taken = TimerFiring::Take(timerId_)) {
    taken->lock_.Release();
  }
}

void Timer::TimerData::SetPeriod(double seconds) {
  period_ = seconds;
  if (timerId_ == 0) {
    return;
  }
  const bool oneShot = oneShot_;
  Stop();
  oneShot_ = oneShot;
  Mutex::Locker locker(gTables.mutex);
  ScheduleAt(CurrentTime() + period_);
}

void Timer::TimerData::ScheduleAt(double time) {
  if (OnMainThread()) {
    Arm(time);
    return;
  }
  nextFire_ = time;
  gTables.pending.push_back(this);
  if (!gTables.queueTimerRegistered) {
    gTables.queueTimerId = SetTimer(nullptr, gTables.queueTimerId, kQueueTimerElapse, TimerQueueProc);
    gTables.queueTimerRegistered = true;
  }
  // A failed post leaves the timer queued for the next one that succeeds.
  PostThreadMessageW(MainThreadId(), WM_TIMER, 0, reinterpret_cast<LPARAM>(&TimerQueueProc));
}

void Timer::TimerData::Arm(double time) {
  const double now = CurrentTime();
  if (period_ <= 0) {
    time = now;
  } else {
    // A periodic timer that fell behind skips the missed periods and keeps its phase.
    while (now > time) {
      time += period_;
    }
  }
  nextFire_ = time;
  const double delay = time - now;
  // To the tick of the process clock, never before: whole milliseconds and
  // SetTimer's floor would let each period's fire land a little later than
  // the last.
  timerId_ = delay > 0 ? platform::gui::SetThreadTimerTicks(
                             static_cast<platform::Ticks>(std::ceil(delay * static_cast<double>(platform::kTicksPerSecond))),
                             TimerFireProc)
                       : SetTimer(nullptr, 0, kLateElapse, TimerFireProc);
  if (timerId_ != 0) {
    gTables.ids[timerId_] = this;
  }
}

}  // namespace Grandel
