#pragma once
// What audioclient and asiohost report of a run's periods: the line
// "continuity: P of E periods in S s, L lost, longest gap G ms".

#include <filesystem>
#include <optional>
#include <string>

namespace tessaro_testing {

struct ToolContinuity {
  unsigned long long periods = 0, expected = 0, lost = 0;
  double seconds = 0, longestGapMs = 0;
};

// None when the output has no such line.
std::optional<ToolContinuity> ParseToolContinuity(const std::string& output);

// A program's output kept in a file.
std::string ReadTextFile(const std::filesystem::path& path);

}  // namespace tessaro_testing
