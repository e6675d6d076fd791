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
  using Clock = std::chrono::steady_clock;

  MinimumRate(std::chrono::milliseconds grace, std::size_t bytesPerSecond)
      : grace_(grace), bytesPerSecond_(bytesPerSecond) {}

  // When a transfer that began at `start` is overdue unless it has moved more
  // than `moved` bytes.
  Clock::time_point Deadline(Clock::time_point start, std::size_t moved) const {
    return start + grace_ + std::chrono::milliseconds(moved * 1000 / bytesPerSecond_);
  }
  // What is left of the wait for the next bytes; zero once overdue.
  std::chrono::milliseconds Remaining(Clock::time_point start, std::size_t moved) const {
    const auto left = Deadline(start, moved) - Clock::now();
    return left.count() > 0 ? std::chrono::ceil<std::chrono::milliseconds>(left) : std::chrono::milliseconds(0);
  }

 private:
  std::chrono::milliseconds grace_;
  std::size_t bytesPerSecond_;
};

// The grace before bodies and answers are held to their minimum pace: 10 s,
// or the milliseconds (1 to 600000) in kHttpPaceGraceVariable when a test
// set it, so that it sees a slow peer judged without waiting the system's time.
std::chrono::milliseconds PaceGrace();

// Tests of a program served by the layer shorten the grace with this variable.
inline constexpr char kHttpPaceGraceVariable[] = "TESSARO_HTTP_PACE_GRACE_MS";

}  // namespace platform::httpapi
