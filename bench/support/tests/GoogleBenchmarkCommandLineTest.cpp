/*
 * Checks how a benchmark's command line is taken in: help ends the program with 0, an unknown
 * argument ends it with 2, and the library's own options let it run on. Read makes an argv from
 * plain strings, calls InitializeGoogleBenchmark with both output streams captured, and hands back
 * an Outcome for the tests to compare.
 */
#include "bench/support/GoogleBenchmarkCommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: some_bench [Google Benchmark options]\n";

struct Outcome {
  // Empty when the program is to run on, else its exit code.
  std::optional<int> ending;
  std::string out;
  std::string error;
  int argumentsLeft = 0;
};

Outcome Read(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "some_bench");
  std::vector<char*> argv;
  // The pointers lead into the strings themselves, so they are taken only after the insert, which
  // may move the strings.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // Ends argv as main's does; argc leaves it out.
  argv.push_back(nullptr);
  int argc = static_cast<int>(arguments.size());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome outcome;
  outcome.ending = bench_support::InitializeGoogleBenchmark(&argc, argv.data(), kUsage);
  outcome.out = testing::internal::GetCapturedStdout();
  outcome.error = testing::internal::GetCapturedStderr();
  // Without the program's name: an argc brought down to 1 gives 0.
  outcome.argumentsLeft = argc - 1;
  return outcome;
}

TEST(GoogleBenchmarkCommandLineTest, HelpPrintsTheUsageAndTheLibrarysOptionsAndEndsWithZero) {
  for (const char* help : {"--help", "-h"}) {
    const Outcome outcome = Read({"--benchmark_min_time=0.1", help});
    EXPECT_EQ(outcome.ending, 0) << help;
    // Searching back from position 0 matches only there, so the usage must come first.
    EXPECT_EQ(outcome.out.rfind(kUsage, 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find("--benchmark_filter"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.error, "") << help;
  }
}

TEST(GoogleBenchmarkCommandLineTest, AnArgumentTheLibraryDoesNotTakeIsNamedAndEndsWithTwo) {
  // The last one bears the library's prefix and must still be refused.
  for (const char* unknown : {"--bogus", "-x", "word", "--benchmark_nonsense=1"}) {
    const Outcome outcome = Read({"--benchmark_min_time=0.1", unknown});
    EXPECT_EQ(outcome.ending, 2) << unknown;
    EXPECT_EQ(outcome.error, std::string("some_bench: unknown argument '") + unknown + "' (--help shows the usage)\n");
    EXPECT_EQ(outcome.out, "") << unknown;
  }
}

TEST(GoogleBenchmarkCommandLineTest, TheLibrarysOwnOptionsAreTakenAndTheProgramRuns) {
  const Outcome outcome = Read({"--benchmark_filter=Nothing", "--benchmark_repetitions=2"});
  EXPECT_EQ(outcome.ending, std::nullopt);
  EXPECT_EQ(outcome.argumentsLeft, 0);
  EXPECT_EQ(outcome.error, "");
}

}  // namespace
