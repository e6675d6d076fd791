// The bus's pace in real time: its frame threads take turns on processors of
// their own, so one held up leaves the microframes to the others.

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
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
  // The microframe a pending transfer needs next, `now` being the current
  // one: always the current, unless the test counts them out or sets one ahead.
  std::optional<std::uint64_t> Serve(std::uint64_t now) {
    std::unique_lock guard(lock_);
    ++services_;
    if (dueAt_) {
      // The packet of microframe `dueAt_` is taken from the start of the next.
      if (now <= *dueAt_) ++servicesBeforeDue_;
      if (now > *dueAt_) servedAfterDue_ = true;
      changed_.notify_all();
      if (servedAfterDue_) return std::nullopt;
      return dueAt_;
    }
    if (pending_) {
      const bool more = *pending_ > 0;
      if (more) --*pending_;
      if (!more) ++idleAnswers_;
      changed_.notify_all();
      return more ? std::optional(now) : std::nullopt;
    }
    processors_.insert(sched_getcpu());
    changed_.notify_all();
    if (holdNext_) {
      holdNext_ = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait(guard, [&] { return !held_; });
    }
    return now;
  }
  // From now on a transfer's only packet is in `microframe`, then none.
  void DueAt(std::uint64_t microframe) {
    std::lock_guard guard(lock_);
    dueAt_ = microframe;
    servicesBeforeDue_ = 0;
    servedAfterDue_ = false;
  }
  // Waits until `count` services have run in all.
  bool WaitForServices(unsigned count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kPatience, [&] { return services_ >= count; });
  }
  // Waits until a service has taken the packet due; how many services looked before it could.
  std::optional<unsigned> ServicesBeforeTheDueOne() {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, kPatience, [&] { return servedAfterDue_; })) return std::nullopt;
    return servicesBeforeDue_;
  }
  // From now on `count` more services find a transfer pending, then none.
  void Pend(unsigned count) {
    std::lock_guard guard(lock_);
    pending_ = count;
  }
  // Waits until services have answered "nothing pending" `count` times in all.
  bool WaitForIdleAnswers(unsigned count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kPatience, [&] { return idleAnswers_ >= count && *pending_ == 0; });
  }
  unsigned IdleAnswers() {
    std::lock_guard guard(lock_);
    return idleAnswers_;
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
  std::optional<unsigned> pending_;
  unsigned idleAnswers_ = 0;
  std::optional<std::uint64_t> dueAt_;
  unsigned servicesBeforeDue_ = 0;
  bool servedAfterDue_ = false;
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
    SCOPED_TRACE(::testing::Message() << c.processors << " processors");
    ServiceLog log;
    FrameThreads threads(clock_, [&] { return log.Serve(clock_.Microframe()); });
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
  FrameThreads threads(clock_, [&] { return log_.Serve(clock_.Microframe()); });
  log_.HoldNext();
  // A held thread's processor is taken for as long as it is held: the packets
  // of the next milliseconds come from the other threads.
  EXPECT_TRUE(log_.MoreWhileOneIsHeld(16));
  log_.Release();
}

TEST_F(FrameThreadsTest, WithNothingPendingTheThreadsWaitToBeWoken) {
  log_.Pend(0);
  FrameThreads threads(clock_, [&] { return log_.Serve(clock_.Microframe()); });
  const auto count = static_cast<unsigned>(threads.Count());
  // Each thread finds nothing pending once and waits: no more turns.
  ASSERT_TRUE(log_.WaitForIdleAnswers(count));
  // A transfer for 24 microframes: the threads take their turns until it is done, then wait again.
  log_.Pend(24);
  threads.Wake();
  ASSERT_TRUE(log_.WaitForIdleAnswers(2 * count));
  // Woken once more with nothing pending, each thread looks once.
  threads.Wake();
  ASSERT_TRUE(log_.WaitForIdleAnswers(3 * count));
  // Every thread that answered for the last wake is waiting again: a fourth
  // round of answers needs a wake, so the count stays where it is until then.
  log_.Pend(0);
  threads.Wake();
  ASSERT_TRUE(log_.WaitForIdleAnswers(4 * count));
  EXPECT_EQ(log_.IdleAnswers(), 4 * count) << "a thread that found nothing pending took another turn unwoken";
}

// A transfer whose packet is 100 ms ahead needs no microframe before it: the
// threads look once each, wait, and take the packet at its time.
TEST_F(FrameThreadsTest, APendingTransferWakesThemOnlyForItsOwnMicroframe) {
  constexpr std::uint64_t kAhead = 800;
  log_.DueAt(clock_.Microframe() + kAhead);
  FrameThreads threads(clock_, [&] { return log_.Serve(clock_.Microframe()); });
  const auto before = log_.ServicesBeforeTheDueOne();
  ASSERT_TRUE(before) << "the packet due was never taken";
  // Each thread's first look, and one more each should its wait end a moment early.
  EXPECT_LE(*before, 2 * threads.Count()) << "the threads took turns for microframes nothing needed";
}

// A transfer submitted while the threads wait for a later one is served at its own time.
TEST_F(FrameThreadsTest, ATransferSubmittedMeanwhileCutsTheirWaitShort) {
  log_.DueAt(clock_.Microframe() + 8 * 60'000);  // a minute ahead
  FrameThreads threads(clock_, [&] { return log_.Serve(clock_.Microframe()); });
  // Every thread has looked and waits for the minute to pass.
  ASSERT_TRUE(log_.WaitForServices(static_cast<unsigned>(threads.Count())));
  log_.DueAt(clock_.Microframe() + 8);
  threads.Wake();
  EXPECT_TRUE(log_.ServicesBeforeTheDueOne()) << "the packet due in a millisecond waited for the later one";
}

}  // namespace
}  // namespace platform::usb
