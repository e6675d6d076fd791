#pragma once
// How a program gives the memory it has freed back to the system, as the
// system's heap does by itself. The allocator here does so by itself only in
// two cases: a block mapped for itself, and free space at the top of a heap
// when a large block is freed there. Neither covers what a crowd of clients
// leaves: thousands of small blocks (connections, heads, answers, packets)
// freed in the middle of the threads' heaps, which stayed resident for good
// (the web server after 600 non-readers and 600 slow bodies: 15 MiB idle,
// 38 MiB long after they had gone; the kernel host after 128 readers of a
// 900 KB datastore: 29 MiB idle, 60 MiB).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class FreedMemoryReturn {
 public:
  // Told the kilobytes of each return of a MiB or more.
  using Returned = std::function<void(long kilobytes)>;

  // Every `interval`, the freed memory goes back. Made first in the program:
  // it also sets how large blocks are allocated.
  FreedMemoryReturn(std::chrono::milliseconds interval, Returned returned = {});
  ~FreedMemoryReturn();
  FreedMemoryReturn(const FreedMemoryReturn&) = delete;
  FreedMemoryReturn& operator=(const FreedMemoryReturn&) = delete;

 private:
  void Run();

  const std::chrono::milliseconds interval_;
  const Returned returned_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread returner_;  // last: started when everything else exists
};
