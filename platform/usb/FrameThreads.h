#pragma once
// The host controller's pace in real time: threads that wake at the start of
// each microframe, taking turns, each pinned to a processor of its own, and
// have the bus write and read the packets of the microframe that just ended.
// A host controller writes a packet during its microframe whatever the
// computer does; a thread of ours needs a processor at that moment, and a
// processor busy in a section of the system that does not yield (a process
// starting or ending) may hold a woken real-time thread for milliseconds
// while the others are idle. With the turns spread over processors such a
// processor costs its own turns only, not every packet behind them.

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/usb/FrameClock.h"

namespace platform::usb {

class FrameThreads {
 public:
  // At most this many threads, and no more than the processors the process may use.
  static constexpr unsigned kMostThreads = 3;

  // `service` runs at the start of each microframe on one of the threads
  // (concurrently when a turn runs late); the threads run until destroyed.
  FrameThreads(const FrameClock& clock, std::function<void()> service, unsigned most = kMostThreads);
  ~FrameThreads();
  FrameThreads(const FrameThreads&) = delete;
  FrameThreads& operator=(const FrameThreads&) = delete;

  std::size_t Count() const { return threads_.size(); }

 private:
  void Run(unsigned turn, unsigned count, int processor);

  const FrameClock& clock_;
  std::function<void()> service_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace platform::usb
