/*
 * Chooses processors for the road, pins the calling thread to them and gives it back its earlier
 * mask at the end. Threads and processes started in between inherit the mask; Take is for those
 * that already ran.
 */
#include "testing/RoadProcessors.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "testing/ForeignRealTimeThreads.h"
#include "testing/RealTimeFloor.h"

namespace tessaro_testing {

std::vector<int> ProcessorsForTheRoad(const std::vector<int>& allowed, const std::vector<TaskSchedule>& foreign,
                                      std::uint32_t count) {
  std::map<int, std::size_t> takers;
  for (const TaskSchedule& task : foreign) {
    for (int processor : task.processors) ++takers[processor];
  }
  std::vector<int> chosen = allowed;
  // The stable sort keeps the given order among equals. With 0 to 3 allowed, one foreign thread on
  // 0 and 1 and a count of 3, the order becomes 2, 3, 0, 1 and the result 0, 2, 3.
  std::stable_sort(chosen.begin(), chosen.end(), [&](int a, int b) { return takers[a] < takers[b]; });
  chosen.resize(std::min<std::size_t>(chosen.size(), count));
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

RoadProcessors::RoadProcessors(std::uint32_t count) : count_(count) {
  CPU_ZERO(&before_);
  sched_getaffinity(0, sizeof before_, &before_);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before_)) allowed.push_back(cpu);
  }
  processors_ =
      ProcessorsForTheRoad(allowed, ForeignRealTimeThreads(allowed, {kLowestLevelOfTheRoad, kFloorPriority}), count);
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu : processors_) CPU_SET(cpu, &chosen);
  sched_setaffinity(0, sizeof chosen, &chosen);
}

// The mask is set for the thread that runs this destructor, so the object must be destroyed on the
// thread that made it.
RoadProcessors::~RoadProcessors() { sched_setaffinity(0, sizeof before_, &before_); }

void RoadProcessors::Take(pid_t process) const {
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu : processors_) CPU_SET(cpu, &chosen);
  std::error_code error;
  // Affinity belongs to a thread, not a process, so each entry of the task folder is set by
  // itself. With `error` passed, a folder that cannot be opened gives an empty walk instead of an
  // exception.
  for (const auto& thread : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
    sched_setaffinity(static_cast<pid_t>(std::stol(thread.path().filename().string())), sizeof chosen, &chosen);
  }
}

std::string RoadProcessors::WhyTooFew() const {
  if (processors_.size() >= count_) return "";
  return "the road has " + std::to_string(processors_.size()) + " processors for its " + std::to_string(count_) +
         " paced threads";
}

}  // namespace tessaro_testing
