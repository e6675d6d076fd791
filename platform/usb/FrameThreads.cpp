#include "platform/usb/FrameThreads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>

#include "platform/kernel/ServiceQueue.h"
#include "platform/kernel/TimerResolution.h"

namespace platform::usb {

namespace {

// Above the kernel's interrupt and deferred-call threads (84) and the highest
// thread priority (83), which spin at dispatch level waiting for the packets
// these threads write; below an interface's audio clock (89).
constexpr int kFrameThreadRealTimeLevel = 88;

// The processors the calling thread may run on, in order.
std::vector<int> AllowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> processors;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
  }
  return processors;
}

void PinTo(int processor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace

FrameThreads::FrameThreads(const FrameClock& clock, Service service, unsigned most)
    : clock_(clock), service_(std::move(service)) {
  const std::vector<int> processors = AllowedProcessors();
  const unsigned count = std::max(1u, std::min<unsigned>(most, static_cast<unsigned>(processors.size())));
  for (unsigned turn = 0; turn < count; ++turn) {
    // One thread alone goes wherever the system puts it.
    const int processor = count > 1 ? processors[turn] : -1;
    threads_.emplace_back(&FrameThreads::Run, this, turn, count, processor);
  }
}

FrameThreads::~FrameThreads() {
  {
    std::lock_guard guard(idleLock_);
    stop_ = true;
  }
  woken_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void FrameThreads::Wake() {
  {
    std::lock_guard guard(idleLock_);
    ++wakes_;
  }
  woken_.notify_all();
}

bool FrameThreads::WaitForWake(std::uint64_t wakes, std::optional<LONGLONG> deadline) {
  auto woken = [&] { return stop_.load() || wakes_.load() != wakes; };
  std::unique_lock guard(idleLock_);
  if (!deadline) {
    woken_.wait(guard, woken);
    return true;
  }
  // Counter time is the monotonic clock in 100-ns units, as the steady clock's.
  const std::chrono::steady_clock::time_point at{std::chrono::nanoseconds(*deadline * 100)};
  return woken_.wait_until(guard, at, woken);
}

void FrameThreads::Run(unsigned turn, unsigned count, int processor) {
  if (processor >= 0) PinTo(processor);
  // A host controller does not wait for the computer's scheduler: real-time
  // scheduling where the system allows it.
  kernel::ApplyRealTimeLevel(kFrameThreadRealTimeLevel);
  // This thread's turns are the microframes whose number leaves `turn` over.
  auto turnFrom = [&](std::uint64_t microframe) { return microframe + (turn + count - microframe % count) % count; };
  std::uint64_t microframe = turnFrom(clock_.Microframe() + 1);
  // The wake count as the last service looked: a transfer submitted after it
  // looked has moved the count on, and the thread does not wait for it.
  std::uint64_t looked = wakes_.load();
  while (!stop_.load(std::memory_order_relaxed)) {
    // A turn beyond the next is waited for only until a transfer is submitted.
    if (microframe > turnFrom(clock_.Microframe() + 1) && WaitForWake(looked, clock_.TimeOf(microframe))) {
      microframe = turnFrom(clock_.Microframe() + 1);
    }
    kernel::SleepUntil(clock_.TimeOf(microframe));
    looked = wakes_.load();
    const std::optional<std::uint64_t> due = service_();
    if (!due) WaitForWake(looked, std::nullopt);
    // After a stall the turns missed are left behind: the next one finds
    // everything that fell due meanwhile, if another thread has not. A packet
    // is taken at the start of the microframe after its own.
    microframe = std::max(microframe + count, turnFrom(clock_.Microframe() + 1));
    if (due) microframe = std::max(microframe, turnFrom(*due + 1));
  }
}

}  // namespace platform::usb
