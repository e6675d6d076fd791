#pragma once
// The command line every benchmark reads the same way, before it measures
// anything: --help or -h prints what it measures and its options on standard
// output and ends it with 0; an option it does not take is named on standard
// error and ends it with 2 (instead of a run of minutes that ignored it).

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace bench_support {

struct BenchOption {
  std::string_view name;  // "--seconds"; "--shielded" also takes "--shielded=N"
  bool takesValue = false;
};

// The exit code when the program is to end now; none when it is to run.
// Words that are no option are its own (up to `words` of them).
inline std::optional<int> CheckBenchArguments(int argc, char** argv, const char* usage,
                                              std::initializer_list<BenchOption> options = {}, int words = 0) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  const char* program = argc > 0 ? argv[0] : "benchmark";
  int wordsSeen = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const BenchOption* known = nullptr;
    for (const BenchOption& option : options) {
      const bool joined = argument.starts_with(option.name) && argument.substr(option.name.size()).starts_with('=');
      if (argument == option.name || (!option.takesValue && joined)) known = &option;
    }
    if (known && known->takesValue && ++i >= argc) {
      std::fprintf(stderr, "%s: %s needs a value (--help shows the usage)\n", program, argv[i - 1]);
      return 2;
    }
    if (!known && (argument.starts_with("-") || ++wordsSeen > words)) {
      std::fprintf(stderr, "%s: unknown argument '%s' (--help shows the usage)\n", program, argv[i]);
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace bench_support
