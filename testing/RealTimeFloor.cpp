#include "testing/RealTimeFloor.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>

#include "hardware/audio/AudioClock.h"
#include "testing/ChildProcess.h"
#include "testing/RoadProcessors.h"

namespace tessaro_testing {
namespace {

// Whether this process may use real-time scheduling, as the audio threads do where permitted.
bool RealTimePermitted() {
  sched_param saved{};
  int policy = 0;
  pthread_getschedparam(pthread_self(), &policy, &saved);
  sched_param trial{};
  trial.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &trial) != 0) return false;
  pthread_setschedparam(pthread_self(), policy, &saved);
  return true;
}

// The numbers of one summary line, one for each measuring thread.
std::vector<std::uint64_t> Field(const std::string& report, const std::string& name) {
  std::vector<std::uint64_t> values;
  const auto at = report.find("# " + name + ": ");
  if (at == std::string::npos) return values;
  std::istringstream line(report.substr(at + name.size() + 4, report.find('\n', at) - at - name.size() - 4));
  for (std::uint64_t value; line >> value;) values.push_back(value);
  return values;
}

std::uint64_t Sum(const std::vector<std::uint64_t>& values) {
  return std::accumulate(values.begin(), values.end(), 0ull);
}

// The histogram's lines: a lateness in microseconds, then each thread's count.
std::vector<std::uint64_t> WakeUpsByLateness(const std::string& report) {
  std::vector<std::uint64_t> byLateness;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::size_t lateness = 0;
    if (!(fields >> lateness)) continue;
    std::uint64_t wakeUps = 0;
    for (std::uint64_t count; fields >> count;) wakeUps += count;
    if (byLateness.size() <= lateness) byLateness.resize(lateness + 1);
    byLateness[lateness] += wakeUps;
  }
  return byLateness;
}

}  // namespace

FloorTiming FloorTimingOfTheRoad(std::uint32_t frames, std::uint32_t rate, bool playedBack,
                                 std::uint32_t safetyOffset) {
  auto microseconds = [rate](std::uint32_t count) { return std::uint32_t(std::uint64_t(count) * 1000000 / rate); };
  const std::uint32_t period = microseconds(frames);
  return {microseconds(hardware::audio::AudioClock::kBlockFrames),
          playedBack ? std::min(period, microseconds(safetyOffset)) : period, kPacedThreadsOfTheRoad};
}

RealTimeFloor::RealTimeFloor(FloorTiming timing, const RoadProcessors& processors, double seconds,
                             const std::filesystem::path& log)
    : log_(log), lateAfterUs_(timing.lateAfterUs) {
  std::vector<std::string> arguments{"-q",
                                     "--affinity=" + processors.List(),
                                     "-t",
                                     std::to_string(timing.threads),
                                     "-i",
                                     std::to_string(timing.wakeIntervalUs),
                                     "-d",
                                     "0",
                                     "-D",
                                     std::to_string(static_cast<int>(seconds + 0.5)),
                                     "-h",
                                     std::to_string(std::max(timing.lateAfterUs, kFloorCountsLatenessUpToUs + 1))};
  // Above every real-time thread of the road (the audio clock's is the highest,
  // 90): on the processors they share, the road's own work must never make the
  // floor late, or a road that starves itself would be forgiven as a machine
  // that stalls.
  if (RealTimePermitted()) arguments.insert(arguments.end(), {"-p", "95"});
  cyclictest_ = std::make_unique<ChildProcess>("/usr/bin/cyclictest", arguments, log);
}

RealTimeFloor::~RealTimeFloor() = default;

FloorResult RealTimeFloor::Finish() {
  FloorResult result;
  if (!cyclictest_->Started() || cyclictest_->Wait() != 0) return result;
  std::ifstream file(log_);
  std::stringstream text;
  text << file.rdbuf();
  const std::string report = text.str();
  result.wakeUps = Sum(Field(report, "Total"));
  result.wakeUpsByLatenessUs = WakeUpsByLateness(report);
  result.wakeUpsLaterStill = Sum(Field(report, "Histogram Overflows"));
  result.late = lateAfterUs_ > 0 ? result.WakeUpsLaterThan(lateAfterUs_ - 1) : result.wakeUps;
  const auto latest = Field(report, "Max Latencies");
  result.maxLatencyUs = latest.empty() ? 0 : double(*std::max_element(latest.begin(), latest.end()));
  result.stallsInTurnUs = double(Sum(latest));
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
