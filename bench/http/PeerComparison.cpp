#include "PeerComparison.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Wrk.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The process and its children (nginx's workers), as pids.
std::vector<pid_t> Family(pid_t pid) {
  std::vector<pid_t> family{pid};
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; children >> child;) family.push_back(child);
  return family;
}

// Voluntary context switches of every thread of the family so far.
long VoluntarySwitches(pid_t pid) {
  long total = 0;
  for (pid_t member : Family(pid)) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(member) + "/task", error)) {
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
      }
    }
  }
  return total;
}

// System calls per request of the family while wrk runs briefly, from strace -c.
double CallsPerRequest(const Contender& contender, int connections) {
  const fs::path output = fs::temp_directory_path() / ("strace-" + std::to_string(::getpid()) + ".txt");
  std::vector<std::string> arguments{"strace", "-q", "-f", "-c", "-o", output.string()};
  for (pid_t member : Family(contender.pid)) {
    arguments.push_back("-p");
    arguments.push_back(std::to_string(member));
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t tracer = -1;
  if (::posix_spawnp(&tracer, "strace", nullptr, nullptr, argv.data(), environ) != 0) return 0;
  ::usleep(500 * 1000);  // strace attaches to every thread
  const WrkFigures figures = RunWrk(contender.url, connections, 1);
  ::kill(tracer, SIGINT);
  ::waitpid(tracer, nullptr, 0);
  std::ifstream report(output);
  double calls = 0;
  for (std::string line; std::getline(report, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    // "100.00  0.123456  1  123456  12  total": the calls column is the fourth.
    if (fields.size() >= 4 && fields.back() == "total") calls = std::atof(fields[3].c_str());
  }
  fs::remove(output);
  return figures.requests > 0 ? calls / figures.requests : 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

std::vector<ContenderFigures> CompareInTurn(const std::vector<Contender>& contenders, int connections, int seconds,
                                            int rounds) {
  std::vector<std::vector<double>> rates(contenders.size()), p99s(contenders.size()), switches(contenders.size());
  std::vector<ContenderFigures> figures(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < contenders.size(); ++i) {
      const long before = VoluntarySwitches(contenders[i].pid);
      const WrkFigures run = RunWrk(contenders[i].url, connections, seconds);
      const long after = VoluntarySwitches(contenders[i].pid);
      rates[i].push_back(run.requestsPerSecond);
      p99s[i].push_back(run.p99Milliseconds);
      switches[i].push_back(run.requests > 0 ? (after - before) / run.requests : 0);
      figures[i].errors = figures[i].errors || !run.ok || run.errors > 0;
    }
  }
  for (size_t i = 0; i < contenders.size(); ++i) {
    figures[i].requestsPerSecond = Median(rates[i]);
    figures[i].p99Milliseconds = Median(p99s[i]);
    figures[i].switchesPerRequest = Median(switches[i]);
    figures[i].callsPerRequest = CallsPerRequest(contenders[i], connections);
  }
  return figures;
}

void PrintRunConditions() {
  std::string processors;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &set)) continue;
      int last = cpu;
      while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
      char range[32];
      if (last > cpu)
        std::snprintf(range, sizeof range, "%s%d-%d", processors.empty() ? "" : ",", cpu, last);
      else
        std::snprintf(range, sizeof range, "%s%d", processors.empty() ? "" : ",", cpu);
      processors += range;
      cpu = last;
    }
  }
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  sched_param parameter{};
  const bool realTime = ::sched_getscheduler(0) != SCHED_OTHER && ::sched_getparam(0, &parameter) == 0;
  std::printf("processors %s, %s %d, load %s\n", processors.c_str(), realTime ? "real-time priority" : "nice",
              realTime ? parameter.sched_priority : ::getpriority(PRIO_PROCESS, 0),
              load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1)).c_str());
}

void PrintComparisonHead(const std::vector<Contender>& contenders) {
  std::printf("%-22s %5s", "what", "conns");
  for (const Contender& contender : contenders) {
    std::printf(" | %-9s %9s %7s %6s %6s", contender.name.c_str(), "req/s", "p99 ms", "cs/req", "sc/req");
  }
  for (size_t i = 1; i < contenders.size(); ++i) std::printf(" | x %-9s", contenders[i].name.c_str());
  std::printf("\n");
}

void PrintComparisonRow(const std::string& what, int connections, const std::vector<ContenderFigures>& figures) {
  std::printf("%-22s %5d", what.c_str(), connections);
  for (const ContenderFigures& figure : figures) {
    std::printf(" | %-9s %9.0f %7.2f %6.2f %6.1f", figure.errors ? "(errors)" : "", figure.requestsPerSecond,
                figure.p99Milliseconds, figure.switchesPerRequest, figure.callsPerRequest);
  }
  for (size_t i = 1; i < figures.size(); ++i) {
    const double ratio =
        figures[i].requestsPerSecond > 0 ? figures[0].requestsPerSecond / figures[i].requestsPerSecond : 0;
    std::printf(" | %11.2f", ratio);
  }
  std::printf("\n");
  std::fflush(stdout);
}
