#pragma once
// The program's timer: Fire always runs on the main thread, inside its
// message loop, whichever thread started the timer.

#include "analyzer/framework/Mutex.h"
#include "analyzer/framework/RemoveLock.h"
#include "platform/gui/WinUser.h"

namespace Grandel {

class Timer {
 public:
  class TimerData;

  Timer();
  // Waits for a Fire of this timer still running on another thread. Inside
  // its own Fire (a nested message loop on the main thread) the timer's data
  // is freed when that Fire returns.
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Fires after the period, then every period unless one shot.
  void Start(bool oneShot);
  // Drops pending fires; harmless on a stopped timer.
  void Stop();
  // A running timer is scheduled again at now + seconds.
  void SetPeriod(double seconds);

  virtual void Fire() = 0;

 private:
  TimerData* data_;
};

class Timer::TimerData : public WithMinTimerResolution {
 public:
  explicit TimerData(Timer* owner);
  ~TimerData() override;

  void Start(bool oneShot);
  void Stop();
  void SetPeriod(double seconds);

  // Frees the data now, or when the Fire running it on this thread returns.
  static void Destroy(TimerData* data);

 private:
  friend struct TimerFiring;

  // Timer tables held by the caller.
  void ScheduleAt(double time);
  void Arm(double time);

  UINT_PTR timerId_ = 0;
  Timer* owner_;
  double period_ = 0;
  double nextFire_ = 0;
  AtomicLong firing_;
  RemoveLock lock_;
  bool oneShot_ = false;
  // Counts stops (a start stops first), under the timer tables' mutex, so a
  // Fire's own change of its timer is kept.
  std::uint32_t changes_ = 0;
  std::uint32_t Changes() const;
  // Set when the owner went away inside its own running Fire.
  bool freeWhenFired_ = false;
};

}  // namespace Grandel
