/*
 * Measures servers against each other with wrk and prints the result as a table. `CompareInTurn`
 * reads a contender's context switches just before and after each wrk run, collects one sample per
 * round and reduces the samples to medians. Only then does it run strace against each contender,
 * so tracing does not slow the timed runs. The two table printers rely on the same column widths
 * and on figures in the same order as the contenders, with the first one as the base of the
 * ratios.
 */
#include "PeerComparison.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ProcessCounters.h"
#include "Wrk.h"
#include "platform/base/FileDescriptor.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Reads strace's messages until it has said "attached" `count` times (once per
// process, with all its threads), or it ended, or the patience ran out.
bool WaitForAttached(int messages, std::size_t count) {
  // One deadline covers the whole wait: each poll gets only the time that is left, so messages
  // that trickle in cannot stretch it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  std::size_t attached = 0;
  while (attached < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now()).count();
    pollfd ready{messages, POLLIN, 0};
    // The check of `left` comes first because a negative timeout would make poll wait without
    // limit.
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[512];
    const ssize_t got = ::read(messages, chunk, sizeof chunk);
    if (got <= 0) return false;
    text.append(chunk, static_cast<std::size_t>(got));
    // Only whole lines are taken out; a message cut in two by the 512-byte reads stays in `text`
    // until its newline arrives.
    for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
      const std::string line = text.substr(0, end);
      if (line.rfind("strace: Process ", 0) == 0 && line.find(" attached") != std::string::npos) ++attached;
    }
  }
  return true;
}

// System calls per request of the family while wrk runs briefly, from strace -c.
double CallsPerRequest(const Contender& contender, int connections) {
  const fs::path output = fs::temp_directory_path() / ("strace-" + std::to_string(::getpid()) + ".txt");
  std::vector<std::string> arguments{"strace", "-f", "-c", "-o", output.string()};
  // Taken once, so that the pids given to strace and the number of attach messages waited for
  // agree.
  const std::vector<pid_t> family = Family(contender.pid);
  for (pid_t member : family) {
    arguments.push_back("-p");
    arguments.push_back(std::to_string(member));
  }
  // The pointers lead into the strings of `arguments`, so this comes after the last push_back;
  // growing the vector later could leave them dangling.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // strace's own messages ("Process N attached with M threads") come on a
  // pipe, kept open until it has ended so that it never writes into a closed one.
  int pipeEnds[2];
  // Close-on-exec keeps the pipe's own two descriptors out of strace; the copy that dup2 makes on
  // its standard error stays open across the exec.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return 0;
  platform::FileDescriptor messages(pipeEnds[0]);
  platform::FileDescriptor messagesIn(pipeEnds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, messagesIn.Get(), STDERR_FILENO);
  pid_t tracer = -1;
  const int spawned = ::posix_spawnp(&tracer, "strace", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or a strace that ends early would never show as end of
  // file in `WaitForAttached`.
  messagesIn.Reset();
  if (spawned != 0) return 0;
  const bool attached = WaitForAttached(messages.Get(), family.size());
  // Without a full attach wrk is not run and the result is 0, but strace is still interrupted and
  // reaped below.
  const WrkFigures figures = attached ? RunWrk(contender.url, connections, 1) : WrkFigures{};
  ::kill(tracer, SIGINT);
  ::waitpid(tracer, nullptr, 0);
  // strace -c writes its table as it ends, so the file is read only after waitpid.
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
  // For example, 123456 calls over 41152 requests give 3 calls per request.
  return figures.requests > 0 ? calls / figures.requests : 0;
}

// Sorts its own copy. An even count takes the upper of the two middle values: of 10, 20, 30 and 40
// it returns index 2, which is 30.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

// The rounds form the outer loop, so a change in the machine's load is spread over the contenders
// instead of falling on one. Samples are kept by contender index, and the result has the same
// order as the input.
std::vector<ContenderFigures> CompareInTurn(const std::vector<Contender>& contenders, int connections, int seconds,
                                            int rounds) {
  std::vector<std::vector<double>> rates(contenders.size()), p99s(contenders.size()), switches(contenders.size());
  std::vector<ContenderFigures> figures(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < contenders.size(); ++i) {
      const SwitchCounts before = VoluntarySwitches(contenders[i].pid);
      const WrkFigures run = RunWrk(contenders[i].url, connections, seconds);
      const long made = SwitchesBetween(before, VoluntarySwitches(contenders[i].pid));
      rates[i].push_back(run.requestsPerSecond);
      p99s[i].push_back(run.p99Milliseconds);
      // `requests` is a double, so the fraction survives: 500 switches over 2000 requests give
      // 0.25.
      switches[i].push_back(run.requests > 0 ? made / run.requests : 0);
      // One bad run marks the contender for good, although its figures still go into the medians.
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
    // Folds neighbouring processors into ranges: 0, 1, 2, 3 and 6 come out as "0-3,6".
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
      // Jumps to the end of the range, so that the loop's own increment goes on behind it.
      cpu = last;
    }
  }
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  sched_param parameter{};
  const bool realTime = ::sched_getscheduler(0) != SCHED_OTHER && ::sched_getparam(0, &parameter) == 0;
  // The load is cut at its third space, which keeps the three averages: "0.52 0.58 0.59 1/389
  // 4242" becomes "0.52 0.58 0.59". An empty line stays empty, since npos + 1 wraps round to 0.
  std::printf("processors %s, %s %d, load %s\n", processors.c_str(), realTime ? "real-time priority" : "nice",
              realTime ? parameter.sched_priority : ::getpriority(PRIO_PROCESS, 0),
              load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1)).c_str());
}

void PrintComparisonHead(const std::vector<Contender>& contenders) {
  std::printf("%-22s %5s", "what", "conns");
  for (const Contender& contender : contenders) {
    std::printf(" | %-9s %9s %7s %6s %6s", contender.name.c_str(), "req/s", "p99 ms", "cs/req", "sc/req");
  }
  // Starts at 1 because the first contender has no ratio to itself; "x " and nine characters fill
  // the eleven columns of the row's ratio.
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
    // A contender with no measured rate gets 0 instead of a division by zero; 150000 against
    // 100000 requests per second prints 1.50.
    const double ratio =
        figures[i].requestsPerSecond > 0 ? figures[0].requestsPerSecond / figures[i].requestsPerSecond : 0;
    std::printf(" | %11.2f", ratio);
  }
  std::printf("\n");
  // Shows each row as soon as it is measured, even when the output goes to a pipe or file.
  std::fflush(stdout);
}
