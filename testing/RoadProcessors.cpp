#include "testing/RoadProcessors.h"

namespace tessaro_testing {

RoadProcessors::RoadProcessors(std::uint32_t count) {
  CPU_ZERO(&before_);
  sched_getaffinity(0, sizeof before_, &before_);
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu = 0; cpu < CPU_SETSIZE && processors_.size() < count; ++cpu) {
    if (!CPU_ISSET(cpu, &before_)) continue;
    CPU_SET(cpu, &chosen);
    processors_.push_back(cpu);
  }
  sched_setaffinity(0, sizeof chosen, &chosen);
}

RoadProcessors::~RoadProcessors() { sched_setaffinity(0, sizeof before_, &before_); }

}  // namespace tessaro_testing
