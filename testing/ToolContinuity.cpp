/*
 * Reads back what the audio tools leave behind: the continuity line from a run's output, and files
 * of call times or plain text.
 */
#include "testing/ToolContinuity.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tessaro_testing {

std::optional<ToolContinuity> ParseToolContinuity(const std::string& output) {
  const auto at = output.find("continuity: ");
  ToolContinuity c;
  // All five numbers must convert: a line cut off after the seconds converts three and gives none.
  if (at == std::string::npos ||
      std::sscanf(output.c_str() + at, "continuity: %llu of %llu periods in %lf s, %llu lost, longest gap %lf ms",
                  &c.periods, &c.expected, &c.seconds, &c.lost, &c.longestGapMs) != 5) {
    return std::nullopt;
  }
  return c;
}

std::vector<std::int64_t> ReadPeriodTimes(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<std::int64_t> times;
  // Extraction stops at the first text that is not a number, keeping the times before it.
  for (long long time; file >> time;) times.push_back(time);
  return times;
}

std::string ReadTextFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace tessaro_testing
