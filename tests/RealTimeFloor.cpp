/*
 * Runs cyclictest as a child process and turns its text report into numbers. The constructor
 * starts it with its output going to a log; Finish waits for it to exit and only then reads that
 * log. A failed run gives a result with measured false.
 */
#include "tests/RealTimeFloor.h"

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/ChildProcess.h"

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
  // Trying it is the test; the saved policy and priority are then put back, so the calling thread
  // keeps its own scheduling.
  pthread_setschedparam(pthread_self(), policy, &saved);
  return true;
}

std::uint64_t Field(const std::string& report, const std::string& name) {
  const auto at = report.find("# " + name + ": ");
  // The 4 counts the "# " before the name and the ": " after it: for "Total" the number starts 9
  // characters after the match.
  return at == std::string::npos ? 0 : std::stoull(report.substr(at + name.size() + 4));
}

}  // namespace

RealTimeFloor::RealTimeFloor(std::uint32_t periodUs, double seconds, const std::filesystem::path& log, bool realTime)
    : log_(log) {
  // The histogram has as many one-microsecond buckets as the period, so its overflows are the
  // wake-ups later than a period.
  std::vector<std::string> arguments{"-q",
                                     "-i",
                                     std::to_string(periodUs),
                                     "-D",
                                     std::to_string(static_cast<int>(seconds + 0.5)),
                                     "-h",
                                     std::to_string(periodUs)};
  if (realTime && RealTimePermitted()) arguments.insert(arguments.end(), {"-p", "80"});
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
  result.wakeUps = Field(report, "Total");
  result.late = Field(report, "Histogram Overflows");
  result.maxLatencyUs = double(Field(report, "Max Latencies"));
  result.measured = result.wakeUps > 0;
  return result;
}

}  // namespace tessaro_testing
