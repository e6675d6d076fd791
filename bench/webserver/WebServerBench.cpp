// The whole web server service (the TessaroHTTPServer program under its
// runner) under wrk, beside nginx with one worker and with two serving the
// same bytes: a 23-byte static file, "/connected_devices" and an interface's
// "/<uid>/datastore", which the service forwards through the driver to the
// simulated interface's own server in a kernel host beside it (nginx serves
// each answer's bytes as a file), at 1, 16 and 64 connections, each side three
// times in turn. Requests per second, 99th-percentile latency, voluntary
// context switches and system calls per request, and the ratios ours / nginx;
// for the forwarded page, what a request costs the service and the kernel host.
// Then the same three paths and the interface's settings writes at 64
// connections under attack: beside 600 clients that pipeline requests and
// never read, 600 that send their bodies a byte every 10 s, 200 that hold a
// poll of the interface's datastore and 64 that upload 1 MiB to its paths at
// 1.2 KB/s, ours and nginx with one worker each held by such a crowd, each
// beside its own figure without it, with its resident memory before, during
// and after the crowd. Last, a client that pipelines requests and
// never reads its answers while another client asks 10,000 times: the slowest
// of those answers.
// On a shared machine, run it with "--shielded=4" (or under taskset and nice):
// the service, nginx and wrk all inherit processors and priority.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../http/NginxPeer.h"
#include "../http/PeerComparison.h"
#include "../http/ProcessCounters.h"
#include "../http/Wrk.h"
#include "AttackCrowd.h"
#include "HTTPServer/tests/ServedPort.h"
#include "PluggedInterface.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/ShieldedRun.h"
#include "bench/support/StopSignals.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "platform/httpapi/testing/StalledClient.h"
#include "testing/FolderEvents.h"
#include "testing/KernelHostProcess.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kSecondsPerRun = 2;
constexpr int kRounds = 3;
constexpr int kStalledProbeRequests = 10000;
constexpr int kConnectionCounts[] = {1, 16, 64};
constexpr int kAttackConnections = 64;
constexpr int kNonReaders = 600;
constexpr int kSlowBodies = 600;
constexpr int kWatchers = 200;
constexpr int kPipelinedRequests = 2000;
constexpr int kSlowUploads = 64;
// Just above the minimum pace of 1 KiB/s, which they keep for 14 minutes.
constexpr int kUploadBytesPerSecond = 1200;
constexpr int kUploadBytes = 1024 * 1024;
// What the non-readers ask for: a page of a few kilobytes, more than their receive buffers hold.
constexpr char kAttackPage[] = "/page.txt";

// The build tree this benchmark was built in (bench/webserver below it).
fs::path BuildTree() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path(); }

fs::path MakeContent() {
  std::string pattern = (fs::temp_directory_path() / "webserver-bench-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  const fs::path www = folder / "www";
  fs::create_directories(www);
  std::ofstream(www / "small.txt") << "Hello from the device!\n";
  std::ofstream(www / "connected_devices") << "[]";
  std::ofstream(www / fs::path(kAttackPage).relative_path()) << std::string(3990, 'p');
  std::ofstream(www / "large.bin", std::ios::binary) << std::string(1 << 20, 'x');
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return folder;
}

// The service program in a root of its own, serving `www` on a free port.
class ServiceProcess {
 public:
  ServiceProcess(const fs::path& root, const fs::path& www, int port) {
    const fs::path program = BuildTree() / "HTTPServer" / "TessaroHTTPServer";
    setenv("TESSARO_ROOT", root.c_str(), 1);
    std::string portText = std::to_string(port);
    std::string wwwText = www.string();
    std::string programText = program.string();
    char portOption[] = "--port";
    char wwwOption[] = "--www";
    char* argv[] = {programText.data(), portOption, portText.data(), wwwOption, wwwText.data(), nullptr};
    // Its log goes to its own file; the table stays readable.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &quiet, nullptr, argv, environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&quiet);
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Whether the program has ended (and is reaped).
  bool Ended() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
    }
    return pid_ <= 0;
  }

 private:
  pid_t pid_ = -1;
};

// The service logs "Serving port N" once it listens; its log folder's change
// events say when to look.
bool WaitUntilServing(const fs::path& root, ServiceProcess& service) {
  const fs::path logs = root / "logs";
  fs::create_directories(logs);
  FolderEvents events(logs);
  auto serving = [&] {
    std::ifstream log(logs / "TessaroHTTPServer.log");
    const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    return httpserver_testing::ServedPort(text).has_value();
  };
  events.WaitUntil([&] { return serving() || service.Ended(); }, std::chrono::seconds(20));
  return serving();
}

// Pipelines requests for a large file and never reads: the service's send to
// it waits while another client asks again and again.
void StalledClientProbe(int port) {
  platform::httpapi::testing::StalledClient stalled(port);
  std::string pipeline;
  for (int i = 0; i < 64; ++i) {
    pipeline += "GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
  stalled.SendWhatFits(pipeline);
  if (!stalled.WaitForAnswerBytes(std::chrono::seconds(5))) {
    std::printf("\nthe stalled client got no answer: no probe\n");
    return;
  }
  // Settles the load: nothing tells when the service's send has filled both
  // socket buffers and come to wait, so the probe starts a while after the
  // first answer bytes, and measures beside a stalled send rather than before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  platform::httpapi::testing::LoopbackClient other(port);
  std::vector<double> milliseconds;
  int failed = 0;
  for (int i = 0; i < kStalledProbeRequests; ++i) {
    const auto start = std::chrono::steady_clock::now();
    other.Send("GET /small.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto answer = other.ReadResponse();
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    failed += !answer || answer->status != 200;
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  const auto over = std::count_if(milliseconds.begin(), milliseconds.end(), [](double ms) { return ms > 100; });
  std::printf(
      "\nbeside a client that pipelines and never reads: %d requests, %d failed, median %.3f ms, "
      "p99 %.3f ms, slowest %.3f ms, %ld over 100 ms (target: none)\n",
      kStalledProbeRequests, failed, milliseconds[milliseconds.size() / 2],
      milliseconds[milliseconds.size() * 99 / 100], milliseconds.back(), static_cast<long>(over));
}

// Where nginx serves its copy of the forwarded page: not at the forwarded
// path, since the service's static files come before the interfaces' pages
// and a copy there would answer for the interface.
constexpr char kNginxDatastorePath[] = "/datastore";

// nginx's copy of the interface's datastore as the service answers it now;
// its bytes, or none when the service failed.
std::optional<std::string> CopyForNginx(const fs::path& www, const PluggedInterface& interface) {
  const std::optional<std::string> bytes = interface.Datastore();
  if (bytes) std::ofstream(www / fs::path(kNginxDatastorePath).relative_path(), std::ios::binary) << *bytes;
  return bytes;
}

struct ProcessCost {
  SwitchCounts switches;
  double seconds;
};
ProcessCost CostSoFar(pid_t pid) { return {VoluntarySwitches(pid), ProcessorSeconds(pid)}; }

double ChildrenSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Where a forwarded request's time goes: one more run at each connection
// count, with the processor time and voluntary context switches per request
// of the service, of the kernel host (the driver, the bus and the interface's
// own server) less what it costs while nobody asks, and of wrk.
void PrintForwardedCosts(const std::string& url, pid_t service, pid_t kernel) {
  using Clock = std::chrono::steady_clock;
  const ProcessCost idleFrom = CostSoFar(kernel);
  const Clock::time_point idleStart = Clock::now();
  // Nothing to wait for: the kernel host's idle cost is measured over a run's length.
  std::this_thread::sleep_for(std::chrono::seconds(kSecondsPerRun));
  const double idleLength = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const ProcessCost idleTo = CostSoFar(kernel);
  const double idleSwitches = SwitchesBetween(idleFrom.switches, idleTo.switches) / idleLength;
  const double idleSeconds = (idleTo.seconds - idleFrom.seconds) / idleLength;
  std::printf(
      "/<uid>/datastore, one more run each, per request: processor us and voluntary context switches of the "
      "service, the kernel host (less its idle %.0f cs/s and %.1f%% of a processor with the interface plugged) "
      "and wrk\n",
      idleSwitches, idleSeconds * 100);
  for (int connections : kConnectionCounts) {
    const ProcessCost serviceFrom = CostSoFar(service), kernelFrom = CostSoFar(kernel);
    const double wrkFrom = ChildrenSeconds();
    const Clock::time_point start = Clock::now();
    const WrkFigures run = RunWrk(url, connections, kSecondsPerRun);
    const double length = std::chrono::duration<double>(Clock::now() - start).count();
    const ProcessCost serviceTo = CostSoFar(service), kernelTo = CostSoFar(kernel);
    const double wrkSeconds = ChildrenSeconds() - wrkFrom;
    if (!run.ok || run.requests <= 0) {
      std::printf("%5d conns: wrk measured nothing\n", connections);
      continue;
    }
    const double requests = run.requests;
    std::printf("%5d conns: %7.0f req/s%s | service %6.1f us %5.2f cs | kernel host %6.1f us %5.2f cs | wrk %6.1f us\n",
                connections, run.requestsPerSecond, run.errors > 0 ? " (errors)" : "",
                (serviceTo.seconds - serviceFrom.seconds) * 1e6 / requests,
                SwitchesBetween(serviceFrom.switches, serviceTo.switches) / requests,
                (kernelTo.seconds - kernelFrom.seconds - idleSeconds * length) * 1e6 / requests,
                (SwitchesBetween(kernelFrom.switches, kernelTo.switches) - idleSwitches * length) / requests,
                wrkSeconds * 1e6 / requests);
  }
}

// The median of `kRounds` runs by requests per second, with the slowest
// request of them all.
WrkFigures MedianRun(const std::string& url, const WrkRequest& request = {}) {
  std::vector<WrkFigures> runs;
  for (int round = 0; round < kRounds; ++round) {
    runs.push_back(RunWrk(url, kAttackConnections, kSecondsPerRun, request));
  }
  std::sort(runs.begin(), runs.end(),
            [](const WrkFigures& a, const WrkFigures& b) { return a.requestsPerSecond < b.requestsPerSecond; });
  WrkFigures median = runs[runs.size() / 2];
  median.errors = median.requests = 0;
  for (const WrkFigures& run : runs) {
    median.maxMilliseconds = std::max(median.maxMilliseconds, run.maxMilliseconds);
    median.ok = median.ok && run.ok;
    median.errors += run.errors;
    median.requests += run.requests;
  }
  return median;
}

// A row of the attack table: what is asked for, as one server names it; a
// server that has no such request leaves it out.
struct AttackedRequest {
  std::string path;
  WrkRequest request;
};

// One server's requests without and then with the crowd on it.
struct AttackedServer {
  int port;
  pid_t pid;
  std::vector<std::optional<AttackedRequest>> requests;  // a row each
  std::string bodyPath;                                  // where the slow bodies and uploads go
  std::string watchedPath;                               // what the held polls ask for
};

// A settings write as the interface's page makes it, with the interface's
// password; the same value each time, so the datastore's version, which the
// held polls name, stays.
WrkRequest SettingsWrite() {
  return {"POST",
          {{"Unsecure-Auth-QUVO", "harbor2719"}, {"Content-Type", "application/x-www-form-urlencoded"}},
          "json=%7B%22value%22%3A%22bench%22%7D"};
}

// The crowd as `server` names its paths; the polls held for the datastore's
// version now.
std::vector<AttackCrowd::Kind> CrowdFor(const AttackedServer& server) {
  std::string pipeline;
  for (int i = 0; i < kPipelinedRequests; ++i) {
    pipeline += std::string("GET ") + kAttackPage + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
  const auto current = platform::httpapi::testing::Exchange(
      server.port, "GET " + server.watchedPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string version = "0";
  if (current && current->headers.count("etag")) version = current->headers.at("etag");
  const std::string form = "Host: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  return {
      {kNonReaders, pipeline, "", 1},
      {kSlowBodies, "POST " + server.bodyPath + " HTTP/1.1\r\n" + form + "Content-Length: 1000\r\n\r\n", "j", 10},
      {kWatchers,
       "GET " + server.watchedPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + version +
           "\r\nConnection: close\r\n\r\n",
       "", 1},
      {kSlowUploads,
       "POST " + server.bodyPath + " HTTP/1.1\r\n" + form +
           "Unsecure-Auth-QUVO: harbor2719\r\nContent-Length: " + std::to_string(kUploadBytes) + "\r\n\r\njson=",
       std::string(kUploadBytesPerSecond, 'x'), 1},
  };
}
// The server's resident memory (with its workers) in KiB: before the crowd
// came, the most it held while the crowd was there, and once the crowd has
// gone, the server holds no more sockets than before it and has stayed idle a while.
struct CrowdMemory {
  long idle = 0, height = 0, after = 0;
  double secondsToIdle = 0;  // from the crowd's going to the server's last socket of it closed
  bool idleAgain = false;
};
struct AttackedFigures {
  std::vector<WrkFigures> quiet, attacked;
  int returns = 0;
  CrowdMemory memory;
};

// How long a server may take to let go of the crowd's connections, and how
// long it then stays idle before its memory is read: longer than the period at
// which our service gives freed memory back (10 s).
constexpr auto kCrowdLeaving = std::chrono::seconds(30);
constexpr auto kIdleAfterTheCrowd = std::chrono::seconds(12);

// Polls the server's sockets: nothing tells when it has closed the last of
// the crowd's.
void WaitForCrowdGone(pid_t pid, int idleSockets, CrowdMemory& memory) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  while (!(memory.idleAgain = OpenSockets(pid) <= idleSockets) && Clock::now() - start < kCrowdLeaving) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  memory.secondsToIdle = std::chrono::duration<double>(Clock::now() - start).count();
}

// Every row's median run, or none for a row the server leaves out.
std::vector<WrkFigures> MedianRuns(const AttackedServer& server) {
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
  std::vector<WrkFigures> runs;
  for (const auto& row : server.requests)
    runs.push_back(row ? MedianRun(base + row->path, row->request) : WrkFigures{});
  return runs;
}

AttackedFigures MeasureUnderAttack(const AttackedServer& server) {
  AttackedFigures figures;
  figures.quiet = MedianRuns(server);
  const int idleSockets = OpenSockets(server.pid);
  figures.memory.idle = FamilyResidentKilobytes(server.pid);
  ForgetFamilyPeaks(server.pid);
  {
    AttackCrowd crowd(server.port, CrowdFor(server));
    // Nothing tells when the server has taken in the crowd: the runs start a
    // while after the last attacker connected, and measure beside it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    figures.attacked = MedianRuns(server);
    figures.returns = crowd.Returns();
    figures.memory.height = FamilyPeakResidentKilobytes(server.pid);
  }
  WaitForCrowdGone(server.pid, idleSockets, figures.memory);
  std::this_thread::sleep_for(kIdleAfterTheCrowd);
  figures.memory.after = FamilyResidentKilobytes(server.pid);
  return figures;
}

void PrintCrowdMemory(const CrowdMemory& ours, const CrowdMemory& nginx) {
  auto ratio = [](long a, long b) { return b > 0 ? static_cast<double>(a) / b : 0.0; };
  auto print = [&](const char* who, const CrowdMemory& memory) {
    std::printf(
        "%-8s idle %8ld | height %8ld, %6.2f x idle | after %8ld, %6.2f x idle, %s %.1f s after the crowd left\n", who,
        memory.idle, memory.height, ratio(memory.height, memory.idle), memory.after, ratio(memory.after, memory.idle),
        memory.idleAgain ? "its sockets closed" : "sockets STILL OPEN", memory.secondsToIdle);
  };
  std::printf("resident memory, KiB (nginx-1: master and worker):\n");
  print("ours", ours);
  print("nginx-1", nginx);
  std::printf("ours / nginx-1: idle %.2f, height %.2f, after %.2f; ours after - idle: %ld KiB\n",
              ratio(ours.idle, nginx.idle), ratio(ours.height, nginx.height), ratio(ours.after, nginx.after),
              ours.after - ours.idle);
}

void PrintUnderAttack(const std::vector<std::string>& what, const AttackedServer& ours, const AttackedServer& nginx) {
  std::printf(
      "\nunder attack: wrk at %d connections beside %d clients that pipeline GETs of a 3.9 KB page and never read, "
      "%d that send a 1,000-byte body a byte every 10 s, %d that hold a poll of the interface's datastore and %d "
      "that upload %d bytes to its paths, with its password, at %d bytes/s, each back within a second when "
      "dropped or answered; medians of %d runs, slowest = the slowest request of all runs\n",
      kAttackConnections, kNonReaders, kSlowBodies, kWatchers, kSlowUploads, kUploadBytes, kUploadBytesPerSecond,
      kRounds);
  const AttackedFigures our = MeasureUnderAttack(ours);
  const AttackedFigures their = MeasureUnderAttack(nginx);
  std::printf("%-22s | %-4s %9s %9s %8s %10s %8s | %-7s %9s %9s %8s %10s %8s | %10s\n", "what", "ours", "quiet",
              "attacked", "failed %", "slowest ms", "x quiet", "nginx-1", "quiet", "attacked", "failed %", "slowest ms",
              "x quiet", "x nginx-1");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  // One server's cells: its rates, the share of its answers under attack that
  // failed (non-2xx or broken), its slowest request and the ratio to its quiet rate.
  auto cells = [&](const WrkFigures& quiet, const WrkFigures& attacked) {
    char text[96];
    std::snprintf(text, sizeof text, "%9.0f %9.0f %8.1f %10.1f %8.2f", quiet.requestsPerSecond,
                  attacked.requestsPerSecond, 100 * ratio(attacked.errors, attacked.requests), attacked.maxMilliseconds,
                  ratio(attacked.requestsPerSecond, quiet.requestsPerSecond));
    return std::string(text);
  };
  for (size_t i = 0; i < what.size(); ++i) {
    const std::string ourCells = cells(our.quiet[i], our.attacked[i]);
    if (!nginx.requests[i]) {
      std::printf("%-22s | %-4s %s | %-7s\n", what[i].c_str(), "", ourCells.c_str(), "(none)");
      continue;
    }
    std::printf("%-22s | %-4s %s | %-7s %s | %10.2f\n", what[i].c_str(), "", ourCells.c_str(), "",
                cells(their.quiet[i], their.attacked[i]).c_str(),
                ratio(our.attacked[i].requestsPerSecond, their.attacked[i].requestsPerSecond));
  }
  std::printf("attackers that came back after being dropped: ours %d, nginx-1 %d\n", our.returns, their.returns);
  PrintCrowdMemory(our.memory, their.memory);
  std::printf("targets: attacked >= 0.5 x quiet, none failed, and no request slower than 1000 ms\n");
}

}  // namespace

constexpr const char* kUsage =
    "usage: webserver_bench [--shielded[=N]]\n"
    "  the web server's pages and forwarded interface pages beside nginx, measured with wrk;\n"
    "  --shielded keeps other load off N processors (2)\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {{"--shielded", false}})) return *ending;
  auto& stop = bench_support::StopSignals::Take();
  if (bench_support::ShieldIfRequested(argc, argv) > 1) {
    std::fprintf(stderr, "usage: webserver_bench [--shielded[=N]]\n");
    return 2;
  }
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
    std::printf("wrk is not installed: nothing to measure\n");
    return 0;
  }
  const fs::path content = MakeContent();
  stop.RemoveOnStop(content);
  const int port = FreeLoopbackPort();
  {
    // Idle, with nothing plugged, until the forwarded page's rows; started
    // first so that the service finds the driver, and stopped after it.
    tessaro_testing::KernelHostProcess kernel(BuildTree() / "kernelhost" / "kernelhost", content / "root", {}, {},
                                              content / "kernelhost.log");
    ServiceProcess service(content / "root", content / "www", port);
    NginxPeer one(content, 1);
    NginxPeer two(content, 2);
    const std::string ours = "http://127.0.0.1:" + std::to_string(port);
    if (!service.Running() || !WaitUntilServing(content / "root", service)) {
      std::printf("the service did not start\n");
      return 1;
    }
    if (!one.Running() || !two.Running()) {
      std::printf("nginx could not be started: no comparison\n");
      return 1;
    }
    const std::string nginxOne = "http://127.0.0.1:" + std::to_string(one.Port());
    const std::string nginxTwo = "http://127.0.0.1:" + std::to_string(two.Port());
    std::printf(
        "wrk, %d s per run, %d runs each in turn, medians; cs/req = voluntary context switches, "
        "sc/req = system calls (strace -c) of the server per request\n",
        kSecondsPerRun, kRounds);
    const std::vector<Contender> heads{{"ours", "", 0}, {"nginx-1", "", 0}, {"nginx-2", "", 0}};
    PrintRunConditions();
    PrintComparisonHead(heads);
    auto compareRows = [&](const std::string& what, const std::string& path, const std::string& nginxPath) {
      const std::vector<Contender> contenders{{"ours", ours + path, service.Pid()},
                                              {"nginx-1", nginxOne + nginxPath, one.Pid()},
                                              {"nginx-2", nginxTwo + nginxPath, two.Pid()}};
      for (int connections : kConnectionCounts) {
        PrintComparisonRow(what, connections, CompareInTurn(contenders, connections, kSecondsPerRun, kRounds));
      }
    };
    for (const char* path : {"/small.txt", "/connected_devices"}) {
      compareRows(path, path, path);
    }
    {
      const PluggedInterface interface(kernel, port);
      const std::optional<std::string> copy =
          interface.Uid().empty() ? std::nullopt : CopyForNginx(content / "www", interface);
      if (!copy) {
        std::printf("no /<uid>/datastore row: %s\n",
                    interface.Uid().empty() ? interface.Problem().c_str() : "the service did not answer it");
      } else {
        compareRows("/<uid>/datastore", interface.DatastorePath(), kNginxDatastorePath);
        if (interface.Datastore() != copy) {
          std::printf("the datastore changed while it was measured: nginx served an older copy\n");
        }
        PrintForwardedCosts(ours + interface.DatastorePath(), service.Pid(), kernel.Pid());
        const std::string settingPath = interface.DatastorePath() + "/ext/ibank/0/ch/0/name";
        // The value the writes keep writing, there before the polls name the datastore's version.
        RunWrk(ours + settingPath, 1, 1, SettingsWrite());
        auto page = [](const std::string& path) { return std::optional<AttackedRequest>({path, {}}); };
        PrintUnderAttack({"/small.txt", "/connected_devices", "/<uid>/datastore", "settings write"},
                         {port,
                          service.Pid(),
                          {page("/small.txt"), page("/connected_devices"), page(interface.DatastorePath()),
                           AttackedRequest{settingPath, SettingsWrite()}},
                          settingPath,
                          interface.DatastorePath()},
                         {one.Port(),
                          one.Pid(),
                          {page("/small.txt"), page("/connected_devices"), page(kNginxDatastorePath), std::nullopt},
                          kNginxDatastorePath,
                          kNginxDatastorePath});
      }
    }
    std::printf(
        "targets: at 64 connections >= 0.6 x nginx-2 and >= 1.0 x nginx-1 on the static file; "
        "at 1 connection >= 0.8 x; < 1.5 cs/req and < 15 sc/req\n");
    StalledClientProbe(port);
  }
  std::error_code ignored;
  fs::remove_all(content, ignored);
  return 0;
}
