// Wake-up jitter of the buffer-switch thread: a stand-in for the interface
// signals the client's period event at exact period deadlines (64 frames at
// 48 kHz) and the client's audio thread notes when it runs. Prints the
// lateness relative to the deadline (median, p99, worst) as fractions of the
// period, and the missed periods, without and with every core kept busy.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DriverCommon/Client/BufferCallbackThread.h"
#include "bench/support/BenchCommandLine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPeriodSeconds = 64.0 / 48000.0;

struct Run {
  std::vector<Clock::time_point> deadlines;
  std::vector<Clock::time_point> signals;  // when the stand-in actually signalled
  std::vector<Clock::time_point> wakes;  // per period; epoch when no call answered it
  std::atomic<std::size_t> signalled{0};  // the period whose signal was sent last
};

// Each call answers the latest signal; periods signalled meanwhile got no call of their own.
void OnPeriod(NetIOServiceClient*, void* user, std::uint32_t) {
  auto* run = static_cast<Run*>(user);
  std::size_t index = run->signalled.load(std::memory_order_acquire);
  if (index < run->wakes.size()) run->wakes[index] = Clock::now();
}

struct Spread {
  double median, p99, worst;
};

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {0, 0, 0};
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))]; };
  return {at(0.5), at(0.99), values.back()};
}

void Report(const char* label, Run& run, std::size_t periods) {
  std::vector<double> late, afterSignal;
  std::size_t missed = 0;
  for (std::size_t i = 0; i < periods; ++i) {
    if (run.wakes[i] == Clock::time_point{}) {
      ++missed;  // its signal merged into a later one
      continue;
    }
    double seconds = std::chrono::duration<double>(run.wakes[i] - run.deadlines[i]).count();
    late.push_back(seconds / kPeriodSeconds);
    afterSignal.push_back(std::chrono::duration<double>(run.wakes[i] - run.signals[i]).count() / kPeriodSeconds);
    if (seconds > kPeriodSeconds) ++missed;
  }
  Spread deadline = SpreadOf(late), signal = SpreadOf(afterSignal);
  std::printf("%-22s periods %zu, missed %zu; fractions of a %.3f ms period:\n", label, periods, missed,
              kPeriodSeconds * 1000);
  std::printf("  wake after the period's deadline  median %.4f  p99 %.4f  worst %.4f\n", deadline.median, deadline.p99,
              deadline.worst);
  std::printf("  wake after the event was set      median %.4f  p99 %.4f  worst %.4f\n", signal.median, signal.p99,
              signal.worst);
}

void Measure(const char* label, double seconds) {
  const std::size_t periods = std::size_t(seconds / kPeriodSeconds);
  Run run;
  run.deadlines.resize(periods);
  run.wakes.resize(periods);
  run.signals.resize(periods);
  BufferCallbackThread thread(nullptr, &run, OnPeriod);
  auto start = Clock::now() + std::chrono::milliseconds(20);
  for (std::size_t i = 0; i < periods; ++i) {
    auto deadline = start + std::chrono::nanoseconds(std::int64_t(double(i) * kPeriodSeconds * 1e9));
    std::this_thread::sleep_until(deadline);
    run.deadlines[i] = deadline;
    run.signalled.store(i, std::memory_order_release);
    *thread.BufferSwitchWord() = std::uint32_t(i & 1);
    run.signals[i] = Clock::now();
    SetEvent(thread.Event());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  thread.Stop();
  Report(label, run, periods);
}

}  // namespace

constexpr const char* kUsage =
    "usage: buffer_switch_jitter_bench [--seconds S]\n"
    "  the jitter of the client library's buffer switches, on an idle machine and with every core busy\n"
    "  (S seconds each, 5 by default)\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {{"--seconds", true}})) return *ending;
  double seconds = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  Measure("idle machine", seconds);
  std::atomic<bool> busy{true};
  std::vector<std::thread> load;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
    load.emplace_back([&busy] {
      volatile std::uint64_t sink = 0;
      while (busy.load(std::memory_order_relaxed)) sink = sink + 1;
    });
  }
  Measure("every core kept busy", seconds);
  busy = false;
  for (auto& thread : load) thread.join();
  return 0;
}
