#pragma once
// The command line of a program measured by Google Benchmark, read as every
// other program reads its own: --help or -h prints what it measures and the
// library's options on standard output and ends it with 0; an argument the
// library does not take is named on standard error and ends it with 2.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string_view>

namespace bench_support {

// The exit code when the program is to end now; none when it is to run, with
// the library's options taken out of `argc` and `argv`.
inline std::optional<int> InitializeGoogleBenchmark(int* argc, char** argv, const char* usage) {
  for (int i = 1; i < *argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(usage, stdout);
      std::fputs("Google Benchmark's options:\n", stdout);
      std::fflush(stdout);
      benchmark::PrintDefaultHelp();
      return 0;
    }
  }
  benchmark::Initialize(argc, argv);
  if (*argc > 1) {
    std::fprintf(stderr, "%s: unknown argument '%s' (--help shows the usage)\n", argv[0], argv[1]);
    return 2;
  }
  return std::nullopt;
}

}  // namespace bench_support
