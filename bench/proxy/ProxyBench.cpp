// Proxied requests (forwarder -> packets -> the interface's HTTP server ->
// answer packets on a delivery thread -> receiver -> response body) beside the
// same requests answered by the interface's HTTP server called directly, with
// the ratio the proxy road costs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "HTTPProxy/testing/ProxiedInterface.h"

namespace {

using Clock = std::chrono::steady_clock;
using HTTPProxy::loopback::ProxiedInterface;

struct Latencies {
  std::vector<double> microseconds;

  double Percentile(double p) {
    std::sort(microseconds.begin(), microseconds.end());
    const std::size_t index = std::min(microseconds.size() - 1, static_cast<std::size_t>(p * microseconds.size()));
    return microseconds[index];
  }
  double PerSecond() const {
    double total = 0;
    for (double us : microseconds) {
      total += us;
    }
    return microseconds.size() / (total / 1e6);
  }
};

Latencies Measure(int count, const std::function<std::size_t()>& request) {
  Latencies latencies;
  for (int i = 0; i < count / 10; ++i) {
    request();  // warm up
  }
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (request() == 0) {
      std::fprintf(stderr, "empty answer\n");
    }
    latencies.microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return latencies;
}

std::size_t Direct(ProxiedInterface& proxied, const std::string& path) {
  std::size_t bytes = 0;
  proxied.interface().server().Handle(hardware::http::DeviceRequest{"GET", path, {}, {}, {}},
                                      [&](hardware::http::DeviceResponse response) { bytes = response.body.size(); });
  return bytes;
}

std::size_t Proxied(ProxiedInterface& proxied, const std::string& path) {
  return proxied.Request("GET", path).body.size();
}

void CompareRoundTrips(ProxiedInterface& proxied, const char* label, const std::string& path, int count) {
  Latencies direct = Measure(count, [&] { return Direct(proxied, path); });
  Latencies proxy = Measure(count, [&] { return Proxied(proxied, path); });
  std::printf("%-28s %10s %10s %10s %10s\n", label, "req/s", "p50 us", "p90 us", "p99 us");
  std::printf("  %-26s %10.0f %10.1f %10.1f %10.1f\n", "direct", direct.PerSecond(), direct.Percentile(0.5),
              direct.Percentile(0.9), direct.Percentile(0.99));
  std::printf("  %-26s %10.0f %10.1f %10.1f %10.1f\n", "proxied", proxy.PerSecond(), proxy.Percentile(0.5),
              proxy.Percentile(0.9), proxy.Percentile(0.99));
  std::printf("  proxy cost: %.1fx the direct p50 latency, %.1fx fewer requests per second\n\n",
              proxy.Percentile(0.5) / direct.Percentile(0.5), direct.PerSecond() / proxy.PerSecond());
}

void CompareThroughput(ProxiedInterface& proxied, const std::string& path, std::size_t size, int count) {
  Latencies direct = Measure(count, [&] { return Direct(proxied, path); });
  Latencies proxy = Measure(count, [&] { return Proxied(proxied, path); });
  const double megabytes = size / 1e6;
  const double directRate = megabytes / (direct.Percentile(0.5) / 1e6);
  const double proxyRate = megabytes / (proxy.Percentile(0.5) / 1e6);
  std::printf("4 MiB body (median of %d)      MB/s\n", count);
  std::printf("  %-26s %10.0f\n", "direct", directRate);
  std::printf("  %-26s %10.0f\n", "proxied", proxyRate);
  std::printf("  proxy cost: %.1fx slower\n", directRate / proxyRate);
}

}  // namespace

int main() {
  ProxiedInterface proxied;
  proxied.interface().server().AddPage("/small", "text/plain", std::string(100, 's'));
  constexpr std::size_t kLargeBody = 4 << 20;
  proxied.interface().server().AddPage("/large", "application/octet-stream", std::string(kLargeBody, 'l'));

  CompareRoundTrips(proxied, "GET /small (100 B)", "/small", 5000);
  CompareRoundTrips(proxied, "GET /datastore", "/datastore", 2000);
  CompareThroughput(proxied, "/large", kLargeBody, 20);
  return 0;
}
