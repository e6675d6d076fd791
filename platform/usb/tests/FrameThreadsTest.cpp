// The bus's pace in real time: its frame threads take turns on processors of
// their own, so one held up leaves the microframes to the others.

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/kernel/KernelRuntime.h"
#include "platform/usb/FrameThreads.h"

namespace platform::usb {
namespace {

constexpr auto kPatience = std::chrono::seconds(10);

// The processors the calling thread may use, restricted to the first
// `count` while this lives.
class FirstProcessors {
 public:
  explicit FirstProcessors(unsigned count) {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0; cpu < CPU_SETSIZE && unsigned(CPU_COUNT(&chosen)) < count; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) CPU_SET(cpu, &chosen);
    }
    available_ = unsigned(CPU_COUNT(&chosen));
    sched_setaffinity(0, sizeof chosen, &chosen);
  }
  ~FirstProcessors() { sched_setaffinity(0, sizeof before_, &before_); }
  unsigned Available() const { return available_; }

 private:
  cpu_set_t before_;
  unsigned available_ = 0;
};

// What the services saw: how many ran, on which processors, and whether one is held.
class ServiceLog {
 public:
  void Serve() {
    std::unique_lock guard(lock_);
    ++services_;
    processors_.insert(sched_getcpu());
    changed_.notify_all();
    if (holdNext_) {
      holdNext_ = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait(guard, [&] { return !held_; });
    }
  }
  void HoldNext() {
    std::lock_guard guard(lock_);
    holdNext_ = true;
  }
  // Waits until a service is held, then for `more` services besides it.
  bool MoreWhileOneIsHeld(unsigned more) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, kPatience, [&] { return held_; })) return false;
    const unsigned from = services_;
    return changed_.wait_for(guard, kPatience, [&] { return services_ >= from + more; });
  }
  void Release() {
    std::lock_guard guard(lock_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until services ran on `count` processors, then for as many turns again.
  bool WaitForProcessors(std::size_t count) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, kPatience, [&] { return processors_.size() >= count; })) return false;
    const unsigned from = services_;
    return changed_.wait_for(guard, kPatience, [&] { return services_ >= from + 4 * count; });
  }
  std::set<int> Processors() {
    std::lock_guard guard(lock_);
    return processors_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  unsigned services_ = 0;
  bool holdNext_ = false;
  bool held_ = false;
  std::set<int> processors_;
};

class FrameThreadsTest : public ::testing::Test {
 protected:
  kernel::KernelRuntime runtime_;
  FrameClock clock_;
  ServiceLog log_;
};

TEST_F(FrameThreadsTest, TakeTurnsOnAProcessorEach) {
  struct Case {
    unsigned processors;
    unsigned threads;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{8, FrameThreads::kMostThreads}}) {
    const FirstProcessors processors(c.processors);
    if (processors.Available() < c.processors) continue;
    SCOPED_TRACE(testing::Message() << c.processors << " processors");
    ServiceLog log;
    FrameThreads threads(clock_, [&] { log.Serve(); });
    EXPECT_EQ(c.threads, threads.Count());
    // Each thread has its turns on its own processor, and stays there.
    EXPECT_TRUE(log.WaitForProcessors(c.threads));
    EXPECT_EQ(c.threads, log.Processors().size());
  }
}

TEST_F(FrameThreadsTest, AThreadHeldUpLeavesTheMicroframesToTheOthers) {
  cpu_set_t allowed;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor: one thread";
  FrameThreads threads(clock_, [&] { log_.Serve(); });
  log_.HoldNext();
  // A held thread's processor is taken for as long as it is held: the packets
  // of the next milliseconds come from the other threads.
  EXPECT_TRUE(log_.MoreWhileOneIsHeld(16));
  log_.Release();
}

}  // namespace
}  // namespace platform::usb
