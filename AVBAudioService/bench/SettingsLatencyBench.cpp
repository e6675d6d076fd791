// How long a change in an interface's datastore takes to reach the driver as
// new engine properties through the settings service (long poll, mirror,
// bridge), beside the long-poll round trip of the HTTP proxy alone, and the
// service's idle CPU use with four interfaces.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "AVBAudioService/AudioDeviceClient.h"
#include "DriverCommon/Log/Log.h"
#include "DriverCommon/WorkLoop/tests/RunOnLoop.h"
#include "DriverCommon/Client/tests/SimulatedInterfaceLink.h"
#include "HTTPProxy/testing/ProxiedInterface.h"
#include "bench/support/BenchCommandLine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 200;

double Micros(Clock::duration span) { return std::chrono::duration<double, std::micro>(span).count(); }

struct Summary {
  double median;
  double p99;
};

Summary Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Waits end with the event itself, so no look-again interval adds to a
// measured latency; a road that never delivers ends the bench instead of
// measuring nothing.
constexpr auto kPatience = std::chrono::seconds(10);

void Arrived(bool arrived, const char* what) {
  if (!arrived) {
    std::fprintf(stderr, "%s never came\n", what);
    std::exit(1);
  }
}

// One interface with its bridge running on `main`.
struct BridgedInterface {
  explicit BridgedInterface(WorkLoop* main) : driver(UsbDriver()), link(driver), main(main) {
    RunOnLoop(main, [&] {
      bridge = std::make_unique<AudioDeviceClient>(NetIOService{1, SimulatedInterfaceLink::kUid}, driver->Factory());
      bridge->Open(main);
    });
  }
  ~BridgedInterface() {
    RunOnLoop(main, [&] { bridge.reset(); });
  }
  // Waits for the driver to record the bridge's first engine properties.
  void WaitForFirstProperties() {
    Arrived(driver->WaitUntil([&] { return !driver->enginePropertiesSent.empty(); }), "first engine properties");
  }

  std::shared_ptr<driver_testing::FakeDriver> driver;
  SimulatedInterfaceLink link;
  WorkLoop* main;
  std::unique_ptr<AudioDeviceClient> bridge;
};

Summary ServiceLatency(WorkLoop* main) {
  BridgedInterface interface(main);
  interface.WaitForFirstProperties();
  // Settles the measurement: the bridge's start-up writes to the interface
  // (host information, size lists) and their echoes are over before the
  // first timed round, which would otherwise queue behind them.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto& driver = *interface.driver;
  std::vector<double> samples;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t before = driver.Copy(driver.enginePropertiesSent).size();
    const std::int64_t size = round % 2 == 0 ? 128 : 64;
    const auto start = Clock::now();
    interface.link.interface().datastore().Set("host/win/current_buffer_size_1x", size);
    Arrived(driver.WaitUntil(
                [&] {
                  return driver.enginePropertiesSent.size() > before &&
                         driver.enginePropertiesSent.back().fSampleFramesPerCallback == size;
                },
                kPatience),
            "engine properties of the new size");
    samples.push_back(Micros(Clock::now() - start));
  }
  return Summarise(samples);
}

Summary ProxyLongPollLatency() {
  HTTPProxy::loopback::ProxiedInterface proxied;
  std::vector<double> samples;
  for (int round = 0; round < kRounds; ++round) {
    const std::uint64_t version = proxied.interface().datastore().Version();
    Clock::time_point start;
    auto poll = std::async(std::launch::async, [&] {
      auto answer = proxied.Request("GET", "/datastore", {{"If-None-Match", std::to_string(version)}});
      return Clock::now();
    });
    Arrived(proxied.interface().server().WaitForHeldPolls(1, kPatience), "the held poll");
    start = Clock::now();
    proxied.interface().datastore().Set("host/win/current_buffer_size_1x", std::int64_t{round % 2 == 0 ? 128 : 64});
    samples.push_back(Micros(poll.get() - start));
  }
  return Summarise(samples);
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double IdleCpuPercent(WorkLoop* main) {
  std::vector<std::unique_ptr<BridgedInterface>> interfaces;
  for (int i = 0; i < 4; ++i) {
    interfaces.push_back(std::make_unique<BridgedInterface>(main));
  }
  for (auto& interface : interfaces) {
    interface->WaitForFirstProperties();
  }
  // Settles the measurement: the start-up writes of four bridges and their
  // echoes are over, so only idle work is counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double cpuBefore = CpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return 100.0 * (CpuSeconds() - cpuBefore) / wall;
}

}  // namespace

constexpr const char* kUsage =
    "usage: settings_latency_bench\n"
    "  the time from a datastore change to the engine properties through the settings service,\n"
    "  beside the proxy's long poll alone, and the service's idle CPU\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage)) return *ending;
  gLogThreshold = kLogError;
  WorkLoopThread2 mainLoop;
  mainLoop.Start();
  const Summary service = ServiceLatency(mainLoop.Loop());
  const Summary proxy = ProxyLongPollLatency();
  const double idle = IdleCpuPercent(mainLoop.Loop());
  mainLoop.Stop();
  std::printf("datastore change to engine properties, %d rounds (microseconds)\n", kRounds);
  std::printf("%-40s %10s %10s\n", "", "median", "p99");
  std::printf("%-40s %10.1f %10.1f\n", "settings service (poll, mirror, bridge)", service.median, service.p99);
  std::printf("%-40s %10.1f %10.1f\n", "proxy long poll alone", proxy.median, proxy.p99);
  std::printf("%-40s %10.2f %10.2f\n", "ratio service / proxy", service.median / proxy.median, service.p99 / proxy.p99);
  std::printf("idle CPU with four interfaces (simulated interfaces included): %.2f %%\n", idle);
  return 0;
}
