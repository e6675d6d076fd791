#pragma once
// Ordinary threads spinning on every core but `spare` while it exists: the
// load a benchmark measures under.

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
    for (unsigned i = 0; i + spare < cores; ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t spin = 0;
        while (!stop_) spin = spin + 1;
      });
    }
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace bench_support
