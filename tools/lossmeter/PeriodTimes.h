#pragma once
// When each call of a host's audio callback came, on the monotonic clock
// (steady_clock, the same clock in every process of the machine), for a file
// written after the run: beside another measurement of the same time (a
// test's floor of real-time threads) it says when each period of a recording
// came. The room is taken before audio starts; the audio thread only writes
// into it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lossmeter {

class PeriodTimes {
 public:
  using Clock = std::chrono::steady_clock;

  // Room for `calls` calls.
  explicit PeriodTimes(std::size_t calls);

  // From the audio callback, once per call; calls past the room are only counted.
  void Add(Clock::time_point time);
  std::size_t Kept() const { return kept_.load(std::memory_order_acquire); }
  std::uint64_t NotKept() const { return notKept_.load(std::memory_order_relaxed); }

  // Once audio has stopped: one line for each call kept, in call order, its
  // time in nanoseconds. Empty when written; else why not.
  std::string WriteTo(const std::filesystem::path& file) const;
  // "period times: 3750 calls to FILE", and how many past the room were not kept.
  std::string Describe(const std::filesystem::path& file) const;

 private:
  std::vector<std::int64_t> times_;
  std::atomic<std::size_t> kept_{0};
  std::atomic<std::uint64_t> notKept_{0};
};

}  // namespace lossmeter
