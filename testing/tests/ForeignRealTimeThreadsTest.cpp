/*
 * Checks how real-time threads of other programs are found and weighed against the processors the
 * road uses. The first three tests give made-up schedules and lists to the rules: which thread
 * counts, how a processor list is read and which processors the road is given. The last runs
 * against the live system: it starts a process that is no child of this one and a real-time thread
 * inside this one, lets two watches look at different processors, and releases both before it
 * judges. It skips where two processors or real-time priority are not to be had.
 */
#include "testing/ForeignRealTimeThreads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "testing/RoadProcessors.h"

namespace tessaro_testing {
namespace {

// The range is closed below and open above: a thread at 80 counts, one at 94 still counts, one at
// 95 does not.
constexpr UnseenLevels kLevels{80, 95};

struct HoldCase {
  const char* name;
  TaskSchedule task;
  bool holds;
};

// A thread must meet three conditions at once: a real-time policy (FIFO or round robin), a level
// from 80 to 94, and at least one processor in common with the road's. Each case that does not
// hold fails just one of the level, processor or policy conditions.
TEST(ForeignRealTimeThreads, AThreadHoldsUpTheRoadUnseenOnlyBetweenItsLowestLevelAndTheFloorsOnItsProcessors) {
  const std::vector<int> road{2, 3, 4};
  const HoldCase cases[] = {
      {"an interface clock of another rig", {1, 1, "kernelhost", SCHED_FIFO, 89, {2, 3, 4}}, true},
      {"round robin, allowed everywhere", {1, 1, "x", SCHED_RR, 85, {0, 1, 2, 3, 4, 5, 6, 7}}, true},
      {"at the road's lowest level", {1, 1, "x", SCHED_FIFO, 80, {4}}, true},
      {"just below the floor", {1, 1, "x", SCHED_FIFO, 94, {3}}, true},
      {"below the road: never before it", {1, 1, "x", SCHED_FIFO, 79, {2}}, false},
      {"at the floor's level: the floor sees it", {1, 1, "x", SCHED_FIFO, 95, {2}}, false},
      {"above the floor", {1, 1, "migration/2", SCHED_FIFO, 99, {2}}, false},
      {"on other processors only", {1, 1, "x", SCHED_FIFO, 89, {5, 6, 7}}, false},
      {"not real-time", {1, 1, "cc1plus", SCHED_OTHER, 0, {2, 3, 4}}, false},
  };
  for (const HoldCase& c : cases) {
    EXPECT_EQ(c.holds, MayHoldUpTheRoadUnseen(c.task, road, kLevels)) << c.name;
  }
}

// Ranges include both ends and blanks around the list are skipped. A reversed range or text that
// is no number gives an empty list, the same as an empty string, so a caller cannot tell them
// apart by the result.
TEST(ForeignRealTimeThreads, ProcessorListsReadAsTheKernelWritesThem) {
  const struct {
    const char* list;
    std::vector<int> processors;
  } cases[] = {
      {"2-4", {2, 3, 4}}, {"0,2-3,7", {0, 2, 3, 7}}, {"\t5\n", {5}}, {"", {}}, {"4-2", {}}, {"x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.processors, ParseProcessorList(c.list)) << c.list;
}

TEST(ForeignRealTimeThreads, TheRoadTakesTheProcessorsFewestOtherProgramsRealTimeThreadsMayTake) {
  const std::vector<int> allowed{2, 3, 4, 5, 6, 7};
  auto on = [](std::vector<int> processors) { return TaskSchedule{1, 1, "x", SCHED_FIFO, 89, std::move(processors)}; };
  // The choice counts, for each allowed processor, the foreign threads that may run there; the
  // fewest win, the lower number wins a tie, and the result is in ascending order. In the last
  // case processor 2 has three threads, 5 has two, and 3, 4, 6 and 7 have one each, so three
  // places go to 3, 4 and 6.
  const struct {
    const char* name;
    std::vector<TaskSchedule> foreign;
    std::vector<int> road;
  } cases[] = {
      {"none: the lowest", {}, {2, 3, 4}},
      {"another rig's clocks on the lowest", {on({2}), on({3}), on({4}), on({2, 3, 4})}, {5, 6, 7}},
      {"everywhere but one", {on({2, 3, 4, 5, 6}), on({2, 3, 4, 5, 6})}, {2, 3, 7}},
      {"fewest where none is free", {on({2, 3, 4, 5, 6, 7}), on({2}), on({2, 5})}, {3, 4, 6}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.road, ProcessorsForTheRoad(allowed, c.foreign, 3)) << c.name;
  EXPECT_EQ((std::vector<int>{2, 3}), ProcessorsForTheRoad({2, 3}, {}, 3)) << "fewer than asked";
}

// A process this one did not start (its parent has gone), real-time on
// `processor` until the returned descriptor is closed; its pid, or 0 where
// real-time priority is not permitted.
struct ForeignProcess {
  pid_t pid = 0;
  // The write end of a pipe the process blocks on; the caller owns it and must close it, or the
  // process stays.
  int release = -1;
};
// Forks twice: the middle process exits at once, so the inner one is orphaned and is no longer a
// child of this process. The inner one reports its pid through `told` and then waits on `held`.
ForeignProcess StartForeignRealTimeProcess(int processor, int priority) {
  int told[2], held[2];
  if (pipe(told) != 0 || pipe(held) != 0) return {};
  const pid_t parent = fork();
  if (parent == 0) {
    if (fork() == 0) {
      // The inner process must drop its own copy of the write end, or its read below would not see
      // the end of the pipe when the test closes the other copy.
      close(held[1]);
      cpu_set_t on;
      CPU_ZERO(&on);
      CPU_SET(processor, &on);
      const sched_param level{.sched_priority = priority};
      const bool realTime =
          sched_setaffinity(0, sizeof on, &on) == 0 && sched_setscheduler(0, SCHED_FIFO, &level) == 0;
      // Sent only after affinity and policy are set, so a caller that has read a pid knows the
      // process is already real-time on that processor.
      const pid_t self = realTime ? getpid() : 0;
      if (write(told[1], &self, sizeof self) != sizeof self) _exit(1);
      char ignored;
      while (read(held[0], &ignored, 1) > 0) {
      }
      _exit(0);
    }
    _exit(0);
  }
  // Reaps the middle process, which does not wait for the inner one, so this returns promptly.
  waitpid(parent, nullptr, 0);
  // With this copy closed, the read below ends instead of blocking should the inner process exit
  // without writing.
  close(told[1]);
  close(held[0]);
  ForeignProcess foreign{0, held[1]};
  if (read(told[0], &foreign.pid, sizeof foreign.pid) != sizeof foreign.pid) foreign.pid = 0;
  close(told[0]);
  return foreign;
}

bool Names(const std::vector<std::string>& lines, pid_t pid) {
  // The bracket before and the comma after keep pid 12 from matching a line about 112 or 123.
  const std::string process = "(process " + std::to_string(pid) + ",";
  for (const std::string& line : lines) {
    if (line.find(process) != std::string::npos) return true;
  }
  return false;
}

TEST(ForeignRealTimeThreads, TheWatchNamesAnotherProgramsThreadOnTheRoadsProcessorsAndNotTheRoadsOwn) {
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::vector<int> processors;
  for (int cpu = 0; cpu < CPU_SETSIZE && processors.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
  }
  if (processors.size() < 2) GTEST_SKIP() << "needs two processors";
  const ForeignProcess foreign = StartForeignRealTimeProcess(processors[0], 89);
  // A real-time thread of this process (the road's own) on the same processor.
  std::latch done(1);
  bool ownRealTime = false;
  std::latch started(1);
  // The thread inherits this thread's affinity, so processors[0] is among those it may run on; it
  // stays alive, blocked on `done`, while the watches look.
  std::thread own([&] {
    const sched_param level{.sched_priority = 85};
    ownRealTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &level) == 0;
    started.count_down();
    done.wait();
  });
  // The watches must not begin before the thread has tried to become real-time, or its absence
  // from their lines would prove nothing.
  started.wait();
  ForeignRealTimeWatch onTheRoad({processors[0]}, kLevels);
  ForeignRealTimeWatch elsewhere({processors[1]}, kLevels);
  const auto onTheRoadLines = onTheRoad.Finish();
  const auto elsewhereLines = elsewhere.Finish();
  done.count_down();
  own.join();
  close(foreign.release);
  // Skips only after the thread is joined and the process released: a skip returns from the test,
  // and a thread still joinable would end the program.
  if (foreign.pid == 0 || !ownRealTime) GTEST_SKIP() << "this process may not use real-time priority";

  EXPECT_TRUE(Names(onTheRoadLines, foreign.pid)) << "found: " << ::testing::PrintToString(onTheRoadLines);
  EXPECT_FALSE(Names(elsewhereLines, foreign.pid)) << "on another processor";
  EXPECT_FALSE(Names(onTheRoadLines, getpid())) << "the road's own thread";
}

}  // namespace
}  // namespace tessaro_testing
