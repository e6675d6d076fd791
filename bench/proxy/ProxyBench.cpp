// Proxied requests (forwarder -> packets -> the interface's HTTP server ->
// answer packets on a delivery thread -> receiver -> response body) beside the
// same requests answered by the interface's HTTP server called directly, with
// the ratio the proxy road costs; then the whole road across processes (a
// program's driver client, the driver in the kernel host, the PCI Express bus
// and the simulated interface there) in blocks alternating with the interface's
// HTTP server called in this process, with the voluntary context switches of
// the kernel host and of this program per request. "--shielded[=N]" keeps the run
// (the kernel host included) from the load of the machine's other work.

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DriverCommon/Client/NetIOServicePnP.h"
#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "HTTP/StreamableReader.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/testing/ClientProxy.h"
#include "HTTPProxy/testing/ProxiedInterface.h"
#include "WDM/public/ClientRecords.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/ShieldedRun.h"
#include "bench/support/StopSignals.h"
#include "testing/KernelHostProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using HTTPProxy::loopback::ProxiedInterface;

// Holds one duration per timed request. Percentile sorts the samples in place, so the order in
// which they were taken is lost after its first call; PerSecond does not depend on that order.
struct Latencies {
  std::vector<double> microseconds;

  // Needs at least one sample, because size() - 1 is unsigned and wraps at zero. The index is p
  // times the size, truncated and capped at the last element: with 20 samples, 0.5 picks index 10
  // (the eleventh smallest) and 0.99 picks 19, the slowest.
  double Percentile(double p) {
    std::sort(microseconds.begin(), microseconds.end());
    const std::size_t index = std::min(microseconds.size() - 1, static_cast<std::size_t>(p * microseconds.size()));
    return microseconds[index];
  }
  // The rate comes from the summed sample times, so it is the inverse of the mean latency, and
  // pauses between requests do not count. Four samples of 250 us add up to 0.001 s, which gives
  // 4000 requests per second.
  double PerSecond() const {
    double total = 0;
    for (double us : microseconds) {
      total += us;
    }
    return microseconds.size() / (total / 1e6);
  }
};

// Calls the request count + count / 10 times and keeps only the last count durations. Integer
// division means a count below 10 gets no warm-up.
Latencies Measure(int count, const std::function<std::size_t()>& request) {
  Latencies latencies;
  for (int i = 0; i < count / 10; ++i) {
    request();  // warm up
  }
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    // The byte count serves as the success check. An empty answer is only reported; its time still
    // enters the samples, so there are count of them either way.
    if (request() == 0) {
      std::fprintf(stderr, "empty answer\n");
    }
    // The duration is computed before push_back runs, so growth of the vector stays out of the
    // sample.
    latencies.microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return latencies;
}

std::size_t Direct(ProxiedInterface& proxied, const std::string& path) {
  std::size_t bytes = 0;
  // The callback writes a local variable by reference, so the count relies on the answer being
  // delivered before Handle returns.
  proxied.interface().server().Handle(hardware::http::DeviceRequest{"GET", path, {}, {}, {}},
                                      [&](hardware::http::DeviceResponse response) { bytes = response.body.size(); });
  return bytes;
}

std::size_t Proxied(ProxiedInterface& proxied, const std::string& path) {
  return proxied.Request("GET", path).body.size();
}

void CompareRoundTrips(ProxiedInterface& proxied, const char* label, const std::string& path, int count) {
  // All direct requests run before the first proxied one, so a change in machine load between the
  // two runs shows up in the ratio.
  Latencies direct = Measure(count, [&] { return Direct(proxied, path); });
  Latencies proxy = Measure(count, [&] { return Proxied(proxied, path); });
  std::printf("%-28s %10s %10s %10s %10s\n", label, "req/s", "p50 us", "p90 us", "p99 us");
  std::printf("  %-26s %10.0f %10.1f %10.1f %10.1f\n", "direct", direct.PerSecond(), direct.Percentile(0.5),
              direct.Percentile(0.9), direct.Percentile(0.99));
  std::printf("  %-26s %10.0f %10.1f %10.1f %10.1f\n", "proxied", proxy.PerSecond(), proxy.Percentile(0.5),
              proxy.Percentile(0.9), proxy.Percentile(0.99));
  // The second ratio is turned round so that both exceed 1 when the proxy is slower: medians of 50
  // us and 150 us print as 3.0x.
  std::printf("  proxy cost: %.1fx the direct p50 latency, %.1fx fewer requests per second\n\n",
              proxy.Percentile(0.5) / direct.Percentile(0.5), direct.PerSecond() / proxy.PerSecond());
}

void CompareThroughput(ProxiedInterface& proxied, const std::string& path, std::size_t size, int count) {
  Latencies direct = Measure(count, [&] { return Direct(proxied, path); });
  Latencies proxy = Measure(count, [&] { return Proxied(proxied, path); });
  // The size is taken from the caller and not from the answers, so it must match the page at the
  // path; the heading below is fixed text for 4 MiB. 4,194,304 bytes count as 4.19 MB, and a
  // median of 2000 us then gives about 2097 MB/s.
  const double megabytes = size / 1e6;
  const double directRate = megabytes / (direct.Percentile(0.5) / 1e6);
  const double proxyRate = megabytes / (proxy.Percentile(0.5) / 1e6);
  std::printf("4 MiB body (median of %d)      MB/s\n", count);
  std::printf("  %-26s %10.0f\n", "direct", directRate);
  std::printf("  %-26s %10.0f\n", "proxied", proxyRate);
  std::printf("  proxy cost: %.1fx slower\n", directRate / proxyRate);
}

// The first device service the driver reports, found as a program finds it.
class FirstService : public NetIOServicePnP {
 public:
  // Notifications end here because this body runs before the mutex and the condition variable are
  // destroyed; a callback after that would use dead members.
  ~FirstService() override { EnableNotifications(false, nullptr); }
  void ServiceAdded(const NetIOService& service) override {
    std::lock_guard lock(mutex_);
    // A service id of zero means nothing has been found yet, so later arrivals do not replace the
    // first.
    if (!found_.ServiceId()) found_ = service;
    changed_.notify_all();
  }
  void ServiceRemoved(const NetIOService&) override {}
  NetIOService Wait() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a service that arrived before Wait was called is
    // not missed. After 20 seconds without one, the returned service still has id zero.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return found_.ServiceId() != 0; });
    return found_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  NetIOService found_;
};

std::size_t ThroughKernelHost(HTTPProxy::DeviceProxy& proxy, const std::string& method, const std::string& path,
                              HTTP::HeaderMap headers = {}, const std::string& json = {}) {
  auto handler = proxy.Forwarder()->Handle(HTTP::Request{method, path, {}, std::move(headers)});
  // The value field is sent only when there is JSON, so a plain GET goes out without it.
  if (!json.empty()) handler->HandleField(HTTPProxy::kDatastoreValueField, json);
  HTTP::Response response = handler->Finish();
  // Reading the body to its end inside the timed call makes the sample cover the whole answer.
  return quvo::ReadAll(*response.body).bytes.size();
}

void PrintRoad(const char* name, Latencies& road) {
  std::printf("  %-26s %10.0f %10.1f %10.1f %10.1f\n", name, road.PerSecond(), road.Percentile(0.5),
              road.Percentile(0.9), road.Percentile(0.99));
}

// Voluntary context switches so far of every thread of a process.
long VoluntarySwitches(pid_t pid) {
  // Sums over the threads alive at this moment. A thread that ends takes its count with it, so the
  // difference of two calls is exact only while the same threads live. If the task directory
  // cannot be opened, the result is 0.
  long total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      // Matching only at position 0 keeps out the "nonvoluntary_ctxt_switches:" line, which
      // contains the same text further in.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

struct RoadFigures {
  Latencies direct;  // the interface's HTTP server called in this process
  Latencies local;   // the proxy road in this process
  Latencies remote;  // the proxy road through the kernel host
  // Both switch figures are averages per request over the kernel host road alone, warm-up requests
  // included.
  double hostSwitches = 0;
  double ownSwitches = 0;
};

// GET /datastore three ways in alternating blocks, so all see the same load.
RoadFigures CompareWithDeviceServer(pid_t kernelHost, ProxiedInterface& loopback, HTTPProxy::DeviceProxy& proxy) {
  constexpr int kBlocks = 10;
  constexpr int kPerBlock = 200;
  RoadFigures figures;
  auto append = [](Latencies& to, const Latencies& block) {
    to.microseconds.insert(to.microseconds.end(), block.microseconds.begin(), block.microseconds.end());
  };
  long hostSwitches = 0;
  long ownSwitches = 0;
  for (int block = 0; block < kBlocks; ++block) {
    append(figures.direct, Measure(kPerBlock, [&] { return Direct(loopback, "/datastore"); }));
    append(figures.local, Measure(kPerBlock, [&] { return Proxied(loopback, "/datastore"); }));
    // The counters are read right around the remote block, so switches caused by the two
    // in-process roads are left out, and the reading itself falls outside the timed samples.
    const long hostBefore = VoluntarySwitches(kernelHost);
    const long ownBefore = VoluntarySwitches(getpid());
    append(figures.remote, Measure(kPerBlock, [&] { return ThroughKernelHost(proxy, "GET", "/datastore"); }));
    hostSwitches += VoluntarySwitches(kernelHost) - hostBefore;
    ownSwitches += VoluntarySwitches(getpid()) - ownBefore;
  }
  // Measure runs a tenth more as warm-up.
  const double requests = kBlocks * (kPerBlock + kPerBlock / 10);
  // The divisor is 10 * (200 + 20) = 2200 although only 2000 requests are timed, because the
  // warm-ups also run between the counter readings. 26,400 switches would give 12.0.
  figures.hostSwitches = hostSwitches / requests;
  figures.ownSwitches = ownSwitches / requests;
  return figures;
}

// GET /datastore and a large datastore answer through the kernel host beside
// the same through the loopback road in this process.
void CompareAcrossProcesses(const std::filesystem::path& kernelHost) {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-bench-XXXXXX").string();
  const std::filesystem::path root = mkdtemp(pattern.data());
  bench_support::StopSignals::Take().RemoveOnStop(root);
  // Set before the host and the driver client are created, so that both can find the same root.
  setenv("TESSARO_ROOT", root.c_str(), 1);
  {
    // Objects in this block are destroyed in reverse order: the proxy, the watcher while its loop
    // still exists, the loop, then the host. The root directory is removed only after all of them
    // are gone.
    tessaro_testing::KernelHostProcess host(kernelHost, root, {tessaro_testing::kPciInterface});
    WorkLoopThread2 loop;
    loop.Start();
    FirstService watch;
    watch.EnableNotifications(true, loop.Loop());
    HTTPProxy::ClientProxy proxy(watch.Wait(), kClientTypeHTTP);
    // A host that is not ready or a proxy that does not open costs only this part of the output;
    // the program still ends with 0.
    if (!host.IsReady() || !proxy.Open()) {
      std::printf("kernel host road: not available (%s)\n", kernelHost.c_str());
    } else {
      ProxiedInterface loopback;
      RoadFigures road = CompareWithDeviceServer(host.Pid(), loopback, proxy);
      std::printf("%-28s %10s %10s %10s %10s\n", "GET /datastore", "req/s", "p50 us", "p90 us", "p99 us");
      PrintRoad("device server in process", road.direct);
      PrintRoad("proxied in process", road.local);
      PrintRoad("proxied via kernel host", road.remote);
      std::printf("  kernel host road: %.2fx the device server's p50 (target 2x), %.2fx the in-process proxy's\n",
                  road.remote.Percentile(0.5) / road.direct.Percentile(0.5),
                  road.remote.Percentile(0.5) / road.local.Percentile(0.5));
      std::printf("  voluntary context switches per GET: kernel host %.1f (target 12), this program %.1f\n\n",
                  road.hostSwitches, road.ownSwitches);

      // A datastore answer of about 900 kB (a request message stays below the interface's 1 MiB).
      const std::string json = HTTPProxy::DatastoreValueJson(std::string(900'000, 'v'));
      const HTTP::HeaderMap auth{{HTTPProxy::kDatastorePasswordHeader, HTTPProxy::DatastorePassword()}};
      // Both datastores get the same large value, so the following GETs carry comparable answers.
      // This must come after CompareWithDeviceServer, whose figures are for the small datastore.
      ThroughKernelHost(proxy, "POST", "/datastore/host/os", auth, json);
      loopback.Request("POST", "/datastore/host/os", auth, {{HTTPProxy::kDatastoreValueField, json}});
      Latencies localLarge = Measure(20, [&] { return Proxied(loopback, "/datastore"); });
      Latencies remoteLarge = Measure(20, [&] { return ThroughKernelHost(proxy, "GET", "/datastore"); });
      // The size is measured once on the loopback road and used for both rates.
      const double megabytes = Proxied(loopback, "/datastore") / 1e6;
      std::printf("%.1f MB datastore answer (median of 20)  MB/s\n", megabytes);
      std::printf("  %-26s %10.0f\n", "proxied in process", megabytes / (localLarge.Percentile(0.5) / 1e6));
      std::printf("  %-26s %10.0f\n", "proxied via kernel host", megabytes / (remoteLarge.Percentile(0.5) / 1e6));
    }
  }
  // The error code overload keeps a failed removal from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace

constexpr const char* kUsage =
    "usage: proxy_bench [--shielded[=N]] [KERNELHOST]\n"
    "  the device HTTP proxy's round trips and throughput beside direct sockets, in one process\n"
    "  and across processes; --shielded keeps other load off N processors (2)\n";

int main(int argc, char** argv) {
  // One word that is not an option is accepted, the kernel host's path; a second one ends the
  // program with 2.
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {{"--shielded", false}}, 1)) return *ending;
  bench_support::StopSignals::Take();
  // argv[1] is read below as the kernel host's path, so the new count must no longer include the
  // shielding option.
  argc = bench_support::ShieldIfRequested(argc, argv);
  ProxiedInterface proxied;
  proxied.interface().server().AddPage("/small", "text/plain", std::string(100, 's'));
  constexpr std::size_t kLargeBody = 4 << 20;
  proxied.interface().server().AddPage("/large", "application/octet-stream", std::string(kLargeBody, 'l'));

  CompareRoundTrips(proxied, "GET /small (100 B)", "/small", 5000);
  CompareRoundTrips(proxied, "GET /datastore", "/datastore", 2000);
  CompareThroughput(proxied, "/large", kLargeBody, 20);
  std::printf("\n");
  // Without an argument, three parent steps lead from T/bench/proxy/program to T, giving
  // T/kernelhost/kernelhost. The canonical call resolves the /proc link to the program's real path
  // first.
  CompareAcrossProcesses(argc > 1 ? std::filesystem::path(argv[1])
                                  : std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path() /
                                        "kernelhost" / "kernelhost");
  return 0;
}
