#pragma once
// What audioclient and asiohost report of a run's periods: the line
// "continuity: P of E periods in S s, L lost, longest gap G ms", and the file
// --period-times writes (each call's time in nanoseconds, a line each).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaro_testing {

struct ToolContinuity {
  unsigned long long periods = 0, expected = 0, lost = 0;
  double seconds = 0, longestGapMs = 0;
};

// None when the output has no such line.
std::optional<ToolContinuity> ParseToolContinuity(const std::string& output);

// The times a --period-times file holds, in call order; none when it cannot be read.
std::vector<std::int64_t> ReadPeriodTimes(const std::filesystem::path& path);

// A program's output kept in a file.
std::string ReadTextFile(const std::filesystem::path& path);

}  // namespace tessaro_testing
