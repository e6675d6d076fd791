#pragma once
// The machine's floor for real-time audio, measured beside a run: one thread
// for each of the road's paced threads (the interface's clock, the pacer or
// interrupt thread, the program's audio thread) wakes as often as the most
// frequent of them (the clock, every block), above the real-time level of the
// road's threads, and counts the wake-ups that came later than the road
// allows (a whole period for recorded audio; for played audio also no later
// than the output's safety offset, the time the device leaves a period's
// output before it plays it). Where the machine itself wakes a thread that
// late, audio may be lost through no fault of ours; where it never does, none
// may be. Each such wake-up, and each shorter one that holds a thread up a
// share of that (StallAfterUs), is kept with the time it was due, on the clock
// the programs stamp their periods with, so a break in the audio can be laid
// beside the stalls that explain it. Its threads are pinned one to each of the
// processors the road runs on (see RoadProcessors), so that a processor the
// machine stalls holds up a thread of the floor as it may one of the road.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "testing/WakeUpMeter.h"

namespace tessaro_testing {

class RoadProcessors;

// How the floor of one road is measured.
struct FloorTiming {
  std::uint32_t wakeIntervalUs;
  std::uint32_t lateAfterUs;
  std::uint32_t threads;
};

struct FloorResult {
  FloorTiming timing{};
  bool measured = false;      // its threads woke
  bool realTime = false;      // all of them at real-time priority
  std::uint64_t wakeUps = 0;  // of all its threads
  std::uint64_t late = 0;     // later than the road allows, of all its threads
  double maxLatencyUs = 0;
  // The worst of each measuring thread, added: a period passes the road's paced
  // threads in turn, and each may be held up as long as the floor's thread on
  // its processor was at worst.
  double stallsInTurnUs = 0;
  // Those stalls, each with what its thread could not see of it: the stall
  // may have begun up to a wake interval before the thread was next due.
  double StallsInTurnMs() const { return (stallsInTurnUs + double(timing.threads) * timing.wakeIntervalUs) / 1000; }
  // Wake-ups of all its threads by how late they came, a microsecond apart,
  // up to at least the longest lateness the road itself judges by (an
  // engine's 5 ms), and those later than that.
  std::vector<std::uint64_t> wakeUpsByLatenessUs;
  std::uint64_t wakeUpsLaterStill = 0;
  // Every stall of its threads (StallAfterUs), by the time it was due: those
  // later than the road allows (`late` of them), and the shorter ones that may
  // add up to as much, as the period passes the road's threads in turn.
  std::vector<LateWake> stalls;
  std::uint64_t stallsNotKept = 0;  // past the room kept for them

  // Wake-ups later than `us`.
  std::uint64_t WakeUpsLaterThan(std::uint32_t us) const;

  // The frames at `rate` that the longest stall and the catch-up after it span.
  std::size_t StallFrames(std::uint32_t rate) const { return std::size_t(2 * maxLatencyUs * rate / 1e6); }
};

// The longest lateness the floor counts wake-ups for, microsecond by microsecond.
inline constexpr std::uint32_t kFloorCountsLatenessUpToUs = 5000;

// The threads of the road that a stalled processor may hold up, each of which may then break the audio.
inline constexpr std::uint32_t kPacedThreadsOfTheRoad = 3;

// The floor's real-time level: above every real-time thread of the road (the
// audio clock's is the highest, 90), so that on the processors they share the
// road's own work never makes the floor late, or a road that starves itself
// would be forgiven as a machine that stalls.
inline constexpr int kFloorPriority = 95;
// The lowest real-time level of the road's paced threads: a program's audio
// thread, critical in the pro audio class. A thread below it never holds the road up.
inline constexpr int kLowestLevelOfTheRoad = 80;

// For a road of `frames` a period at `rate`, recorded or played back with the
// output `safetyOffset` frames ahead of the device.
FloorTiming FloorTimingOfTheRoad(std::uint32_t frames, std::uint32_t rate, bool playedBack, std::uint32_t safetyOffset);

// A wake-up this late holds up a thread of the road a share of what the road
// allows, as one of the paced threads a period passes in turn.
inline std::uint32_t StallAfterUs(const FloorTiming& timing) {
  return timing.lateAfterUs / std::max<std::uint32_t>(timing.threads, 1);
}

class RealTimeFloor {
 public:
  // Measures from its return on `processors`, until Finish, with room for
  // every wake-up of a run of `seconds` (and the program's start and end around it) to be late.
  RealTimeFloor(FloorTiming timing, const RoadProcessors& processors, double seconds);
  ~RealTimeFloor();
  RealTimeFloor(const RealTimeFloor&) = delete;
  RealTimeFloor& operator=(const RealTimeFloor&) = delete;

  // Ends the measurement.
  FloorResult Finish();

 private:
  FloorTiming timing_;
  std::vector<std::unique_ptr<WakeUpMeter>> meters_;
};

}  // namespace tessaro_testing
