#pragma once

#include <algorithm>
#include <cstdint>

// The waits between attempts to reach the mDNS daemon: 100 ms, doubling up
// to 5 s, back to 100 ms once an attempt gets through. A daemon that starts
// late is found within 5 s, and a missing one costs little.
class RetryBackoff {
 public:
  static constexpr std::uint32_t kFirstMilliseconds = 100;
  static constexpr std::uint32_t kLongestMilliseconds = 5000;

  // The wait before the next attempt; each call lengthens the following one.
  std::uint32_t NextMilliseconds() {
    const std::uint32_t wait = next_;
    next_ = std::min(next_ * 2, kLongestMilliseconds);
    return wait;
  }
  void Reset() { next_ = kFirstMilliseconds; }

 private:
  std::uint32_t next_ = kFirstMilliseconds;
};
