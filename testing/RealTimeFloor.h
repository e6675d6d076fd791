#pragma once
// The machine's floor for real-time audio, measured beside a run: `cyclictest`
// (rt-tests) wakes one thread for each of the road's paced threads (the
// interface's clock, the pacer or interrupt thread, the program's audio
// thread), each as often as the most frequent of them (the clock, every
// block), at the real-time level of the programs' audio threads (the lowest of
// the road's), and counts the wake-ups that came later than the road allows (a whole period for recorded audio; for
// played audio also no later than the output's safety offset, the time the
// device leaves a period's output before it plays it). Where the machine
// itself wakes a thread that late, audio may be lost through no fault of ours;
// where it never does, none may be. Its threads are pinned one to each of the
// processors the road runs on (see RoadProcessors), so that a processor the
// machine stalls holds up a thread of the floor as it may one of the road.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace tessaro_testing {

class ChildProcess;
class RoadProcessors;

struct FloorResult {
  bool measured = false;      // cyclictest ran and reported
  std::uint64_t wakeUps = 0;  // of all its threads
  std::uint64_t late = 0;     // later than the road allows, of all its threads
  double maxLatencyUs = 0;
  // The worst of each measuring thread, added: a period passes the road's paced
  // threads in turn, and each may be held up as long as the floor's thread on
  // its processor was at worst.
  double stallsInTurnUs = 0;
  // Wake-ups of all its threads by how late they came, a microsecond apart,
  // up to at least the longest lateness the road itself judges by (an
  // engine's 5 ms), and those later than that.
  std::vector<std::uint64_t> wakeUpsByLatenessUs;
  std::uint64_t wakeUpsLaterStill = 0;

  // Wake-ups later than `us`.
  std::uint64_t WakeUpsLaterThan(std::uint32_t us) const;

  // The frames at `rate` that the longest stall and the catch-up after it span.
  std::size_t StallFrames(std::uint32_t rate) const { return std::size_t(2 * maxLatencyUs * rate / 1e6); }
};

// The longest lateness the floor counts wake-ups for, microsecond by microsecond.
inline constexpr std::uint32_t kFloorCountsLatenessUpToUs = 5000;

// The threads of the road that a stalled processor may hold up, each of which may then break the audio.
inline constexpr std::uint32_t kPacedThreadsOfTheRoad = 3;

// How the floor of one road is measured.
struct FloorTiming {
  std::uint32_t wakeIntervalUs;
  std::uint32_t lateAfterUs;
  std::uint32_t threads;
};
// For a road of `frames` a period at `rate`, recorded or played back with the
// output `safetyOffset` frames ahead of the device.
FloorTiming FloorTimingOfTheRoad(std::uint32_t frames, std::uint32_t rate, bool playedBack, std::uint32_t safetyOffset);

class RealTimeFloor {
 public:
  // Starts measuring at once for `seconds` on `processors`; its report goes to `log`.
  RealTimeFloor(FloorTiming timing, const RoadProcessors& processors, double seconds,
                const std::filesystem::path& log);
  ~RealTimeFloor();
  RealTimeFloor(const RealTimeFloor&) = delete;
  RealTimeFloor& operator=(const RealTimeFloor&) = delete;

  // Waits for the measurement to end.
  FloorResult Finish();

 private:
  std::filesystem::path log_;
  std::uint32_t lateAfterUs_;
  std::unique_ptr<ChildProcess> cyclictest_;
};

}  // namespace tessaro_testing
