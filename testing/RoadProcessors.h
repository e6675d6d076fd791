#pragma once
// The processors a road of real-time audio and its floor share. A virtual
// machine's host may take one virtual processor away for milliseconds while
// the others run: a floor whose threads wander between processors sees such a
// stall only when one of them happens to be on it, while the road loses audio
// whenever one of its threads is. Pinned to the same few processors, one floor
// thread on each, the floor counts every stall the road can meet.
//
// Those the road gets are the processors fewest other programs' real-time
// threads may take from it unseen (ForeignRealTimeThreads): on a machine
// shared with other rigs the road keeps clear of their interface clocks where
// it can, so that the floor can judge its breaks.
//
// While it exists, the calling thread runs on those processors only, and so
// does every process it starts (the kernel host, the program, the settings
// service) with every thread of theirs; the floor's threads are pinned one to
// a processor (RealTimeFloor takes the list).

#include <sched.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaro_testing {

struct TaskSchedule;

// `count` of the `allowed` processors (all of them when there are fewer):
// those the fewest `foreign` threads may run on, the lowest first among equals.
std::vector<int> ProcessorsForTheRoad(const std::vector<int>& allowed, const std::vector<TaskSchedule>& foreign,
                                      std::uint32_t count);

class RoadProcessors {
 public:
  // `count` processors the calling thread may run on, chosen as ProcessorsForTheRoad does.
  explicit RoadProcessors(std::uint32_t count);
  ~RoadProcessors();  // the calling thread runs where it did before
  RoadProcessors(const RoadProcessors&) = delete;
  RoadProcessors& operator=(const RoadProcessors&) = delete;

  // Their numbers, lowest first.
  const std::vector<int>& Processors() const { return processors_; }
  // Moves a process started before onto them, every thread of it.
  void Take(pid_t process) const;
  // Empty when the road got a processor for each of its paced threads; else
  // says how few it got, for a test that holds audio to them to skip itself.
  std::string WhyTooFew() const;

 private:
  std::uint32_t count_;
  cpu_set_t before_;
  std::vector<int> processors_;
};

}  // namespace tessaro_testing
