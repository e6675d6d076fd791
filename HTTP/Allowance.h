#pragma once

#include <atomic>
#include <cstddef>

namespace HTTP {

// A count of units that threads take and give back without a lock: what is
// taken never exceeds what the allowance started with.
class Allowance {
 public:
  explicit Allowance(size_t units) : available_(units) {}
  Allowance(const Allowance&) = delete;
  Allowance& operator=(const Allowance&) = delete;

  // False, with nothing taken, when fewer than `units` are left, or when
  // taking them would leave fewer than `leaving`.
  bool TryTake(size_t units, size_t leaving = 0) {
    size_t available = available_.load();
    do {
      if (available < units + leaving) return false;
    } while (!available_.compare_exchange_weak(available, available - units));
    return true;
  }
  void GiveBack(size_t units) { available_.fetch_add(units); }

 private:
  std::atomic<size_t> available_;
};

}  // namespace HTTP
