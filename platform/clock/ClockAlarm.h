#pragma once
// A descriptor that becomes readable when a time set on the process clock has
// come, for a thread that waits on descriptors (poll, epoll) and must keep
// deadlines that a test moves by hand on its clock. On the real clock the
// system keeps the time (a timer descriptor); on a clock a test installed
// (before the alarm was made) a thread of the alarm's own waits on it.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/clock/Clock.h"

namespace platform {

class ClockAlarm {
 public:
  // Throws std::system_error when its descriptor or thread cannot be made.
  ClockAlarm();
  ~ClockAlarm();
  ClockAlarm(const ClockAlarm&) = delete;
  ClockAlarm& operator=(const ClockAlarm&) = delete;

  // Readable from the time set on; Clear makes it unreadable again.
  int Descriptor() const { return ring_; }
  // Rings at `when` (at once when it has come) in place of the time set
  // before; with none, not at all.
  void Set(std::optional<Ticks> when);
  void Clear();

 private:
  void Run();

  Clock& clock_;
  const bool onTimer_;  // the system's timer keeps the time
  int ring_;            // a timer descriptor, or an event descriptor the thread writes
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Ticks> due_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform
