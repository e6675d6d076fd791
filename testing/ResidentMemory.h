#pragma once
// What a process holds in memory, read from the system, for tests and
// benchmarks that compare it with an earlier figure of the same run.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace tessaro_testing {

// A figure in KiB from the process's status ("VmRSS", "VmHWM"); -1 when it
// cannot be read.
inline long StatusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string key = field + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) {
      return std::stol(line.substr(key.size()));
    }
  }
  return -1;
}

// The resident memory of process `pid` in KiB; -1 when it cannot be read.
inline long ResidentKilobytes(pid_t pid) { return StatusKilobytes(pid, "VmRSS"); }

// The most the process has held resident since it started or since
// `ForgetPeakResidentMemory`, in KiB; -1 when it cannot be read.
inline long PeakResidentKilobytes(pid_t pid) { return StatusKilobytes(pid, "VmHWM"); }

// Starts the peak over from what the process holds now (a process of the
// same user only); false when the system would not.
inline bool ForgetPeakResidentMemory(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace tessaro_testing
