#pragma once
// How the service gives the memory it has freed back to the system. The
// allocator does so by itself only in two cases: a block mapped for itself,
// and free space at the top of a heap when a large block is freed there.
// Neither covers what a crowd of clients leaves: thousands of small blocks
// (connections, heads, answers) freed in the middle of the pool threads'
// heaps, which stayed resident for good (600 non-readers and 600 slow bodies:
// 15 MiB idle, 38 MiB long after they had gone).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class FreedMemoryReturn {
 public:
  // Every `interval`, the freed memory goes back; the log names each return of
  // a MiB or more. Made first in the program: it also sets how large blocks
  // are allocated.
  explicit FreedMemoryReturn(std::chrono::milliseconds interval);
  ~FreedMemoryReturn();
  FreedMemoryReturn(const FreedMemoryReturn&) = delete;
  FreedMemoryReturn& operator=(const FreedMemoryReturn&) = delete;

 private:
  void Run();

  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread returner_;  // last: started when everything else exists
};
