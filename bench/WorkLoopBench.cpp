// Trigger-to-run latency of a work loop, beside its floor: a plain
// condition-variable hand-off to a waiting thread. Both are measured as a
// round trip whose way back is the same hand-off, so the difference is the
// work loop's own cost (queue, sort, item lock) on the way there.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DriverCommon/WorkLoop/WorkItem.h"
#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "bench/support/GoogleBenchmarkCommandLine.h"

namespace {

// One thread waits until another hands it a turn.
class HandOff {
 public:
  void Give() {
    {
      std::lock_guard guard(mutex_);
      given_ = true;
    }
    changed_.notify_one();
  }
  void Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return given_; });
    given_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool given_ = false;
};

void WorkLoopTriggerRoundTrip(benchmark::State& state) {
  WorkLoopThread2 thread;
  thread.Start();
  HandOff back;
  WorkItem item;
  item.Init(thread.Loop(), [](WorkLoopItem*, void* context) { static_cast<HandOff*>(context)->Give(); }, &back);
  for (auto _ : state) {
    item.Trigger();
    back.Take();
  }
  item.Detach();
  item.WaitUntilIdle();
  thread.Stop();
}
BENCHMARK(WorkLoopTriggerRoundTrip)->UseRealTime()->Repetitions(5);

void ConditionVariableRoundTrip(benchmark::State& state) {
  HandOff there;
  HandOff back;
  bool stop = false;
  std::thread peer([&] {
    for (;;) {
      there.Take();
      if (stop) {
        return;
      }
      back.Give();
    }
  });
  for (auto _ : state) {
    there.Give();
    back.Take();
  }
  stop = true;
  there.Give();
  peer.join();
}
BENCHMARK(ConditionVariableRoundTrip)->UseRealTime()->Repetitions(5);

// Prints the usual table, then the work loop against its floor, by the
// medians of the repetitions (single runs when there are none).
class ComparingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const std::string& name = run.run_name.function_name;
      if (!run.error_occurred && (median || (run.run_type == Run::RT_Iteration && !medians_.count(name)))) {
        nanoseconds_[name] = run.GetAdjustedRealTime();
      }
      if (median) {
        medians_.insert(name);
      }
    }
  }

  void PrintComparison() const {
    auto loop = nanoseconds_.find("WorkLoopTriggerRoundTrip");
    auto floor = nanoseconds_.find("ConditionVariableRoundTrip");
    if (loop == nanoseconds_.end() || floor == nanoseconds_.end() || floor->second <= 0) {
      return;
    }
    std::printf("\nround trip: work loop %.0f ns, condition variable %.0f ns, ratio %.2fx\n", loop->second,
                floor->second, loop->second / floor->second);
  }

 private:
  std::map<std::string, double> nanoseconds_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: workloop_bench [Google Benchmark options]\n"
      "  the work loop's trigger round trip beside a condition variable's, and the ratio\n";
  if (auto ending = bench_support::InitializeGoogleBenchmark(&argc, argv, kUsage)) return *ending;
  ComparingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintComparison();
  benchmark::Shutdown();
  return 0;
}
