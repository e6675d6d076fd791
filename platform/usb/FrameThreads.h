#pragma once
// The host controller's pace in real time: threads that wake at the start of
// each microframe, taking turns, each pinned to a processor of its own, and
// have the bus write and read the packets of the microframe that just ended.
// A host controller writes a packet during its microframe whatever the
// computer does; a thread of ours needs a processor at that moment, and a
// processor busy in a section of the system that does not yield (a process
// starting or ending) may hold a woken real-time thread for milliseconds
// while the others are idle. With the turns spread over processors such a
// processor costs its own turns only, not every packet behind them. A bus
// needs only the microframes its pending transfers have packets in: the
// threads wait out those before the next such packet (a transfer submitted
// meanwhile wakes them), and while nothing is pending they wait to be woken.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/usb/FrameClock.h"

namespace platform::usb {

class FrameThreads {
 public:
  // At most this many threads, and no more than the processors the process may use.
  static constexpr unsigned kMostThreads = 3;

  // The microframe of the earliest packet a pending transfer still has; none
  // when no transfer is pending.
  using Service = std::function<std::optional<std::uint64_t>()>;

  // `service` runs at the start of a microframe on one of the threads
  // (concurrently when a turn runs late), takes the packets of the
  // microframes gone by and answers which one it needs next: the threads'
  // next turn is the start of the microframe after that one. Answered none,
  // a thread waits for Wake. The threads run until destroyed.
  FrameThreads(const FrameClock& clock, Service service, unsigned most = kMostThreads);
  ~FrameThreads();
  FrameThreads(const FrameThreads&) = delete;
  FrameThreads& operator=(const FrameThreads&) = delete;

  std::size_t Count() const { return threads_.size(); }
  // A transfer was submitted: threads waiting for a later microframe, or for
  // any, take their next turns again.
  void Wake();

 private:
  void Run(unsigned turn, unsigned count, int processor);
  // Until Wake moves the wake count on from `wakes`, or the threads stop, or
  // the counter time `deadline` (if any) comes; whether it was not the deadline.
  bool WaitForWake(std::uint64_t wakes, std::optional<LONGLONG> deadline);

  const FrameClock& clock_;
  Service service_;
  std::atomic<bool> stop_{false};
  std::mutex idleLock_;
  std::condition_variable woken_;
  std::atomic<std::uint64_t> wakes_{0};
  std::vector<std::thread> threads_;
};

}  // namespace platform::usb
