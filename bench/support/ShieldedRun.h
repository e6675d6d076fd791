#pragma once
// "--shielded[=N]": the benchmark and every process it starts keep to the last
// N processors (2 unless given) at the lowest real-time priority, so ordinary
// (nice) builds and tests sharing the machine cannot delay it. The road and its
// floor run in the same shielded process tree, alternating, so the ratio stays
// fair; threads that ask for a higher real-time level still get it. Called
// first in main, before any thread starts, so every thread and child inherits it.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench_support {

// Says so when the processors or the priority cannot be had (no right to them).
inline void ShieldFromLoad(long count) {
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  const long first = std::max(0L, processors - std::max(1L, count));
  cpu_set_t set;
  CPU_ZERO(&set);
  for (long cpu = first; cpu < processors; ++cpu) CPU_SET(cpu, &set);
  sched_param parameter{};
  parameter.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (sched_setaffinity(0, sizeof set, &set) != 0 || sched_setscheduler(0, SCHED_FIFO, &parameter) != 0) {
    std::fprintf(stderr, "--shielded: %s; running unshielded\n", std::strerror(errno));
    return;
  }
  std::printf("shielded: processors %ld-%ld, real-time priority %d, for the road and its floor alike\n", first,
              processors - 1, parameter.sched_priority);
}

// Shields when asked on the command line; returns the count of arguments left
// for the benchmark, which are moved to the front.
inline int ShieldIfRequested(int argc, char** argv) {
  constexpr char kOption[] = "--shielded";
  constexpr std::size_t kOptionLength = sizeof kOption - 1;
  int kept = 1;
  long processors = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kOption) == 0) {
      processors = 2;
    } else if (std::strncmp(argv[i], kOption, kOptionLength) == 0 && argv[i][kOptionLength] == '=') {
      processors = std::strtol(argv[i] + kOptionLength + 1, nullptr, 10);
    } else {
      argv[kept++] = argv[i];
    }
  }
  if (processors > 0) ShieldFromLoad(processors);
  return kept;
}

}  // namespace bench_support
