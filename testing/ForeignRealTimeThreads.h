#pragma once
// Real-time threads of other programs that may hold up the road unseen. The
// floor (RealTimeFloor) sees the machine take a processor from the road only
// where the taker runs above the floor too: a thread of another program at a
// real-time level between the road's lowest and the floor's, allowed on one
// of the road's processors, holds up the road's threads while the floor,
// above it, wakes on time. On a machine shared with other rigs such threads
// are common (another kernel host's interface clocks), and while one may run
// on the road's processors a break with no stall of the floor beside it says
// nothing about the road. The threads of this process and of the programs it
// started (the road itself) are not foreign.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaro_testing {

// How one thread of the machine is scheduled, as /proc says.
struct TaskSchedule {
  pid_t pid = 0;
  pid_t tid = 0;
  std::string name;
  int policy = 0;    // SCHED_OTHER, SCHED_FIFO, SCHED_RR, ...
  int priority = 0;  // its real-time level; 0 for the others
  std::vector<int> processors;  // where it may run (read for real-time threads only)
};

// The real-time levels the floor cannot see a thread take a processor at:
// from the road's lowest paced thread's up to (not including) the floor's own.
struct UnseenLevels {
  int lowest = 0;
  int floor = 0;
};

// Whether a thread scheduled as `task` may take one of `roadProcessors` from
// the road's threads without the floor seeing it.
bool MayHoldUpTheRoadUnseen(const TaskSchedule& task, const std::vector<int>& roadProcessors, UnseenLevels levels);

// "2-4,7" as the processors it names; none for text that names none.
std::vector<int> ParseProcessorList(const std::string& list);

// The thread's schedule from its /proc/<pid>/task/<tid> files; none when it
// has gone. Where a thread that is not real-time may run is not read: a watch
// looks at every thread of the machine ten times a second.
std::optional<TaskSchedule> ReadTaskSchedule(pid_t pid, pid_t tid);

// The threads of other programs that may now hold up the road on `roadProcessors` unseen.
std::vector<TaskSchedule> ForeignRealTimeThreads(const std::vector<int>& roadProcessors, UnseenLevels levels);

// Says, while it lives, which threads of other programs may hold up the road
// on `roadProcessors` unseen: it looks through /proc when made, every
// `kLookInterval` and when finished, so a thread that lived through any look
// is found.
class ForeignRealTimeWatch {
 public:
  ForeignRealTimeWatch(std::vector<int> roadProcessors, UnseenLevels levels);
  ~ForeignRealTimeWatch();
  ForeignRealTimeWatch(const ForeignRealTimeWatch&) = delete;
  ForeignRealTimeWatch& operator=(const ForeignRealTimeWatch&) = delete;

  // Ends the watch; a line for each such thread seen, as "kernelhost (process
  // 812, thread 815) at FIFO 89 on the road's processors 2,3,4"; none when there was none.
  std::vector<std::string> Finish();

  static constexpr std::chrono::milliseconds kLookInterval{100};

 private:
  void Look();
  void Watch();

  const std::vector<int> roadProcessors_;
  const UnseenLevels levels_;
  std::mutex mutex_;
  std::condition_variable finishing_;
  bool finished_ = false;
  std::vector<TaskSchedule> seen_;  // under mutex_ once the watching thread runs
  std::thread watching_;
};

}  // namespace tessaro_testing
