#pragma once

#include <chrono>
#include <cstddef>

namespace platform::httpapi {

// The slowest pace a peer may move a body or an answer at, as the system's
// HTTP service holds its clients to: after a grace, a transfer must have
// moved `bytesPerSecond` for every second it has run, so a peer that takes
// or sends a byte now and then is dropped instead of keeping its connection
// (and what it holds) forever.
class MinimumRate {
 public:
  MinimumRate(std::chrono::milliseconds grace, std::size_t bytesPerSecond)
      : grace_(grace), bytesPerSecond_(bytesPerSecond) {}

  // Starts timing a transfer now.
  void Start() { start_ = std::chrono::steady_clock::now(); }
  // When the transfer is overdue unless it has moved more than `moved` bytes.
  std::chrono::steady_clock::time_point Deadline(std::size_t moved) const {
    return start_ + grace_ + std::chrono::milliseconds(moved * 1000 / bytesPerSecond_);
  }
  // What is left of the wait for the next bytes; zero once overdue.
  std::chrono::milliseconds Remaining(std::size_t moved) const {
    const auto left = Deadline(moved) - std::chrono::steady_clock::now();
    return left.count() > 0 ? std::chrono::ceil<std::chrono::milliseconds>(left) : std::chrono::milliseconds(0);
  }

 private:
  std::chrono::milliseconds grace_;
  std::size_t bytesPerSecond_;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace platform::httpapi
