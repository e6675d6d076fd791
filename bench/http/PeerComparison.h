#pragma once
// Our server beside nginx under wrk, run after run in turn so that both see
// the same machine: requests per second, 99th-percentile latency, and what
// each request costs the server in voluntary context switches (from /proc)
// and in system calls (from a short strace -c), with the ratios ours / nginx.

#include <sys/types.h>

#include <string>
#include <vector>

// One server as wrk sees it and as /proc shows it.
struct Contender {
  std::string name;
  std::string url;  // the whole URL wrk asks for
  pid_t pid;        // the server's process; its children are counted with it
};

struct ContenderFigures {
  double requestsPerSecond = 0;
  double p99Milliseconds = 0;
  double switchesPerRequest = 0;  // voluntary context switches of the server
  double callsPerRequest = 0;     // system calls of the server
  bool errors = false;
};

// Each contender `rounds` times at `connections`, taking turns; the median of
// its rounds. System calls come from one extra short run per contender.
std::vector<ContenderFigures> CompareInTurn(const std::vector<Contender>& contenders, int connections, int seconds,
                                            int rounds);

// Where the whole run stands on a shared machine: the processors it may use,
// its nice value and the load average. Servers and wrk inherit both, so
// running the benchmark under taskset and nice shields every side alike.
void PrintRunConditions();

// The table's head and one row per call: the first contender is ours, every
// other one gets a ratio column (ours / theirs) for requests per second.
void PrintComparisonHead(const std::vector<Contender>& contenders);
void PrintComparisonRow(const std::string& what, int connections, const std::vector<ContenderFigures>& figures);
