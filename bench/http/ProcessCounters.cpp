/*
 * Sums up what a process and its children use by reading their entries under /proc. `Family`
 * supplies the pids, and the other readers call it afresh each time, so members may differ between
 * two readings. Members that vanish while being read mostly just add nothing, which lets a reading
 * go on while workers come and go.
 */
#include "ProcessCounters.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "testing/ResidentMemory.h"

namespace fs = std::filesystem;

// The process itself comes first, then the direct children of its main thread; grandchildren are
// not followed. If the list cannot be read, the result is the given pid alone.
std::vector<pid_t> Family(pid_t pid) {
  std::vector<pid_t> family{pid};
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; children >> child;) family.push_back(child);
  return family;
}

SwitchCounts VoluntarySwitches(pid_t pid) {
  SwitchCounts counts;
  for (pid_t member : Family(pid)) {
    std::error_code error;
    // With the error code, a process that has already gone gives an empty loop instead of an
    // exception.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(member) + "/task", error)) {
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        // Matching at position 0 keeps out "nonvoluntary_ctxt_switches:"; 24 is the length of the
        // prefix, and atol skips the blank after it.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
          counts[std::atoi(task.path().filename().c_str())] = std::atol(line.c_str() + 24);
        }
      }
    }
  }
  return counts;
}

// With {10: 100} before and {10: 150, 11: 7} after, the total is 50 + 7 = 57.
long SwitchesBetween(const SwitchCounts& before, const SwitchCounts& after) {
  long total = 0;
  for (const auto& [thread, count] : after) {
    const auto earlier = before.find(thread);
    total += count - (earlier == before.end() ? 0 : earlier->second);
  }
  return total;
}

double ProcessorSeconds(pid_t pid) {
  static const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double ticks = 0;
  for (pid_t member : Family(pid)) {
    std::ifstream stat("/proc/" + std::to_string(member) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    // The name in parentheses may hold spaces; utime and stime are the 12th
    // and 13th fields after it.
    const std::size_t nameEnd = text.rfind(')');
    // An empty text, as from a member that has ended, has no parenthesis and is passed over.
    if (nameEnd == std::string::npos) continue;
    std::istringstream fields(text.substr(nameEnd + 1));
    std::string skipped;
    for (int field = 0; field < 11; ++field) fields >> skipped;
    double user = 0, system = 0;
    fields >> user >> system;
    ticks += user + system;
  }
  // At 100 ticks a second, 250 ticks are 2.5 seconds.
  return ticks / ticksPerSecond;
}

namespace {

// A negative figure counts as 0, so one member cannot lower the sum of the others.
long FamilySum(pid_t pid, long (*figure)(pid_t)) {
  long total = 0;
  for (pid_t member : Family(pid)) total += std::max(0L, figure(member));
  return total;
}

}  // namespace

long FamilyResidentKilobytes(pid_t pid) { return FamilySum(pid, tessaro_testing::ResidentKilobytes); }

long FamilyPeakResidentKilobytes(pid_t pid) { return FamilySum(pid, tessaro_testing::PeakResidentKilobytes); }

void ForgetFamilyPeaks(pid_t pid) {
  for (pid_t member : Family(pid)) tessaro_testing::ForgetPeakResidentMemory(member);
}

int OpenSockets(pid_t pid) {
  int sockets = 0;
  for (pid_t member : Family(pid)) {
    std::error_code error;
    for (const auto& descriptor : fs::directory_iterator("/proc/" + std::to_string(member) + "/fd", error)) {
      // The comparison adds 1 or 0. A descriptor closed since the listing gives an empty link
      // target and is not counted.
      sockets += fs::read_symlink(descriptor.path(), error).string().rfind("socket:", 0) == 0;
    }
  }
  return sockets;
}
