#pragma once
// Ordinary threads spinning on every core but `spare`, or one on each of the
// processors named, while it exists: the load a benchmark or a test measures
// under.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench_support {

class BusyCores {
 public:
  explicit BusyCores(unsigned spare) {
    const unsigned cores = std::max(spare + 1, std::thread::hardware_concurrency());
    for (unsigned i = 0; i + spare < cores; ++i) Spin();
  }
  explicit BusyCores(const std::vector<int>& processors) {
    for (int processor : processors) {
      cpu_set_t only;
      CPU_ZERO(&only);
      CPU_SET(processor, &only);
      pthread_setaffinity_np(Spin().native_handle(), sizeof only, &only);
    }
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::thread& Spin() {
    return threads_.emplace_back([this] {
      volatile std::uint64_t spin = 0;
      while (!stop_) spin = spin + 1;
    });
  }

  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace bench_support
