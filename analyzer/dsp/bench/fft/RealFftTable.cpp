// The main of the FFT benchmark: runs every "<Direction>/<column>/<order>" benchmark and prints
// one table of times per transform with the SSE4.1 level's ratios to FFTW's two plans.
//
// FFTW_MEASURE planning of the large orders takes minutes (about a minute per plan at order 22),
// so each plan gets at most --fftw_plan_seconds (1 by default, below 0 without limit): enough
// for full plans up to order 15, and the whole run takes about a minute.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/GoogleBenchmarkCommandLine.h"

namespace {

constexpr const char* kLevelColumns[] = {"Generic", "Sse", "Sse2", "Sse3", "Ssse3", "Sse41"};
constexpr const char* kBest = "fftw";
constexpr const char* kNoSimd = "fftw-nosimd";
constexpr const char* kDirections[] = {"Forward", "Inverse"};
constexpr const char kPlanSecondsFlag[] = "--fftw_plan_seconds=";
constexpr double kDefaultPlanSeconds = 1.0;
constexpr const char* kUsage =
    "usage: dsp_fft_bench [--fftw_plan_seconds=S] [Google Benchmark options]\n"
    "  each real FFT order at each SIMD level beside FFTW's two plans, one table per transform\n"
    "  --fftw_plan_seconds=S  the time FFTW may plan each size (default 1; below 0 without limit)\n";

// Takes --fftw_plan_seconds=<s> out of the arguments; the default when it is absent.
double TakePlanSeconds(int& argc, char** argv) {
  double seconds = kDefaultPlanSeconds;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kPlanSecondsFlag, sizeof kPlanSecondsFlag - 1) == 0) {
      seconds = std::strtod(argv[i] + sizeof kPlanSecondsFlag - 1, nullptr);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return seconds;
}

// Keeps the machine context of the console report, collects the fastest repetition of each
// benchmark instead of printing each run, and prints the table at the end.
class RealFftTableReporter final : public benchmark::ConsoleReporter {
 public:
  explicit RealFftTableReporter(double planSeconds) : planSeconds_(planSeconds) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;  // Direction/column/order
      const auto first = name.find('/');
      const auto last = name.rfind('/');
      if (first == std::string::npos || first == last) continue;
      const std::string direction = name.substr(0, first);
      const std::string column = name.substr(first + 1, last - first - 1);
      const int order = std::stoi(name.substr(last + 1));
      const double time = run.GetAdjustedRealTime();
      const auto [entry, added] = times_[{direction, order}].emplace(column, time);
      if (!added && time < entry->second) entry->second = time;
    }
  }

  void Finalize() override {
    std::printf(
        "\nMicroseconds per transform. fftw: FFTW single precision r2c/c2r, FFTW_MEASURE plans;"
        "\nfftw-nosimd: the same with FFTW_NO_SIMD. Planning is not timed, and neither is a"
        "\nconversion of FFTW's half-complex output to the packed layout (FFTW's output is left"
        "\nas it is). Ratios are SSE4.1 time / FFTW time: below 1, SSE4.1 is faster.\n");
    if (planSeconds_ >= 0) {
      std::printf("FFTW's planner had at most %g s per plan (--fftw_plan_seconds).\n",
                  planSeconds_);
    }
    std::printf("\n");
    std::printf("%-8s %5s", "", "order");
    for (const char* column : kLevelColumns) std::printf(" %9s", column);
    std::printf(" %9s %11s %11s %13s\n", kBest, kNoSimd, "Sse41/fftw", "Sse41/nosimd");
    for (const char* direction : kDirections) {
      for (const auto& [key, row] : times_) {
        if (key.first != direction) continue;
        std::printf("%-8s %5d", direction, key.second);
        for (const char* column : kLevelColumns) PrintTime(row, column, 9);
        PrintTime(row, kBest, 9);
        PrintTime(row, kNoSimd, 11);
        PrintRatio(row, kBest, 11);
        PrintRatio(row, kNoSimd, 13);
        std::printf("\n");
      }
    }
  }

 private:
  using Row = std::map<std::string, double>;

  static void PrintTime(const Row& row, const char* column, int width) {
    const auto found = row.find(column);
    if (found == row.end()) {
      std::printf(" %*s", width, "-");
    } else {
      std::printf(" %*.2f", width, found->second);
    }
  }

  static void PrintRatio(const Row& row, const char* peer, int width) {
    const auto ours = row.find("Sse41");
    const auto theirs = row.find(peer);
    if (ours == row.end() || theirs == row.end() || theirs->second <= 0) {
      std::printf(" %*s", width, "-");
    } else {
      std::printf(" %*.2f", width, ours->second / theirs->second);
    }
  }

  double planSeconds_;
  std::map<std::pair<std::string, int>, Row> times_;
};

}  // namespace

int main(int argc, char** argv) {
  const double planSeconds = TakePlanSeconds(argc, argv);
  fftwf_set_timelimit(planSeconds < 0 ? FFTW_NO_TIMELIMIT : planSeconds);
  if (auto ending = bench_support::InitializeGoogleBenchmark(&argc, argv, kUsage)) return *ending;
  RealFftTableReporter reporter(planSeconds);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
