// How fast a computer on the link learns that another one's web server came
// and went, against avahi-browse on the same computer in the same run. Two
// computers in network namespaces as in the two-host tests: per round A's web
// server starts (its kernel host already up with one interface); ours is the
// time until B's held "/devices" request returns A's interface, the peer's
// until `avahi-browse -rp _http._tcp` in B prints A's service resolved. Then A
// stops and both removals are timed the same way. Both start from the moment A's
// server is started or signalled, so our process start counts for both.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchCommandLine.h"
#include "bench/support/StopSignals.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "testing/KernelHostProcess.h"
#include "testing/NetworkHosts.h"

namespace {

using tessaro_testing::NetworkHost;
using tessaro_testing::NetworkHosts;
using tessaro_testing::WatchedProcess;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int kRounds = 10;
constexpr int kPort = 1280;
// avahi-browse -p escapes the instance name.
constexpr const char* kBrowsedName = "Tessaro\\032HTTP\\032Host\\058\\032";

// The build tree this benchmark was built in (bench/webserver below it).
std::filesystem::path BuildTree() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
}

struct Answer {
  std::string etag;
  bool listsA = false;
};

// One "/devices" request in B, held while `etag` is current; none when it
// timed out or failed.
std::optional<Answer> AskB(const NetworkHost& b, const std::string& aUrl, const std::string& etag) {
  std::optional<Answer> answer;
  tessaro_testing::InNetworkOf(b, [&] {
    const std::string request = "GET /devices HTTP/1.1\r\nHost: localhost\r\n" +
                                (etag.empty() ? "" : "If-None-Match: " + etag + "\r\n") + "Connection: close\r\n\r\n";
    auto response = platform::httpapi::testing::Exchange(kPort, request);
    if (response && response->status == 200) {
      answer = Answer{response->headers["etag"], response->body.find(aUrl) != std::string::npos};
    }
  });
  return answer;
}

std::string CurrentVersion(const NetworkHost& b, const std::string& aUrl) {
  std::optional<Answer> answer;
  while (!answer) {
    answer = AskB(b, aUrl, "");
  }
  return answer->etag;
}

// Long polls B until its list does (or no longer does) hold A; returns when.
Clock::time_point WaitUntilB(const NetworkHost& b, const std::string& aUrl, bool lists, std::string etag) {
  while (true) {
    const std::optional<Answer> answer = AskB(b, aUrl, etag);
    if (!answer) {
      continue;
    }
    if (answer->listsA == lists) {
      return Clock::now();
    }
    etag = answer->etag;
  }
}

struct Figures {
  std::vector<double> ours;
  std::vector<double> peer;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}
double Worst(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void Report(const char* what, const Figures& figures) {
  const double ours = Median(figures.ours);
  const double peer = Median(figures.peer);
  std::printf(
      "%-8s median ours %7.1f ms  avahi-browse %7.1f ms  ratio %5.2f | worst ours %7.1f ms  avahi-browse %7.1f ms\n",
      what, ours, peer, peer > 0 ? ours / peer : 0.0, Worst(figures.ours), Worst(figures.peer));
}

}  // namespace

constexpr const char* kUsage =
    "usage: discovery_bench\n"
    "  how fast one computer learns of another's web server coming and going, beside\n"
    "  avahi-browse; two computers in network namespaces (needs root); Ctrl-C or SIGTERM ends it and\n"
    "  removes the namespaces\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage)) return *ending;
  bench_support::StopSignals::Take();
  // Undone on a stop from before the first thing is made.
  NetworkHosts hosts(true,
                     [](std::function<void()> undo) { bench_support::StopSignals::Take().OnStop(std::move(undo)); });
  if (!hosts.Ready()) {
    std::printf("two hosts are not available: %s\n", hosts.Problem().c_str());
    return 1;
  }
  NetworkHost& a = hosts.A();
  NetworkHost& b = hosts.B();
  const std::string server = (BuildTree() / "HTTPServer" / "TessaroHTTPServer").string();
  tessaro_testing::KernelHostProcess kernel(BuildTree() / "kernelhost" / "kernelhost", a.Root(),
                                            {tessaro_testing::kPciInterface});
  if (!kernel.IsReady()) {
    std::printf("A's kernel host did not start\n");
    return 1;
  }
  WatchedProcess serverB(b.InNamespace({server, "--port", std::to_string(kPort)}), b.Root() / "server.log");
  WatchedProcess browse(b.InNamespace({"avahi-browse", "-rp", "_http._tcp"}), b.Root() / "avahi-browse.log");
  if (!serverB.WaitForLine("Serving port ")) {
    std::printf("B's web server did not start\n");
    return 1;
  }
  const std::string aUrl = "http://" + a.LocalName() + ":" + std::to_string(kPort) + "/";

  Figures appearing;
  Figures leaving;
  std::printf("%d rounds; ms from A's server started / signalled to B knowing; ratio = ours / avahi-browse\n", kRounds);
  for (int round = 0; round < kRounds; ++round) {
    const std::string etag = CurrentVersion(b, aUrl);
    std::size_t seen = browse.LineCount();
    const Clock::time_point started = Clock::now();
    auto serverA = std::make_unique<WatchedProcess>(a.InNamespace({server, "--port", std::to_string(kPort)}),
                                                    a.Root() / "server.log");
    const Clock::time_point ours = WaitUntilB(b, aUrl, true, etag);
    const auto peer = browse.WaitForLineFrom(seen, "=;", kBrowsedName);
    if (!peer) {
      std::printf("avahi-browse never resolved A\n");
      return 1;
    }
    appearing.ours.push_back(Milliseconds(ours - started).count());
    appearing.peer.push_back(Milliseconds(*peer - started).count());

    const std::string listed = CurrentVersion(b, aUrl);
    seen = browse.LineCount();
    const Clock::time_point stopping = Clock::now();
    std::thread stop([&] { serverA->Stop(); });
    const Clock::time_point oursGone = WaitUntilB(b, aUrl, false, listed);
    const auto peerGone = browse.WaitForLineFrom(seen, "-;", kBrowsedName);
    stop.join();
    if (!peerGone) {
      std::printf("avahi-browse never saw A leave\n");
      return 1;
    }
    leaving.ours.push_back(Milliseconds(oursGone - stopping).count());
    leaving.peer.push_back(Milliseconds(*peerGone - stopping).count());
    std::printf("round %2d: appears ours %7.1f peer %7.1f | leaves ours %7.1f peer %7.1f\n", round + 1,
                appearing.ours.back(), appearing.peer.back(), leaving.ours.back(), leaving.peer.back());
  }
  Report("appears", appearing);
  Report("leaves", leaving);
  return 0;
}
