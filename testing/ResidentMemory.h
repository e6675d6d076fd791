#pragma once
// What a process holds in memory, read from the system, for tests and
// benchmarks that compare it with an earlier figure of the same run.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace tessaro_testing {

// The resident memory of process `pid` in KiB; -1 when it cannot be read.
inline long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

}  // namespace tessaro_testing
