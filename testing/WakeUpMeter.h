#pragma once
// One thread of the machine's floor (see RealTimeFloor): pinned to one
// processor, it sleeps until a time on the monotonic clock (the clock every
// program's steady_clock reads), every interval, and measures how late each
// wake-up came. It keeps each wake-up later than the road allows, with when it
// was due, so that a break in the audio can be laid beside the stall that
// explains it; the room for them is taken before it starts, so that keeping
// one never stalls the thread that measures stalls.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

namespace tessaro_testing {

// A wake-up later than the road allows: the thread was held from `dueNs` (on
// CLOCK_MONOTONIC) for `latenessNs`.
struct LateWake {
  std::int64_t dueNs = 0;
  std::int64_t latenessNs = 0;
};

struct WakeUpCount {
  bool realTime = false;  // it ran at the real-time priority asked
  std::uint64_t wakeUps = 0;
  std::uint64_t maxLatenessUs = 0;
  // Wake-ups by how late they came, a microsecond apart, and those later than that.
  std::vector<std::uint64_t> byLatenessUs;
  std::uint64_t laterStill = 0;
  std::vector<LateWake> lateWakes;
  std::uint64_t lateWakesNotKept = 0;  // past the room kept for them
};

struct WakeUpSchedule {
  std::uint32_t intervalUs;
  std::uint32_t keptAfterUs;  // wake-ups this late or later are kept
  std::uint32_t histogramUs;  // counted microsecond by microsecond below this
  std::size_t lateWakesRoom;  // how many are kept at most
};

class WakeUpMeter {
 public:
  // Measures from its return on `processor`, at real-time priority
  // `priority` where the process may use it (else at ordinary priority).
  WakeUpMeter(int processor, int priority, const WakeUpSchedule& schedule);
  ~WakeUpMeter();
  WakeUpMeter(const WakeUpMeter&) = delete;
  WakeUpMeter& operator=(const WakeUpMeter&) = delete;

  // Ends the measurement; what it counted.
  WakeUpCount Stop();

 private:
  void Measure(int processor, int priority);

  WakeUpSchedule schedule_;
  WakeUpCount count_;
  std::atomic<bool> stopping_{false};
  std::latch measuring_{1};
  std::thread thread_;
};

}  // namespace tessaro_testing
