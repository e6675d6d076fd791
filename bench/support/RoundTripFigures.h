#pragma once
// Timed blocks of round trips and their figures: throughput and latency
// percentiles, for benchmarks that alternate blocks of a road and its peers.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace bench_support {

struct Figures {
  double perSecond;
  double p50, p90, p99;
};

inline Figures Summarise(std::vector<double> nanoseconds) {
  std::sort(nanoseconds.begin(), nanoseconds.end());
  double total = 0;
  for (double value : nanoseconds) total += value;
  auto at = [&](double q) { return nanoseconds[static_cast<std::size_t>(q * (nanoseconds.size() - 1))]; };
  return {1e9 * nanoseconds.size() / total, at(0.50), at(0.90), at(0.99)};
}

// Times `count` calls of `roundTrip`, one figure each, in nanoseconds.
template <typename RoundTrip>
void Block(std::vector<double>& out, int count, RoundTrip roundTrip) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    roundTrip();
    out.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
}

inline void PrintCommands(const char* name, const Figures& f) {
  std::printf("%-22s %10.0f cmd/s   p50 %9.0f ns   p90 %9.0f ns   p99 %9.0f ns\n", name, f.perSecond, f.p50, f.p90,
              f.p99);
}

}  // namespace bench_support
