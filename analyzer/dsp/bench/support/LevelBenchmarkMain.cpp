/*
 * Runs the kernel benchmarks that were registered during static initialisation and reports them
 * twice: as the usual console lines and as a table of speed-ups. main handles the command line,
 * then passes a SpeedupReporter to the library, which calls ReportRuns as results arrive and
 * Finalize at the end. ReportRuns splits each benchmark name into a table row and a column and
 * stores the time, and Finalize divides the Generic time by each stored one. The table therefore
 * depends on names of the form Primitive/Level/length.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analyzer/dsp/SimdLevel.h"
#include "bench/support/GoogleBenchmarkCommandLine.h"

namespace {

// Keeps the console report and adds a table of speed-ups over the Generic level. With
// --benchmark_repetitions the medians are compared, otherwise the single runs.
class SpeedupReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Aggregates other than the median, such as the mean or standard deviation, are dropped
      // here, and so are runs that ended in an error.
      if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred) continue;
      std::string name = run.run_name.str();  // Primitive/Level/length
      const auto first = name.find('/');
      const auto last = name.rfind('/');
      // A name needs two separate slashes; with one, first equals last and there is no level to
      // extract.
      if (first == std::string::npos || first == last) continue;
      // For example, "VecAdd/Sse/64" gives the row "VecAdd/64" and the column "Sse".
      const std::string row = name.substr(0, first) + "/" + name.substr(last + 1);
      const std::string column = name.substr(first + 1, last - first - 1);
      // This test must come before the assignment below, which creates the row. order_ keeps the
      // rows as first seen, where the map would sort them as text.
      if (!rows_.count(row)) order_.push_back(row);
      // A median replaces any single run, and single runs arriving after it are ignored. Without a
      // median, the last repetition stays.
      if (median || !medianSeen_[row + column]) rows_[row][column] = run.GetAdjustedRealTime();
      medianSeen_[row + column] = medianSeen_[row + column] || median;
      if (std::find(columns_.begin(), columns_.end(), column) == columns_.end()) {
        columns_.push_back(column);
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nSpeed-up over Generic (Generic time / time; above 1 is faster)\n");
    std::printf("%-28s", "primitive/length");
    for (const std::string& column : columns_) std::printf("%9s", column.c_str());
    std::printf("\n");
    for (const std::string& row : order_) {
      const auto& times = rows_[row];
      const auto generic = times.find("Generic");
      std::printf("%-28s", row.c_str());
      for (const std::string& column : columns_) {
        const auto found = times.find(column);
        // A dash marks a missing time, a row without a Generic time to compare with, or a time
        // that cannot be a divisor.
        if (found == times.end() || generic == times.end() || found->second <= 0) {
          std::printf("%9s", "-");
        } else {
          // A Generic time of 800 against 200 prints 4.00, and the Generic column itself prints
          // 1.00.
          std::printf("%9.2f", generic->second / found->second);
        }
      }
      std::printf("\n");
    }
  }

 private:
  std::vector<std::string> order_;
  std::vector<std::string> columns_;
  std::map<std::string, std::map<std::string, double>> rows_;
  std::map<std::string, bool> medianSeen_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = "usage: " + std::filesystem::path(argv[0]).filename().string() +
                            " [Google Benchmark options]\n"
                            "  each kernel of the family at each SIMD level, then a table of speed-ups over the "
                            "Generic level\n";
  // A returned value means the program should end now with that exit code, before any benchmark
  // runs.
  if (auto ending = bench_support::InitializeGoogleBenchmark(&argc, argv, usage.c_str())) return *ending;
  SpeedupReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
