/*
 * Measures how late the machine wakes threads, with one pinned meter per paced thread, and folds
 * their separate counts into one result. FloorTimingOfTheRoad turns a period in frames into
 * microseconds, the constructor makes from that one schedule which all the meters share, and
 * Finish stops them and merges what they counted. The late figure is read from the merged counts
 * by lateness, so it can be worked out only after the last meter has been added.
 */
#include "testing/RealTimeFloor.h"

#include <algorithm>

#include "hardware/audio/AudioClock.h"
#include "testing/RoadProcessors.h"

namespace tessaro_testing {
namespace {

// Around a run's own time: the program's start, the wait for its first
// period and for its last ones.
constexpr double kSecondsAroundTheRun = 10;

// Grows the total to the longer of the two, so counts of different lengths can be added without
// losing the upper entries.
void Add(std::vector<std::uint64_t>& into, const std::vector<std::uint64_t>& counts) {
  if (into.size() < counts.size()) into.resize(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) into[i] += counts[i];
}

}  // namespace

FloorTiming FloorTimingOfTheRoad(std::uint32_t frames, std::uint32_t rate, bool playedBack,
                                 std::uint32_t safetyOffset) {
  // The product is taken in 64 bits because 48000 frames times 1000000 does not fit in 32. The
  // division rounds down, so 256 frames at 48000 give 5333 µs; `rate` must not be zero.
  auto microseconds = [rate](std::uint32_t count) { return std::uint32_t(std::uint64_t(count) * 1000000 / rate); };
  const std::uint32_t period = microseconds(frames);
  return {microseconds(hardware::audio::AudioClock::kBlockFrames),
          playedBack ? std::min(period, microseconds(safetyOffset)) : period, kPacedThreadsOfTheRoad};
}

RealTimeFloor::RealTimeFloor(FloorTiming timing, const RoadProcessors& processors, double seconds) : timing_(timing) {
  // The counted range never ends below 5001 µs, even for a road that allows less. The last value
  // is the room for late wakes: a 60 second run woken every 1000 µs gets 70000.
  const WakeUpSchedule schedule{
      timing.wakeIntervalUs, StallAfterUs(timing), std::max(timing.lateAfterUs, kFloorCountsLatenessUpToUs + 1),
      static_cast<std::size_t>((seconds + kSecondsAroundTheRun) * 1e6 / std::max(timing.wakeIntervalUs, 1u))};
  const std::vector<int>& on = processors.Processors();
  // With fewer processors than threads the list is gone round again, so three threads on
  // processors 2 and 5 land on 2, 5, 2. An empty list starts no meter, and Finish then reports
  // nothing measured.
  for (std::uint32_t thread = 0; thread < timing.threads && !on.empty(); ++thread) {
    meters_.push_back(std::make_unique<WakeUpMeter>(on[thread % on.size()], kFloorPriority, schedule));
  }
}

RealTimeFloor::~RealTimeFloor() = default;

FloorResult RealTimeFloor::Finish() {
  FloorResult result;
  result.timing = timing_;
  double latest = 0;
  // Without this start value a floor with no meters would pass as real-time, since the loop could
  // find no thread to deny it.
  result.realTime = !meters_.empty();
  for (auto& meter : meters_) {
    WakeUpCount count = meter->Stop();
    result.realTime = result.realTime && count.realTime;
    result.wakeUps += count.wakeUps;
    Add(result.wakeUpsByLatenessUs, count.byLatenessUs);
    result.wakeUpsLaterStill += count.laterStill;
    latest = std::max(latest, double(count.maxLatenessUs));
    result.stallsInTurnUs += double(count.maxLatenessUs);
    result.stalls.insert(result.stalls.end(), count.lateWakes.begin(), count.lateWakes.end());
    result.stallsNotKept += count.lateWakesNotKept;
  }
  meters_.clear();
  std::sort(result.stalls.begin(), result.stalls.end(),
            [](const LateWake& a, const LateWake& b) { return a.dueNs < b.dueNs; });
  result.maxLatencyUs = latest;
  // WakeUpsLaterThan leaves out its own bound, so one less counts wake-ups at exactly
  // `lateAfterUs` as late too. A bound of zero would wrap round when lowered, and there every
  // wake-up is late.
  result.late = timing_.lateAfterUs > 0 ? result.WakeUpsLaterThan(timing_.lateAfterUs - 1) : result.wakeUps;
  result.measured = result.wakeUps > 0;
  return result;
}

std::uint64_t FloorResult::WakeUpsLaterThan(std::uint32_t us) const {
  std::uint64_t later = wakeUpsLaterStill;
  for (std::size_t lateness = std::size_t(us) + 1; lateness < wakeUpsByLatenessUs.size(); ++lateness) {
    later += wakeUpsByLatenessUs[lateness];
  }
  return later;
}

}  // namespace tessaro_testing
